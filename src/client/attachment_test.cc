/*
 * Plays the daemon's side of an attachment with hand-built frames and checks what comes out: the
 * frames sent, the bytes shown, the status lines and the reason it ends. FakeIo records those
 * effects. The small builders make daemon frames, and a test copies the id from a request it has
 * just captured, because the attachment matches Attached, Error, Ok and SessionList replies by id.
 * Tests about quiet spells pass their own time points, so nothing sleeps. The last test is
 * separate: it feeds terminal output to a ModeTracker and compares the sequence that would restore
 * the terminal.
 */
#include "client/attachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/term_modes.h"

namespace brenk::client {
namespace {

using namespace std::chrono_literals;

// Records what the attachment did.
class FakeIo : public AttachIo {
 public:
  // show_replay() is not overridden, so replayed bytes reach this string too, through the base
  // class, and screen holds live and replayed output in the order shown.
  void show(std::span<const uint8_t> bytes) override { screen.append(bytes.begin(), bytes.end()); }
  void send(const wire::Frame& frame) override { sent.push_back(frame); }
  void status(std::string_view line) override { lines.emplace_back(line); }

  // Tags of the frames sent so far, then forgets them.
  std::vector<wire::Tag> take_tags() {
    // Tags are compared as a whole list, so a test checks the order of the frames as well as their
    // presence. Afterwards sent is empty, and a later check sees new frames alone.
    std::vector<wire::Tag> tags;
    for (const auto& f : sent) tags.push_back(static_cast<wire::Tag>(f.tag));
    // Keeps the bodies for last(). The next call overwrites them, even with an empty batch, so
    // read a request before taking tags again.
    last_sent = sent;
    sent.clear();
    return tags;
  }
  // Finds the newest frame with this tag in the batch that take_tags() last took; without that
  // call first it finds nothing. The body must decode as M, since the result is dereferenced
  // unchecked.
  template <class M>
  M last(wire::Tag tag) const {
    for (auto it = last_sent.rbegin(); it != last_sent.rend(); ++it) {
      if (it->tag == static_cast<uint8_t>(tag)) return *wire::decode_json<M>(it->body);
    }
    // Records the failure without leaving the function: the ASSERT macros return with no value and
    // cannot be used in a function that returns M.
    ADD_FAILURE() << "no frame with tag " << static_cast<int>(tag);
    return M{};
  }

