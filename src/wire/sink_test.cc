#include "wire/sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "wire/send.h"
#include "wire/test_streams.h"
#include "wire/writer.h"

namespace brenk::wire {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWriter;
using testing::ScriptedReader;

FramePtr frame(uint8_t tag, Bytes body = {}) {
  return std::make_shared<const Frame>(Frame{tag, std::move(body)});
}

std::vector<uint8_t> tags_of(const std::vector<FramePtr>& frames) {
  std::vector<uint8_t> out;
  for (const auto& f : frames) out.push_back(f->tag);
  return out;
}

TEST(OutboundQueue, HoldsAtMost1024Frames) {
  OutboundQueue q;
  for (size_t i = 0; i < kQueueFrames; ++i) ASSERT_TRUE(q.try_put(frame(134))) << i;
  EXPECT_FALSE(q.try_put(frame(134)));
  std::vector<FramePtr> batch;
  ASSERT_TRUE(q.take_batch(batch, 1));
  EXPECT_TRUE(q.try_put(frame(134)));  // room again
  EXPECT_FALSE(q.try_put(frame(134)));
  EXPECT_FALSE(q.try_put(nullptr));
}

TEST(OutboundQueue, TakesBatchesInOrder) {
  OutboundQueue q;
  for (uint8_t t = 1; t <= 5; ++t) ASSERT_TRUE(q.try_put(frame(t)));
  std::vector<FramePtr> batch{frame(99)};  // stale content is replaced
  ASSERT_TRUE(q.take_batch(batch, 3));
  EXPECT_EQ(tags_of(batch), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(q.take_batch(batch, 100));
  EXPECT_EQ(tags_of(batch), (std::vector<uint8_t>{4, 5}));
}

TEST(OutboundQueue, DrainsQueuedFramesAfterTheSendersLeave) {
  OutboundQueue q;
  ASSERT_TRUE(q.try_put(frame(1)));
  ASSERT_TRUE(q.try_put(frame(2)));
  q.close_senders();
  std::vector<FramePtr> batch;
  ASSERT_TRUE(q.take_batch(batch, 1));
  EXPECT_EQ(tags_of(batch), std::vector<uint8_t>{1});
  ASSERT_TRUE(q.take_batch(batch, 1));
  EXPECT_EQ(tags_of(batch), std::vector<uint8_t>{2});
  EXPECT_FALSE(q.take_batch(batch, 1));
  EXPECT_TRUE(batch.empty());
}

TEST(OutboundQueue, ClosedReceiverRefusesPutsAndDropsWhatWasQueued) {
  OutboundQueue q;
  auto f = frame(1);
  ASSERT_TRUE(q.try_put(f));
  q.close_receiver();
  EXPECT_EQ(f.use_count(), 1);  // the queue let go of it
  EXPECT_FALSE(q.try_put(frame(2)));
  std::vector<FramePtr> batch;
  EXPECT_FALSE(q.take_batch(batch, 8));
}

TEST(OutboundQueue, ConsumerWaitsForAPutFromAnotherThread) {
  OutboundQueue q;
  std::vector<FramePtr> batch;
  bool got = false;
  std::thread consumer([&] { got = q.take_batch(batch, 8); });
  ASSERT_TRUE(q.try_put(frame(7)));
  consumer.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(tags_of(batch), std::vector<uint8_t>{7});
}

// A burst put without waking reaches a waiting consumer once wake() is called,
// whole and in order, as one batch.
TEST(OutboundQueue, BurstPutWithoutWakingArrivesAtTheWake) {
  OutboundQueue q;
  std::vector<FramePtr> batch;
  bool got = false;
  std::thread consumer([&] { got = q.take_batch(batch, 64); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // usually waiting by now
  for (uint8_t t = 1; t <= 5; ++t) ASSERT_TRUE(q.try_put(frame(t), false));
  q.wake();
  consumer.join();
  EXPECT_TRUE(got);
  // A consumer that was not waiting yet takes what is queued at once.
  std::vector<uint8_t> all = tags_of(batch);
  while (all.size() < 5 && q.take_batch(batch, 64)) {
    for (uint8_t t : tags_of(batch)) all.push_back(t);
  }
  EXPECT_EQ(all, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// The byte count covers what is queued and what the consumer has taken but
// not yet written, headers included; a refused put costs nothing.
TEST(OutboundQueue, CountsBytesUntilTheyAreWritten) {
  OutboundQueue q;
  EXPECT_EQ(q.bytes(), 0u);
  ASSERT_TRUE(q.try_put(frame(153, Bytes(1000))));
  ASSERT_TRUE(q.try_put(frame(134)));
  EXPECT_EQ(q.bytes(), 1005u + 5u);
  std::vector<FramePtr> batch;
  ASSERT_TRUE(q.take_batch(batch, 1));
  EXPECT_EQ(q.bytes(), 1010u) << "a frame being written still counts";
  batch.clear();
  q.written(1005);
  EXPECT_EQ(q.bytes(), 5u);
  for (size_t i = 1; i < kQueueFrames; ++i) ASSERT_TRUE(q.try_put(frame(134))) << i;
  const size_t full = q.bytes();
  EXPECT_FALSE(q.try_put(frame(153, Bytes(7))));
  EXPECT_EQ(q.bytes(), full);
  q.close_receiver();
  EXPECT_EQ(q.bytes(), 0u) << "dropped frames no longer count";
  EXPECT_FALSE(q.try_put(frame(134)));
  EXPECT_EQ(q.bytes(), 0u);
}

// A socket that takes at most `take_now` bytes per write without waiting
// (write_all takes everything); both record into one byte string, in order.
class ShortWriteStream : public RecordingWriter {
 public:
  size_t take_now = SIZE_MAX;
  bool fail_now = false;
  size_t now_calls = 0;

  Result<size_t> write_now(std::span<const std::span<const uint8_t>> parts) override {
    ++now_calls;
    if (fail_now) return fail("Broken pipe (os error 32)");
    std::vector<uint8_t> all;
    for (auto p : parts) all.insert(all.end(), p.begin(), p.end());
    all.resize(std::min(all.size(), take_now));
    if (!all.empty()) {
      const std::span<const uint8_t> taken[] = {all};
      if (!write_all(taken)) return fail("recording failed");
    }
    return all.size();
  }
};

std::vector<uint8_t> encoded(const Frame& f) {
  const auto header = frame_header(f);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), f.body.begin(), f.body.end());
  return out;
}

// A frame put while the connection is idle is written by its producer; what
// the socket does not take at once is finished by the writer before the
// frames put meanwhile, so the stream carries every frame whole and in order.
TEST(OutboundQueue, IdleConnectionsFrameIsWrittenByItsProducerAndFinishedByTheWriter) {
  for (size_t take : {size_t{0}, size_t{3}, size_t{5}, size_t{9}, SIZE_MAX}) {
    SCOPED_TRACE(take);
    ShortWriteStream s;
    s.take_now = take;
    OutboundQueue q;
    q.allow_direct_writes(s);
    std::vector<uint8_t> expected;
    for (uint8_t t : {134, 135, 136}) {
      const std::string text = "output " + std::to_string(t);
      auto f = frame(t, Bytes(text.begin(), text.end()));
      const auto bytes = encoded(*f);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      ASSERT_TRUE(q.try_put(std::move(f)));
    }
    EXPECT_GE(s.now_calls, 1u) << "the first frame found the connection idle";
    q.close_senders();
    run_writer(q, s);
    EXPECT_EQ(s.bytes(), expected);
    EXPECT_EQ(q.bytes(), 0u);
  }
}

// Frames of a burst (put without waking) and frames over the direct size
// are left to the writer.
TEST(OutboundQueue, BurstsAndLargeFramesAreLeftToTheWriter) {
  ShortWriteStream s;
  OutboundQueue q;
  q.allow_direct_writes(s);
  ASSERT_TRUE(q.try_put(frame(153, Bytes(kDirectWriteBytes))));
  ASSERT_TRUE(q.try_put(frame(134), false));
  EXPECT_EQ(s.now_calls, 0u);
  EXPECT_EQ(q.bytes(), 5 + kDirectWriteBytes + 5);
}

// A producer's failed write is the connection's end, as the writer's is:
// that put and every later one fail, and nothing stays counted.
TEST(OutboundQueue, FailedDirectWriteClosesTheReceivingEnd) {
  ShortWriteStream s;
  s.fail_now = true;
  OutboundQueue q;
  q.allow_direct_writes(s);
  EXPECT_FALSE(q.try_put(frame(134)));
  EXPECT_FALSE(q.try_put(frame(134)));
  EXPECT_EQ(q.bytes(), 0u);
  std::vector<FramePtr> batch;
  EXPECT_FALSE(q.take_batch(batch, 8)) << "the writer ends";
}

// Puts are never refused for their size: replies over the byte budget are
// kept (the connection's reader is what waits).
TEST(OutboundQueue, RepliesOverTheByteBudgetAreKept) {
  OutboundQueue q;
  const size_t chunks = kQueueBytes / (256 * 1024) + 8;
  for (size_t i = 0; i < chunks; ++i) ASSERT_TRUE(q.try_put(frame(153, Bytes(256 * 1024)))) << i;
  EXPECT_EQ(q.bytes(), chunks * (5 + 256 * 1024));
  EXPECT_GT(q.bytes(), kQueueBytes);
}

TEST(OutboundQueue, ReaderWaitsForRoomUntilFramesAreWritten) {
  OutboundQueue q;
  constexpr size_t kLimit = 3000;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.try_put(frame(153, Bytes(995))));  // 1000 each
  q.wait_for_room(3001);  // under that limit: returns at once
  auto reader = std::async(std::launch::async, [&] { q.wait_for_room(kLimit); });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout) << "at the limit, it waits";
  std::vector<FramePtr> batch;
  ASSERT_TRUE(q.take_batch(batch, 1));
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout)
      << "a taken frame is not written yet";
  q.written(1000);
  EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
}

// A consumer that is gone will never drain the queue: a waiting reader must
// not wait for it.
TEST(OutboundQueue, ClosedReceiverLetsAWaitingReaderGo) {
  OutboundQueue q;
  ASSERT_TRUE(q.try_put(frame(153, Bytes(2000))));
  auto reader = std::async(std::launch::async, [&] { q.wait_for_room(1000); });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  q.close_receiver();
  EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
  q.wait_for_room(1000);  // and from then on it returns at once
}

TEST(Sink, LastCopyClosesTheSendingSide) {
  auto q = std::make_shared<OutboundQueue>();
  std::vector<FramePtr> batch;
  bool ended = false;
  std::thread consumer([&] {
    std::vector<FramePtr> b;
    while (q->take_batch(b, 8)) batch.insert(batch.end(), b.begin(), b.end());
    ended = true;
  });
  {
    Sink a(q, std::make_shared<const std::string>("epoch"), 42);
    EXPECT_EQ(a.id(), 42u);
    EXPECT_EQ(a.epoch(), "epoch");
    {
      Sink b = a;
      EXPECT_TRUE(b.send(frame(1)));
    }  // one copy gone: still open
    EXPECT_TRUE(a.send(frame(2)));
  }  // last copy gone: the consumer ends after draining
  consumer.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(tags_of(batch), (std::vector<uint8_t>{1, 2}));
}

TEST(Sink, SendFailsWhenTheQueueIsFullOrClosed) {
  auto q = std::make_shared<OutboundQueue>();
  Sink s(q, std::make_shared<const std::string>("e"), 1);
  for (size_t i = 0; i < kQueueFrames; ++i) ASSERT_TRUE(s.send(frame(134)));
  EXPECT_FALSE(s.send(frame(134)));
  EXPECT_FALSE(send_error(s, 1, "io", "x"));
  q->close_receiver();
  EXPECT_FALSE(s.send(frame(134)));
}

TEST(Sink, SendJsonAndSendError) {
  auto q = std::make_shared<OutboundQueue>();
  Sink s(q, std::make_shared<const std::string>("e"), 1);
  EXPECT_TRUE(send_error(s, 7, "protocol", "bad \"Spawn\""));
  EXPECT_TRUE(send_json(s, Ok{.id = 3}));
  EXPECT_TRUE(send_json(s, Tag::ListSessions, OpOnly{.id = 1, .op = "x"}));
  EXPECT_FALSE(send_json(s, FilePreview{.content = std::string(kMaxBody, 'a')}));
  std::vector<FramePtr> batch;
  ASSERT_TRUE(q->take_batch(batch, 10));
  ASSERT_EQ(batch.size(), 3u);  // nothing queued for the message that could not be encoded
  EXPECT_EQ(batch[0]->tag, 135);
  EXPECT_EQ(std::string(batch[0]->body.begin(), batch[0]->body.end()),
            R"({"id":7,"code":"protocol","msg":"bad \"Spawn\""})");
  EXPECT_EQ(batch[1]->tag, 134);
  EXPECT_EQ(batch[2]->tag, 9);
}

