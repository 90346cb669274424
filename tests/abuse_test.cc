// Hostile and careless clients against a running daemon: garbage, half
// frames, announced-but-never-sent bodies, silent connections, floods, the
// connection limit and viewers that never read. Whatever they do, the daemon
// keeps answering, and once they are gone its threads, descriptors and memory
// are back where they started.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session_harness.h"
#include "support/client.h"
#include "support/daemon.h"
#include "support/proc_sample.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint8_t kHello = 1, kHelloOk = 128, kListPeers = 24, kPeerStatus = 147, kPullFile = 30,
                  kFileChunk = 153;

// Resident memory may move a little (allocator caches, thread stacks being
// reused); anything beyond this is memory held on behalf of clients that left.
constexpr long kRssSlackKib = 64 * 1024;

std::vector<uint8_t> hello_frame() {
  const std::string body = R"({"id":1,"op":"","proto":1,"appPid":1})";
  std::vector<uint8_t> f(5 + body.size());
  f[3] = static_cast<uint8_t>(body.size() + 1);
  f[4] = kHello;
  std::copy(body.begin(), body.end(), f.begin() + 5);
  return f;
}

// A daemon with its resting figures taken after one client came and went, so
// that lazily started threads are part of the baseline.
class Abuse : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      Client c = d_.connect();
      c.hello();
    }
    ASSERT_TRUE(
        eventually([&] { return sample_process(d_.pid()).threads == settled_threads(); }, 10s));
    baseline_ = sample_process(d_.pid());
    ASSERT_GT(baseline_.threads, 0);
    ASSERT_GT(baseline_.fds, 0);
  }

  // The thread count once no connection is being served; sampled twice to
  // skip a moment where a connection thread is still finishing.
  long settled_threads() {
    long a = sample_process(d_.pid()).threads;
    std::this_thread::sleep_for(100ms);
    long b = sample_process(d_.pid()).threads;
    return a == b ? a : -2;
  }

  // A new client is served, and threads and descriptors return to the
  // baseline; memory stays within the slack.
  void expect_back_to_baseline() {
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
      auto c = Client::try_connect(d_.socket_path());
      ASSERT_TRUE(c) << "the daemon stopped accepting";
      c->send_raw(hello_frame());
      auto f = c->recv(5s);
      served = f && f->tag == kHelloOk;
      if (!served) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served) << "a new client was not answered";
    ProcSample now;
    const bool back = eventually(
        [&] {
          now = sample_process(d_.pid());
          return now.threads == baseline_.threads && now.fds == baseline_.fds;
        },
        20s);
    EXPECT_TRUE(back) << "threads " << baseline_.threads << " -> " << now.threads << ", fds "
                      << baseline_.fds << " -> " << now.fds;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in its quarantine (256 MiB by
    // default), so memory that was given back does not leave the daemon's
    // resident set; the bounds on what the daemon holds while loaded still
    // apply, and the plain build checks that it comes back.
    return;
#endif
    EXPECT_LT(now.rss_kib - baseline_.rss_kib, kRssSlackKib)
        << "resident memory grew from " << baseline_.rss_kib << " KiB to " << now.rss_kib << " KiB";
  }

  Daemon d_;
  ProcSample baseline_;
};

TEST_F(Abuse, ThousandsOfGarbageHalfAndSilentConnections) {
  std::mt19937 rng(20261215);
  constexpr int kBatches = 20, kPerBatch = 100;  // never more than the connection limit at once
  const auto hello = hello_frame();
  for (int b = 0; b < kBatches; ++b) {
    std::vector<Client> held;
    for (int i = 0; i < kPerBatch; ++i) {
      auto c = Client::try_connect(d_.socket_path());
      ASSERT_TRUE(c) << "batch " << b << " connection " << i;
      std::vector<uint8_t> bytes;
      switch ((b * kPerBatch + i) % 6) {
        case 0: {  // garbage
          bytes.resize(1 + rng() % 512);
          for (auto& x : bytes) x = static_cast<uint8_t>(rng());
          break;
        }
        case 1:  // half a length word
          bytes = {0x00, 0x00};
          break;
        case 2:  // a whole header, half a body
          bytes = {0x00, 0x00, 0x00, 0x40, kHello, '{', '"'};
          break;
        case 3:  // the largest length word, then silence
          bytes = {0x01, 0x00, 0x00, 0x00, kHello};
          break;
        case 4:  // nothing at all
          break;
        default:  // a proper handshake, then garbage after it
          bytes = hello;
          bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 0x03, 0xee, 0x01, 0x02});
          break;
      }
      if (!bytes.empty()) c->send_raw(bytes);
      held.push_back(std::move(*c));
    }
    // Half the batch leaves at once; the rest stays until the batch ends.
    for (size_t i = 0; i < held.size(); i += 2) held[i].close();
  }
  expect_back_to_baseline();
}