  std::string screen;
  std::vector<wire::Frame> sent;
  std::vector<wire::Frame> last_sent;
  std::vector<std::string> lines;
};

// The first eight characters, 3f2a9c1e, are the short id that the expected messages below contain.
const Uuid kUuid = *Uuid::parse("3f2a9c1e-1111-4000-8000-000000000001");
const Uuid kOther = *Uuid::parse("a0000000-3333-4000-8000-000000000003");

// The sink number matters in the writer tests: a WriterChanged that names the same number means
// this connection holds the input.
wire::HelloOk hello(std::string epoch, uint64_t sink) {
  wire::HelloOk h;
  h.epoch = std::move(epoch);
  h.sinkId = sink;
  return h;
}

wire::Frame output(const std::string& bytes, const Uuid& u = kUuid) {
  return *wire::make_output_frame(
      wire::Tag::Output, u,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

wire::Frame replay(const std::string& bytes) {
  return *wire::make_output_frame(
      wire::Tag::Replay, kUuid,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

template <class M>
wire::Frame json(const M& m) {
  return *wire::encode_json(m);
}

// Announces the range [from, to) as replayed. When to is greater than from, the attachment holds
// live output until a Replay frame comes; when they are equal it shows output at once. The id must
// be that of the pending Attach, or the frame is ignored.
wire::Frame attached(uint32_t id, uint64_t from, uint64_t to, uint64_t dropped = 0,
                     bool reset = false) {
  wire::Attached a;
  a.id = id;
  a.uuid = kUuid.to_string();
  a.fromOffset = from;
  a.toOffset = to;
  a.epoch = "e1";
  a.droppedBytes = dropped;
  a.reset = reset;
  return json(a);
}

// The span points into the string and owns nothing. A temporary argument lives until the end of
// the full expression, so pass the result straight to a call and do not store it.
std::span<const uint8_t> keys(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Attachment, AttachReplaysThenShowsHeldOutputInOrder) {
  FakeIo io;
  Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
  ASSERT_FALSE(att.begin_attach(hello("e1", 4), 100, 30));
  // TakeWrite goes out right behind Attach, without waiting for the reply, because the daemon
  // handles requests in order.
  EXPECT_EQ(io.take_tags(), (std::vector<wire::Tag>{wire::Tag::Attach, wire::Tag::TakeWrite}));
  const auto req = io.last<wire::Attach>(wire::Tag::Attach);
  EXPECT_EQ(req.sinceOffset, 0);
  EXPECT_EQ(req.cols, 100);
  EXPECT_EQ(req.rows, 30);
  EXPECT_EQ(req.uuid, kUuid.to_string());

  // Live output that overtakes the reply and the replay waits for them.
  EXPECT_FALSE(att.on_frame(output("C")));
  // C was held because the Attach was unanswered. This reply announces two bytes, so D is held as
  // well, now because the replay is due.
  EXPECT_FALSE(att.on_frame(attached(req.id, 0, 2)));
  EXPECT_FALSE(att.on_frame(output("D")));
  EXPECT_FALSE(att.on_frame(output("x", kOther)));  // another session's output
  EXPECT_EQ(io.screen, "");
  // The replay moves the offset from 0 to 2, then the held C and D are flushed and make it 4.
  EXPECT_FALSE(att.on_frame(replay("AB")));
  EXPECT_EQ(io.screen, "ABCD");
  EXPECT_FALSE(att.on_frame(output("E")));
  EXPECT_EQ(io.screen, "ABCDE");
  EXPECT_EQ(att.offset(), 5u);
  EXPECT_TRUE(io.lines.empty());  // a first attach says nothing
}

TEST(Attachment, ResumeAsksForTheMissingBytesAndReportsThem) {
  struct Case {
    const char* name;
    // The range the daemon answers with, and the bytes it says were lost. With 10 bytes shown,
    // from = 14 moves the offset to 14 and 11 replayed bytes bring it to 25. A reset takes the
    // daemon's offset even when it is lower, so 10 becomes 8.
    uint64_t from, to, dropped;
    bool reset;
    std::string status;
    uint64_t offset_after;
  };
  // The client has shown 10 bytes when the connection drops.
  const Case cases[] = {
      {"bytes replayed", 10, 25, 0, false, "[brenk: connection resumed; 15 bytes replayed]", 25},
      {"nothing missed", 10, 10, 0, false, "[brenk: connection resumed; 0 bytes replayed]", 10},
      {"some lost", 14, 25, 4, false,
       "[brenk: connection resumed; 11 bytes replayed, 4 bytes lost]", 25},
      {"reset", 8, 8, 0, true,
       "[brenk: connection resumed; 0 bytes replayed, the session's output restarted]", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIo io;
    Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
    ASSERT_FALSE(att.begin_attach(hello("e1", 1), 80, 24));
    const auto first = io.take_tags();
    // An empty range makes the next output show at once. It also marks the attachment as once
    // attached, which is what makes the second begin_attach() a resume with a status line.
    ASSERT_FALSE(att.on_frame(attached(io.last<wire::Attach>(wire::Tag::Attach).id, 0, 0)));
    ASSERT_FALSE(att.on_frame(output("0123456789")));
    ASSERT_EQ(att.offset(), 10u);

    // Held output of the lost connection is not shown: the ring has it.
    att.connection_lost();
    ASSERT_FALSE(att.begin_attach(hello("e1", 2), 80, 24));
    io.take_tags();
    const auto req = io.last<wire::Attach>(wire::Tag::Attach);
    EXPECT_EQ(req.sinceOffset, 10);
    ASSERT_FALSE(att.on_frame(attached(req.id, c.from, c.to, c.dropped, c.reset)));
    // A Replay follows only a range that is not empty, as the attachment expects; for an empty one
    // the offset is settled by the Attached reply alone.
    if (c.to > c.from) {
      ASSERT_FALSE(att.on_frame(replay(std::string(c.to - c.from, 'r'))));
    }
    ASSERT_EQ(io.lines.size(), 1u);
    EXPECT_EQ(io.lines[0], c.status);
    EXPECT_EQ(att.offset(), c.offset_after);
    // Counts what was shown, which can differ from the offset: with 4 bytes lost the screen has 21
    // bytes while the offset is 25.
    EXPECT_EQ(io.screen.size(), 10 + (c.to - c.from));
  }
}

TEST(Attachment, EndsOnExitedNewEpochOrVanishedSession) {
  {
    FakeIo io;
    Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
    ASSERT_FALSE(att.begin_attach(hello("e1", 1), 80, 24));
    wire::Exited other;
    other.uuid = kOther.to_string();
    other.code = 3;
    EXPECT_FALSE(att.on_frame(json(other)));
    // One attachment can take all three frames because handling Exited leaves no state that blocks
    // the next. Codes outside 0..255 give status 255, while the end's code keeps the raw value.
    for (auto [code, status] : {std::pair{3, 3}, std::pair{-1, 255}, std::pair{300, 255}}) {
      wire::Exited e;
      e.uuid = kUuid.to_string();
      e.code = code;
      auto end = att.on_frame(json(e));
      ASSERT_TRUE(end);
      EXPECT_EQ(end->why, AttachEnd::Why::Exited);
      EXPECT_EQ(end->exit_status, status);
      EXPECT_EQ(end->code, code);
      EXPECT_EQ(end->message, "session 3f2a9c1e ended, exit code " + std::to_string(code));
    }
  }
  {
    // The daemon restarted: its sessions and offsets are not ours.
    FakeIo io;
    Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
    ASSERT_FALSE(att.begin_attach(hello("e1", 1), 80, 24));
    att.connection_lost();
    // connection_lost() keeps the epoch, so e2 is compared with e1 and the attachment ends before
    // it sends an Attach with an offset from another run.
    auto end = att.begin_attach(hello("e2", 1), 80, 24);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, AttachEnd::Why::Failed);
    EXPECT_EQ(end->message, "the daemon restarted (new epoch e2); session 3f2a9c1e is lost");
  }
  {
    // Same daemon, but the session ended while the connection was down.
    FakeIo io;
    Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
    ASSERT_FALSE(att.begin_attach(hello("e1", 1), 80, 24));
    io.take_tags();
    // Without this reply the later nosession error would count as a first attach, and the message
    // would say that the session does not exist.
    ASSERT_FALSE(att.on_frame(attached(io.last<wire::Attach>(wire::Tag::Attach).id, 0, 0)));
    att.connection_lost();
    ASSERT_FALSE(att.begin_attach(hello("e1", 2), 80, 24));
    io.take_tags();
    wire::Error err{io.last<wire::Attach>(wire::Tag::Attach).id, "nosession", "unknown uuid"};
    auto end = att.on_frame(json(err));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message, "session 3f2a9c1e ended while the connection was down");
  }
}

// Answers a ListSessions request. No total means the session is absent from the list; a total
// above the client's offset means that it missed output.
wire::Frame session_list(uint32_t id, std::optional<uint64_t> total_written) {
  wire::SessionList list;
  list.id = id;
  if (total_written) {
    wire::SessionInfo s;
    s.uuid = kUuid.to_string();
    s.alive = true;
    s.totalWritten = *total_written;
    list.sessions.push_back(s);
  }
  return json(list);
}

// An attached writer that has shown "0123456789" (offset 10) at t0.
struct Shown10 {
  // Declared before att, which keeps a reference to it, so it is built first and destroyed last.
  FakeIo io;
  Attachment att{kUuid, AttachMode::Writer, DetachKey{}, io};
  Attachment::Clock::time_point t0 = Attachment::Clock::now();

  Shown10() {
    EXPECT_FALSE(att.begin_attach(hello("e1", 4), 80, 24, t0));
    io.take_tags();
    EXPECT_FALSE(att.on_frame(attached(io.last<wire::Attach>(wire::Tag::Attach).id, 0, 0), t0));
    wire::WriterChanged mine;
    mine.uuid = kUuid.to_string();
    // The sink number given to hello() above, so the attachment counts itself as the writer and a
    // later resync takes the input back.
    mine.writer = 4;
    EXPECT_FALSE(att.on_frame(json(mine), t0));
    // Arrives at t0, so the first look at the session list is due exactly kFirstProbe after t0.
    EXPECT_FALSE(att.on_frame(output("0123456789"), t0));
  }
  // Lets the quiet time pass; returns the id of the session list asked for.
  uint32_t probe() {
    // One millisecond early must do nothing; the next call, at the exact limit, must ask. The pair
    // pins the boundary.
    att.tick(t0 + Attachment::kFirstProbe - std::chrono::milliseconds(1));
    EXPECT_TRUE(io.sent.empty()) << "asked before the quiet time was over";
    att.tick(t0 + Attachment::kFirstProbe);
    EXPECT_EQ(io.take_tags(), std::vector<wire::Tag>{wire::Tag::ListSessions});
    return wire::decode_json<wire::OpOnly>(io.last_sent.at(0).body)->id;
  }
};

TEST(Attachment, NoticesItWasDroppedAndCatchesUpEveryByteOnce) {
  Shown10 s;
  const uint32_t probe = s.probe();
  // The session wrote 30 bytes; this client got 10 and nothing more.
  EXPECT_FALSE(s.att.on_frame(session_list(probe, 30), s.t0 + 1s));
  // The order matters: Detach gives up the input, so TakeWrite has to come after it, and after the
  // new Attach.
  EXPECT_EQ(s.io.take_tags(),
            (std::vector<wire::Tag>{wire::Tag::Detach, wire::Tag::Attach, wire::Tag::TakeWrite}));
  const auto detach = s.io.last<wire::Detach>(wire::Tag::Detach);
  const auto req = s.io.last<wire::Attach>(wire::Tag::Attach);
  EXPECT_EQ(req.sinceOffset, 10);
  // Keys typed now follow the TakeWrite: the daemon takes them.
  s.att.on_keys(keys("k"));
  EXPECT_EQ(s.io.take_tags(), std::vector<wire::Tag>{wire::Tag::Input});

  // The old attachment still delivered two bytes before the Detach: they
  // are shown, and the replay from offset 10 skips them.
  EXPECT_FALSE(s.att.on_frame(output("ab"), s.t0 + 1s));
  // This Ok marks the border between the attachments: output before it is shown at once, output
  // after it is held for the replay.
  EXPECT_FALSE(s.att.on_frame(json(wire::Ok{detach.id, true}), s.t0 + 1s));
  EXPECT_FALSE(s.att.on_frame(output("LIVE"), s.t0 + 1s));  // the new attachment's
  // The offset is 12 after "ab", so a range from 10 makes the first two replayed bytes skipped.
  // The other 18 bring it to 30, and the held LIVE to 34.
  EXPECT_FALSE(s.att.on_frame(attached(req.id, 10, 30), s.t0 + 1s));
  EXPECT_FALSE(s.att.on_frame(replay("abcdefghijklmnopqrst"), s.t0 + 1s));
  EXPECT_EQ(s.io.screen, "0123456789abcdefghijklmnopqrstLIVE");
  EXPECT_EQ(s.att.offset(), 34u);
  EXPECT_TRUE(s.io.lines.empty()) << s.io.lines.at(0);
}

TEST(Attachment, LooksLessOftenWhileNothingIsMissing) {
  Shown10 s;
  const uint32_t probe = s.probe();
  const auto answered = s.t0 + Attachment::kFirstProbe + 5ms;
  // The total equals the offset, so nothing is missing and the gap doubles from one second to two,
  // counted from this answer.
  EXPECT_FALSE(s.att.on_frame(session_list(probe, 10), answered));
  EXPECT_TRUE(s.io.take_tags().empty());
  EXPECT_EQ(s.att.next_tick(), answered + 2 * Attachment::kFirstProbe);
  // Output brings the first quiet time back.
  EXPECT_FALSE(s.att.on_frame(output("x"), answered + 1s));
  EXPECT_EQ(s.att.next_tick(), answered + 1s + Attachment::kFirstProbe);

  // Output that comes after the look was asked for: the daemon still sends,
  // whatever the list says.
  Shown10 busy;
  const uint32_t p2 = busy.probe();
  EXPECT_FALSE(busy.att.on_frame(output("y"), busy.t0 + 1s));
  // A total of 500 against an offset of 11 would start a resync, had "y" not arrived after the
  // request.
  EXPECT_FALSE(busy.att.on_frame(session_list(p2, 500), busy.t0 + 1s));
  EXPECT_TRUE(busy.io.take_tags().empty());
}

TEST(Attachment, ASessionMissingFromTheListEndsUnlessItsExitComes) {
  {
    // Ended while this client was cut off: nothing more will come.
    Shown10 s;
    const uint32_t probe = s.probe();
    const auto answered = s.t0 + 1s;
    EXPECT_FALSE(s.att.on_frame(session_list(probe, std::nullopt), answered));
    EXPECT_TRUE(s.io.take_tags().empty());
    // The grace runs from the answer, not from the request, and the attachment stays open up to
    // its last millisecond.
    EXPECT_FALSE(s.att.tick(answered + Attachment::kEndGrace - 1ms));
    EXPECT_EQ(s.att.next_tick(), answered + Attachment::kEndGrace);
    auto end = s.att.tick(answered + Attachment::kEndGrace);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, AttachEnd::Why::Failed);
    EXPECT_EQ(end->message,
              "session 3f2a9c1e ended while this terminal was behind; its exit code was not "
              "received");
  }
  {
    // Being killed: the daemon takes it off the list before it announces the end.
    Shown10 s;
    const uint32_t probe = s.probe();
    EXPECT_FALSE(s.att.on_frame(session_list(probe, std::nullopt), s.t0 + 1s));
    wire::Exited e;
    e.uuid = kUuid.to_string();
    e.code = -1;
    // One second into the three-second grace, so the real end is reported in place of the unseen
    // one.
    auto end = s.att.on_frame(json(e), s.t0 + 2s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, AttachEnd::Why::Exited);
    EXPECT_EQ(end->exit_status, 255);
  }
}

TEST(Attachment, KeysGoAsInputUpToTheDetachKey) {
  FakeIo io;
  Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
  att.begin_spawn(hello("e1", 1), wire::Spawn{});
  const auto spawn = wire::decode_json<wire::Spawn>(io.sent.at(0).body);
  ASSERT_TRUE(spawn);
  EXPECT_EQ(spawn->uuid, kUuid.to_string());
  io.take_tags();

  // The spawning connection is the writer: no TakeWrite before Input.
  att.on_keys(keys("ls\r"));
  ASSERT_EQ(io.sent.size(), 1u);
  auto in = wire::decode_input(io.sent[0].body);
  ASSERT_TRUE(in);
  EXPECT_EQ(std::string(in->data.begin(), in->data.end()), "ls\r");
  io.take_tags();

  // Someone else took the input: the next key takes it back first.
  wire::WriterChanged wc;
  wc.uuid = kUuid.to_string();
  // Not this connection's number, which is 1, so the attachment no longer counts itself as the
  // writer.
  wc.writer = 9;
  EXPECT_FALSE(att.on_frame(json(wc)));
  // The literal is in two pieces because a hex escape takes in every hex digit that follows, and b
  // is one. The b comes after the detach key and is dropped.
  att.on_keys(
      keys("a\x1c"
           "b"));
  EXPECT_EQ(io.take_tags(),
            (std::vector<wire::Tag>{wire::Tag::TakeWrite, wire::Tag::Input, wire::Tag::Detach}));
  in = wire::decode_input(io.last_sent[1].body);
  EXPECT_EQ(std::string(in->data.begin(), in->data.end()), "a");
  const auto detach = io.last<wire::Detach>(wire::Tag::Detach);
  EXPECT_EQ(detach.uuids, std::vector<std::string>{kUuid.to_string()});
  EXPECT_TRUE(att.detaching());

  // Keys after the detach key are not sent; the daemon's Ok ends it.
  att.on_keys(keys("more"));
  EXPECT_TRUE(io.sent.empty());
  // An Ok for some other request must not end the attachment.
  EXPECT_FALSE(att.on_frame(json(wire::Ok{detach.id + 100, true})));
  auto end = att.on_frame(json(wire::Ok{detach.id, true}));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->why, AttachEnd::Why::Detached);
  EXPECT_EQ(end->exit_status, 0);
  EXPECT_EQ(end->message, "detached from session 3f2a9c1e; `brenk attach 3f2a9c1e` resumes it");
}

TEST(Attachment, ReadOnlyViewerNeverTypesNorKeepsTheInput) {
  FakeIo io;
  DetachKey key = DetachKey{0x01};  // ^A
  Attachment att(kUuid, AttachMode::ReadOnly, key, io);
  ASSERT_FALSE(att.begin_attach(hello("e1", 5), 80, 24));
  EXPECT_EQ(io.take_tags(), std::vector<wire::Tag>{wire::Tag::Attach});

  // Attaching handed it the free input: it gives it back.
  wire::WriterChanged mine;
  mine.uuid = kUuid.to_string();
  mine.writer = 5;
  EXPECT_FALSE(att.on_frame(json(mine)));
  EXPECT_EQ(io.take_tags(), std::vector<wire::Tag>{wire::Tag::ReleaseWrite});

  // A viewer's keys are dropped, and its window size is not sent, since that would change the size
  // the writer works in.
  att.on_keys(keys("rm -rf ~\r"));
  att.on_resize(120, 40);
  EXPECT_TRUE(io.sent.empty());
  // The detach key still works for a viewer; the x before it is dropped.
  att.on_keys(keys("x\x01"));
  EXPECT_EQ(io.take_tags(), std::vector<wire::Tag>{wire::Tag::Detach});
}

TEST(Attachment, SpawnFailureEndsWithTheDaemonsError) {
  FakeIo io;
  Attachment att(kUuid, AttachMode::Writer, DetachKey{}, io);
  att.begin_spawn(hello("e1", 1), wire::Spawn{});
  const auto spawn = wire::decode_json<wire::Spawn>(io.sent.at(0).body);
  // The error carries the Spawn's id. With an id that matches no pending request it would be
  // ignored, and the attachment would go on.
  auto end =
      att.on_frame(json(wire::Error{spawn->id, "io", "No such file or directory (os error 2)"}));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->why, AttachEnd::Why::Failed);
  EXPECT_EQ(end->message, "error from daemon (io): No such file or directory (os error 2)");
  // Output of a spawned session starts at offset 0 and shows at once.
  FakeIo io2;
  Attachment att2(kUuid, AttachMode::Writer, DetachKey{}, io2);
  att2.begin_spawn(hello("e1", 1), wire::Spawn{});
  // No Attach is pending after a spawn, so output is shown without waiting for any reply.
  EXPECT_FALSE(att2.on_frame(output("$ ")));
  EXPECT_EQ(io2.screen, "$ ");
  EXPECT_EQ(att2.offset(), 2u);
}

TEST(ModeTracker, UndoesOnlyTheModesStillOn) {
  struct Case {
    const char* name;
    // Each chunk is a separate feed() call, so a sequence cut at any point has to be recognised
    // across calls.
    std::vector<std::string> chunks;
    // Modes still on are undone first and the attribute reset comes last. Any output at all earns
    // that reset; no output gives an empty string. The cursor is the reverse case: hiding it is
    // what has to be undone, with ?25h.
    std::string want;
  };
  const Case cases[] = {
      {"nothing written", {}, ""},
      {"plain text", {"hello\r\n"}, "\x1b[0m"},
      {"vi running",
       {"\x1b[?1049h\x1b[?1h\x1b=\x1b[?25l", "text"},
       "\x1b[?1049l\x1b[?1l\x1b[?25h\x1b>\x1b[0m"},
      {"vi quit", {"\x1b[?1049h\x1b[?1h\x1b=", "\x1b[?1049l\x1b[?1l\x1b>"}, "\x1b[0m"},
      {"split across writes", {"\x1b[", "?20", "04h"}, "\x1b[?2004l\x1b[0m"},
      {"several modes at once", {"\x1b[?1000;1006h"}, "\x1b[?1000l\x1b[?1006l\x1b[0m"},
      {"cursor shown again", {"\x1b[?25l", "\x1b[?25h"}, "\x1b[0m"},
      {"text around sequences, an escape ending a write",
       {"text\x1b[?2004hmore", "line\r\n\x1b", "[?1h", "\x1b[?2004l"},
       "\x1b[?1l\x1b[0m"},
      {"untracked and malformed", {"\x1b[?12h\x1b[?1049$h\x1b[1049h"}, "\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker for each case, so modes left on by one do not show up in the next.
    ModeTracker t;
    for (const auto& chunk : c.chunks) t.feed(keys(chunk));
    EXPECT_EQ(t.restore_sequence(), c.want);
  }
}

}  // namespace
}  // namespace brenk::client