TEST(SinkId, CountsFromOne) {
  // The only caller in this program, so the process-wide counter is fresh.
  EXPECT_EQ(next_sink_id(), 1u);
  EXPECT_EQ(next_sink_id(), 2u);
}

TEST(RunWriter, GathersQueuedFramesIntoOneWriteAndEndsWhenSendersLeave) {
  auto q = std::make_shared<OutboundQueue>();
  RecordingWriter out;
  {
    Sink s(q, std::make_shared<const std::string>("e"), 1);
    ASSERT_TRUE(s.send(frame(134, {'{', '}'})));
    ASSERT_TRUE(s.send(frame(132)));
    ASSERT_TRUE(s.send(frame(153, {1, 2, 3})));
  }
  run_writer(*q, out);
  EXPECT_EQ(out.calls(), 1u);
  EXPECT_EQ(out.part_counts(), std::vector<size_t>{5});  // the empty body adds no part

  ScriptedReader in(out.bytes());
  for (auto [tag, size] : {std::pair{134, 2u}, std::pair{132, 0u}, std::pair{153, 3u}}) {
    auto f = read_frame(in);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->tag, tag);
    EXPECT_EQ(f->body.size(), size);
  }
}

// The writer reports what it wrote, so a reader waiting for room goes on
// while the client takes its replies.
TEST(RunWriter, WrittenFramesLeaveTheByteCount) {
  auto q = std::make_shared<OutboundQueue>();
  RecordingWriter out;
  std::thread writer([&] { run_writer(*q, out); });
  {
    Sink s(q, std::make_shared<const std::string>("e"), 1);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.send(frame(153, Bytes(1000))));
    q->wait_for_room(1);  // returns once every byte is written
    EXPECT_EQ(q->bytes(), 0u);
    EXPECT_EQ(out.bytes().size(), 100u * 1005u);
  }
  writer.join();
}