// Connections that announce the largest body and then go silent, before and
// after the handshake, must not cost the memory they announced.
TEST_F(Abuse, AnnouncedLengthIsNotAllocatedUpFront) {
  constexpr int kConnections = 40;
  std::vector<Client> held;
  for (int i = 0; i < kConnections; ++i) {
    auto c = Client::try_connect(d_.socket_path());
    ASSERT_TRUE(c);
    std::vector<uint8_t> bytes;
    if (i % 2 == 1) bytes = hello_frame();  // also after the handshake
    bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x00, kListPeers});
    c->send_raw(bytes);
    held.push_back(std::move(*c));
  }
  // Every connection has a thread reading its body by now, once the daemon
  // answers a client that came after them all.
  Client probe = d_.connect();
  probe.hello();
  std::this_thread::sleep_for(300ms);
  const ProcSample loaded = sample_process(d_.pid());
  EXPECT_LT(loaded.rss_kib - baseline_.rss_kib, kRssSlackKib)
      << kConnections << " silent 16 MiB announcements took "
      << (loaded.rss_kib - baseline_.rss_kib) << " KiB";
  probe.close();
  held.clear();
  expect_back_to_baseline();
}

TEST_F(Abuse, ConnectionLimitHeldWhileMoreArrive) {
  std::vector<Client> held;
  for (int i = 0; i < 254; ++i) {
    held.push_back(d_.connect());
    held.back().hello();
  }
  // Clients beyond the limit are closed without an answer, and never cost a
  // slot or a thread.
  for (int i = 0; i < 300; ++i) {
    auto c = Client::try_connect(d_.socket_path());
    ASSERT_TRUE(c);
    c->send_raw(hello_frame());
    EXPECT_TRUE(c->wait_closed(5s)) << "extra client " << i;
  }
  // The held ones are still served.
  held.back().send_json(kListPeers, {{"id", 7}, {"op", ""}});
  EXPECT_EQ(held.back().recv_json(kPeerStatus)["id"], 7);
  held.clear();
  expect_back_to_baseline();
}

