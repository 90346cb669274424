// Session output end to end: large output with a stalled viewer, the replay
// limit, full-screen programs and interrupting a command.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <sstream>

#include "session_harness.h"

namespace brenk::testing {
namespace {

// The lines of `text` without carriage returns or empty lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

TEST(SessionOutput, AStalledViewerIsDetachedWhileAnotherReceivesEveryByte) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  // After a line of input: 1,000,000 numbers (about 8 MB on the terminal,
  // some thousands of frames), in bursts of a few hundred frames at most that
  // a reading viewer keeps up with, while the stalled one overflows.
  const int kBursts = 20, kPerBurst = 50000;
  std::ostringstream cmd;
  cmd << "read x; i=0; while [ $i -lt " << kBursts << " ]; do seq $((i*" << kPerBurst
      << "+1)) $(((i+1)*" << kPerBurst << ")) | cat; i=$((i+1)); sleep 0.05; done; echo done\n";
  ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}, {"execCmd", cmd.str()}})["_tag"], kSpawned);

  // The stalled viewer: attached, then never reads. Its socket buffer is kept
  // small so that its queue fills early.
  Viewer b(d, uuid);
  int small = 4096;
  ::setsockopt(b.client().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(b.attach(-1)["_tag"], kAttached);

  a.input("\r");
  ASSERT_TRUE(a.pump_until([&] { return a.count_events(kExited) > 0; }, 60s));
  EXPECT_EQ(a.wait_event(kExited)["code"], 0);

  // a got every number, in order.
  std::vector<std::string> lines = lines_of(a.output());
  ASSERT_GE(lines.size(), size_t{kBursts} * kPerBurst + 1);
  EXPECT_EQ(lines.back(), "done");
  size_t first = lines.size() - 1 - size_t{kBursts} * kPerBurst;
  bool in_order = true;
  for (size_t i = 0; i < size_t{kBursts} * kPerBurst && in_order; ++i) {
    in_order = lines[first + i] == std::to_string(i + 1);
    if (!in_order) ADD_FAILURE() << "line " << i + 1 << " is " << lines[first + i];
  }

  // b was dropped (its queue and socket hold far less than the whole
  // output): what it finally reads stops short of the end, and it never
  // hears of the exit.
  b.drain(500ms);
  EXPECT_EQ(b.output().find("done"), std::string::npos);
  EXPECT_EQ(b.count_events(kExited), 0u);
}

TEST(SessionOutput, ReplayNeverExceedsTheFrameLimit) {
  Daemon d;
  const std::string uuid = new_uuid();
  const uint64_t kOutput = 17'000'000;
  {
    Viewer a(d, uuid);
    json spawned =
        a.spawn({{"shell", "/bin/sh"},
                 {"ringBytes", 20'000'000},
                 {"execCmd", "head -c " + std::to_string(kOutput) + " /dev/zero; read x\n"}});
    ASSERT_EQ(spawned["_tag"], kSpawned);
  }
  Viewer b(d, uuid);
  ASSERT_TRUE(eventually(
      [&] {
        json s = find_session(b.list_sessions(), uuid);
        return s.is_object() && s["totalWritten"].get<uint64_t>() >= kOutput;
      },
      60s));
  json attached = b.attach(0);
  ASSERT_EQ(attached["_tag"], kAttached) << attached;
  const uint64_t to = attached["toOffset"];
  const uint64_t kMaxReplay = 16777216 - 1 - 16;
  EXPECT_EQ(to, kOutput);
  EXPECT_EQ(attached["fromOffset"], to - kMaxReplay);
  EXPECT_EQ(attached["droppedBytes"], to - kMaxReplay);
  ASSERT_TRUE(b.pump_until([&] { return b.replay_frames() == 1; }, 30s));
  EXPECT_EQ(b.last_replay().size(), kMaxReplay);
  EXPECT_TRUE(std::all_of(b.last_replay().begin(), b.last_replay().end(),
                          [](char c) { return c == '\0'; }));
  // The connection lives on.
  EXPECT_EQ(b.list_sessions(77)["_tag"], kSessionList);
}

TEST(SessionOutput, FullScreenProgramsDrawAndQuit) {
  Daemon d;
  struct Case {
    const char* name;
    std::string exec_cmd;
    std::string screen_text;  // something the program draws
    std::string quit;
  };
  const Case cases[] = {
      {"vi", "vi\n", "~", ":q!\r"},
      {"top", "top -d 1\n", "Tasks:", "q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    ASSERT_EQ(
        v.spawn(
            {{"shell", "/bin/sh"}, {"execCmd", c.exec_cmd}, {"cols", 100}, {"rows", 30}})["_tag"],
        kSpawned);
    v.catch_up();
    ASSERT_TRUE(v.wait_output(c.screen_text)) << v.output();
    // Full-screen programs switch to the alternate screen or position the
    // cursor with escape sequences.
    EXPECT_NE(v.output().find("\x1b["), std::string::npos);
    v.input(c.quit);
    json exited = v.wait_event(kExited);
    EXPECT_EQ(exited["code"], 0) << v.output();
  }
}

TEST(SessionOutput, CtrlCInterruptsTheRunningCommand) {
  Daemon d;
  Viewer v(d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  v.input("sleep 60; echo finished$((1+1))\r");
  v.input("echo ready$((1+1))\r");  // typed ahead: runs only after the line above
  v.drain(500ms);
  EXPECT_EQ(v.output().find("ready2"), std::string::npos);
  v.input("\x03");
  // The typed-ahead line is discarded by the interrupt; a new one runs at once.
  v.input("echo after$((2+3))\r");
  ASSERT_TRUE(v.wait_output("after5", 20s)) << v.output();
  EXPECT_EQ(v.output().find("finished2"), std::string::npos);
}

}  // namespace
}  // namespace brenk::testing
