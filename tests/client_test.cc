// `brenk` in a terminal, as a person uses it: start a session, type, see the
// output, resize the window, detach and come back, lose the connection and
// resume, run a full-screen program, and get the terminal back as it was.
#include "client_harness.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;

// brenk inside a small shell script that records the terminal's modes
// (`stty -g`) before and after it, so a test can tell that brenk put them
// back on its way out, whichever way that was.
struct ModeCheckedRun {
  fs::path before, after;
  std::unique_ptr<PtyProcess> pty;

  ModeCheckedRun(const Daemon& d, const std::string& name, const std::vector<std::string>& args,
                 uint16_t cols = 80, uint16_t rows = 24) {
    before = d.root() / (name + ".before");
    after = d.root() / (name + ".after");
    std::vector<std::string> argv = {
        "/bin/sh",
        "-c",
        "stty -g > \"$1\"; shift; b=\"$1\"; shift; \"$b\" \"$@\"; s=$?; stty -g > \"$A\"; "
        "exit $s",
        "sh",
        before.string(),
        brenk_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvList env = client_env_for(d);
    env.emplace_back("A", after.string());
    pty = std::make_unique<PtyProcess>(argv, env, cols, rows);
  }

  void expect_modes_restored() const {
    const std::string b = read_text(before), a = read_text(after);
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(a, b) << "terminal modes differ after brenk";
  }
};

// The output after the last occurrence of `marker`.
std::string after_last(const std::string& text, const std::string& marker) {
  const size_t at = text.rfind(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

TEST(ClientTerminal, KeepsASessionAcrossDetachResizeAndResume) {
  Daemon d(client_daemon_options());

  // Start a session and use it.
  ModeCheckedRun first(d, "first", {"new"});
  PtyProcess& t = *first.pty;
  t.write("echo hel\"\"lo-$((6*7))\r");
  ASSERT_TRUE(t.wait_for("hello-42")) << t.output();
  t.write("stty size\r");
  ASSERT_TRUE(t.wait_for("24 80")) << t.output();

  // The window grows: the session's terminal follows.
  t.resize(100, 30);
  std::this_thread::sleep_for(200ms);
  size_t mark = t.output().size();
  t.write("stty size\r");
  ASSERT_TRUE(t.wait_for("30 100", 20s, mark)) << t.output();

  // Leave output for later and detach: the session goes on without us.
  t.write("sleep 1; echo late-$((2*3))\r");
  t.write("\x1c");
  auto status = t.wait_exit();
  ASSERT_EQ(status, 0) << t.output();
  EXPECT_NE(t.output().find("[brenk: detached from session "), std::string::npos) << t.output();
  EXPECT_EQ(t.output().find("late-6"), std::string::npos);
  first.expect_modes_restored();

  // Come back: what was written meanwhile is replayed.
  std::this_thread::sleep_for(1500ms);
  ModeCheckedRun second(d, "second", {"attach"});
  PtyProcess& u = *second.pty;
  ASSERT_TRUE(u.wait_for("late-6")) << u.output();
  EXPECT_NE(u.output().find("hello-42"), std::string::npos) << "the whole history is replayed";

  // A dropped connection is resumed from the last byte seen: nothing that
  // was already on the screen comes again.
  const pid_t client = u.first_child();
  ASSERT_GT(client, 0);
  ::kill(client, SIGUSR1);
  ASSERT_TRUE(u.wait_for("[brenk: connection resumed; ")) << u.output();
  ASSERT_TRUE(u.wait_for("bytes replayed]")) << u.output();
  mark = u.output().size();
  u.write("echo back-$((3+4))\r");
  ASSERT_TRUE(u.wait_for("back-7", 20s, mark)) << u.output();
  const std::string resumed = after_last(u.output(), "bytes replayed]");
  EXPECT_EQ(resumed.find("late-6"), std::string::npos) << resumed;
  EXPECT_EQ(count_of(u.output(), "hello-42"), 1u) << u.output();

  // The session's exit code becomes brenk's.
  u.write("exit 7\r");
  EXPECT_EQ(u.wait_exit(), 7) << u.output();
  second.expect_modes_restored();
  auto ls = run_brenk({"ls"}, client_env_for(d));
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.err, "no sessions\n");
}

TEST(ClientTerminal, RunsVimAndHandsTheTerminalBack) {
  if (!fs::exists("/usr/bin/vi")) GTEST_SKIP() << "no vi on this machine";
  Daemon d(client_daemon_options());
  const fs::path file = d.root() / "note.txt";
  ModeCheckedRun run(d, "vi", {"new", "--", "/usr/bin/vi", "-u", "NONE", file.string()});
  PtyProcess& t = *run.pty;
  // vi takes the alternate screen; wait until it draws.
  ASSERT_TRUE(t.wait_for("\x1b[?1049h")) << t.output();
  std::this_thread::sleep_for(300ms);
  t.write("ihello from vi\x1b");
  std::this_thread::sleep_for(200ms);
  t.write(":wq\r");
  EXPECT_EQ(t.wait_exit(), 0) << t.output();
  EXPECT_EQ(read_text(file), "hello from vi\n");
  run.expect_modes_restored();
}

TEST(ClientTerminal, DetachingFromAFullScreenProgramLeavesTheScreenUsable) {
  if (!fs::exists("/usr/bin/vi")) GTEST_SKIP() << "no vi on this machine";
  Daemon d(client_daemon_options());
  ModeCheckedRun run(d, "vi-detach",
                     {"new", "--detach-key", "^a", "--", "/usr/bin/vi", "-u", "NONE"});
  PtyProcess& t = *run.pty;
  ASSERT_TRUE(t.wait_for("\x1b[?1049h")) << t.output();
  std::this_thread::sleep_for(300ms);
  const size_t mark = t.output().size();
  t.write("\x01");
  EXPECT_EQ(t.wait_exit(), 0) << t.output();
  // brenk leaves the alternate screen vi entered, and resets attributes.
  const std::string tail = t.output().substr(mark);
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos) << ::testing::PrintToString(tail);
  run.expect_modes_restored();
  // vi still runs in the session.
  auto ls = run_brenk({"ls", "--json"}, client_env_for(d));
  EXPECT_NE(ls.out.find("\"alive\": true"), std::string::npos) << ls.out;
}

TEST(ClientTerminal, ReadOnlyViewerSeesButDoesNotType) {
  Daemon d(client_daemon_options());
  auto made = run_brenk({"new", "--detached"}, client_env_for(d));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string id = made.out.substr(0, 8);

  PtyProcess writer({brenk_path(), "attach", id}, client_env_for(d));
  writer.write("echo ready-$((1+1))\r");
  ASSERT_TRUE(writer.wait_for("ready-2")) << writer.output();
  PtyProcess viewer({brenk_path(), "attach", "--read-only", id}, client_env_for(d));
  ASSERT_TRUE(viewer.wait_for("ready-2")) << viewer.output();

  // The viewer's keys go nowhere; the writer's output reaches both.
  viewer.write("echo from-viewer-$((1+1))\r");
  std::this_thread::sleep_for(500ms);
  writer.write("echo from-writer-$((2+2))\r");
  ASSERT_TRUE(writer.wait_for("from-writer-4")) << writer.output();
  ASSERT_TRUE(viewer.wait_for("from-writer-4")) << viewer.output();
  EXPECT_EQ(writer.output().find("from-viewer"), std::string::npos) << writer.output();

  viewer.write("\x1c");
  EXPECT_EQ(viewer.wait_exit(), 0);
  writer.write("exit 0\r");
  EXPECT_EQ(writer.wait_exit(), 0) << writer.output();
}

TEST(ClientTerminal, CommandOutputAndExitCodeWithoutATerminal) {
  Daemon d(client_daemon_options());
  // Standard input is a pipe: no raw mode, and its end does not end the session.
  auto r = run_brenk({"new", "--", "printf", "%s-%s\\n", "it's", "a b"}, client_env_for(d));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("it's-a b"), std::string::npos) << r.out;
  auto failing = run_brenk({"new", "--", "exit 3"}, client_env_for(d));
  EXPECT_EQ(failing.status, 3) << failing.err;
}

}  // namespace
}  // namespace brenk::testing