TEST_F(Abuse, HelloFloodsFromClientsThatNeverRead) {
  const auto hello = hello_frame();
  std::vector<uint8_t> flood;
  for (int i = 0; i < 2000; ++i) flood.insert(flood.end(), hello.begin(), hello.end());
  std::vector<Client> held;
  for (int i = 0; i < 40; ++i) {
    auto c = Client::try_connect(d_.socket_path());
    ASSERT_TRUE(c);
    // The socket buffer fills when the daemon stops reading; the rest of the
    // flood is then simply not sent.
    timeval tv{0, 200000};
    ::setsockopt(c->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    c->send_raw(flood);
    held.push_back(std::move(*c));
  }
  Client probe = d_.connect();
  probe.hello();
  probe.close();
  held.clear();
  expect_back_to_baseline();
}

// A client that asks for a large file many times over and never reads the
// replies stalls only itself: the daemon stops reading its requests while its
// unsent replies fill the outbound budget, instead of holding hundreds of MiB
// for it. Once it reads, every reply arrives, in order and byte-exact.
TEST_F(Abuse, UnreadFileChunksAreBoundedAndStallOnlyTheirClient) {
  constexpr size_t kChunk = 262144;
  constexpr size_t kFileChunks = 64;  // a 16 MiB file
  constexpr int kRequests = 800;      // 200 MiB of replies if all were queued
  // The outbound budget is 32 MiB; one reply may pass it and the allocator
  // keeps some slack of its own.
  constexpr long kBoundKib = 32 * 1024 + kRssSlackKib;

  std::vector<uint8_t> content(kFileChunks * kChunk);
  std::mt19937 rng(14010);
  for (auto& b : content) b = static_cast<uint8_t>(rng());
  const fs::path file = d_.root() / "big.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));

  Client puller = d_.connect();
  puller.hello();
  // Every request in one write, so that the requests the daemon does not read
  // yet wait in the socket buffer rather than blocking this test.
  std::vector<uint8_t> requests;
  for (int i = 0; i < kRequests; ++i) {
    const nlohmann::json req = {{"id", i + 1},
                                {"path", file.string()},
                                {"offset", (i % kFileChunks) * kChunk},
                                {"len", kChunk}};
    const std::string body = req.dump();
    const uint32_t len = static_cast<uint32_t>(body.size() + 1);
    requests.insert(requests.end(),
                    {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), kPullFile});
    requests.insert(requests.end(), body.begin(), body.end());
  }
  timeval tv{10, 0};
  ::setsockopt(puller.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ASSERT_TRUE(puller.send_raw(requests));

  // The daemon's memory settles (no growth over a second) at its peak.
  long peak = 0, settled_at = 0;
  int steady = 0;
  for (int i = 0; i < 300 && steady < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    const long rss = sample_process(d_.pid()).rss_kib;
    ASSERT_GT(rss, 0);
    if (rss > peak + 1024) {
      peak = rss;
      steady = 0;
    } else {
      peak = std::max(peak, rss);
      ++steady;
    }
    settled_at = rss;
  }
  EXPECT_EQ(steady, 10) << "the daemon's memory kept growing; now " << settled_at << " KiB";
  EXPECT_LT(peak - baseline_.rss_kib, kBoundKib)
      << "unread replies made the daemon hold " << (peak - baseline_.rss_kib) << " KiB";

  // Other clients are answered meanwhile.
  {
    Client probe = d_.connect();
    probe.hello();
    probe.send_json(kListPeers, {{"id", 5}, {"op", ""}});
    EXPECT_EQ(probe.recv_json(kPeerStatus)["id"], 5);
  }

  // Now the stalled client reads: every reply, in order, byte-exact.
  for (int i = 0; i < kRequests; ++i) {
    auto f = puller.recv(20s);
    ASSERT_TRUE(f) << "reply " << i + 1 << " never came";
    ASSERT_EQ(f->tag, kFileChunk) << "reply " << i + 1;
    ASSERT_EQ(f->body.size(), 5 + kChunk) << "reply " << i + 1;
    const uint32_t id = (uint32_t{f->body[0]} << 24) | (uint32_t{f->body[1]} << 16) |
                        (uint32_t{f->body[2]} << 8) | f->body[3];
    ASSERT_EQ(id, static_cast<uint32_t>(i + 1));
    const size_t at = (i % kFileChunks) * kChunk;
    EXPECT_EQ(f->body[4], (i % kFileChunks) == kFileChunks - 1 ? 1 : 0) << "eof flag of " << id;
    ASSERT_EQ(std::memcmp(f->body.data() + 5, content.data() + at, kChunk), 0)
        << "the bytes of reply " << id << " differ";
  }
  puller.close();
  expect_back_to_baseline();
}

TEST_F(Abuse, ViewersThatNeverReadWhileSessionsProduceOutput) {
  constexpr int kSessions = 4;
  std::vector<std::unique_ptr<Viewer>> owners;
  std::vector<std::unique_ptr<Viewer>> stalled;
  for (int s = 0; s < kSessions; ++s) {
    auto v = std::make_unique<Viewer>(d_, new_uuid());
    json reply =
        v->spawn({{"shell", "/bin/sh"},
                  {"execCmd", "while :; do echo 0123456789abcdefghijklmnopqrstuvwxyz; done\n"}});
    ASSERT_EQ(reply.value("_tag", 0), kSpawned) << reply.dump();
    // Two more viewers per session attach and then never read again.
    for (int k = 0; k < 2; ++k) {
      auto idle = std::make_unique<Viewer>(d_, v->uuid());
      idle->attach(0, 80, 24, 9);
      stalled.push_back(std::move(idle));
    }
    owners.push_back(std::move(v));
  }
  // Output keeps flowing to a viewer that reads, and the daemon keeps
  // answering new clients, while the stalled viewers' queues are full.
  for (auto& v : owners) {
    const size_t before = v->output().size();
    EXPECT_TRUE(v->pump_until([&] { return v->output().size() > before + 100000; }, 30s))
        << "a reading viewer stopped receiving output";
  }
  {
    Client probe = d_.connect();
    probe.hello();
  }
  const ProcSample busy = sample_process(d_.pid());
  EXPECT_LT(busy.rss_kib - baseline_.rss_kib, 4 * kRssSlackKib)
      << "stalled viewers made the daemon hold " << (busy.rss_kib - baseline_.rss_kib) << " KiB";

  owners[0]->send(kKillAll, {{"id", 90}, {"op", "killAll"}});
  owners[0]->pump_until([&] { return owners[0]->count_events(kOk) > 0; }, 20s);
  stalled.clear();
  owners.clear();
  expect_back_to_baseline();
}

}  // namespace
}  // namespace brenk::testing