TEST(RunWriter, StopsAtTheFirstWriteErrorAndClosesTheQueue) {
  auto q = std::make_shared<OutboundQueue>();
  RecordingWriter out;
  out.fail_after = 0;
  Sink s(q, std::make_shared<const std::string>("e"), 1);
  ASSERT_TRUE(s.send(frame(134)));
  run_writer(*q, out);  // returns although a sender is still there
  EXPECT_FALSE(s.send(frame(134)));
}

TEST(RunWriter, WritesFramesBeforeAnOversizedOneThenStops) {
  auto q = std::make_shared<OutboundQueue>();
  RecordingWriter out;
  Sink s(q, std::make_shared<const std::string>("e"), 1);
  ASSERT_TRUE(s.send(frame(134)));
  ASSERT_TRUE(s.send(frame(153, Bytes(kMaxFrame, 0))));
  ASSERT_TRUE(s.send(frame(134)));
  run_writer(*q, out);
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0, 0, 0, 1, 134}));
  EXPECT_FALSE(s.send(frame(134)));
}

TEST(RunWriter, ManyProducersKeepTheirOwnOrder) {
  auto q = std::make_shared<OutboundQueue>();
  RecordingWriter out;
  std::thread writer([&] { run_writer(*q, out); });
  constexpr int kProducers = 4;
  constexpr int kEach = 200;  // well under the queue's capacity in total
  {
    Sink s(q, std::make_shared<const std::string>("e"), 1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([s, p] {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(s.send(frame(134, {static_cast<uint8_t>(p), static_cast<uint8_t>(i)})));
        }
      });
    }
    for (auto& t : producers) t.join();
  }
  writer.join();
  ScriptedReader in(out.bytes(), /*chunk=*/4096);
  int next[kProducers] = {};
  for (int n = 0; n < kProducers * kEach; ++n) {
    auto f = read_frame(in);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->body.size(), 2u);
    EXPECT_EQ(f->body[1], static_cast<uint8_t>(next[f->body[0]]++));
  }
  EXPECT_FALSE(read_frame(in));
}

}  // namespace
}  // namespace brenk::wire
