// `brenk` in a terminal, as a person uses it: start a session, type, see the
// output, resize the window, detach and come back, lose the connection and
// resume, run a full-screen program, and get the terminal back as it was.
#include "client_harness.h"
#include "session_harness.h"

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

// Starts a plain shell session through the protocol (with a ring of
// `ring_bytes`) and returns its id; the spawning connection goes away.
std::string spawn_shell(const Daemon& d, uint64_t ring_bytes = 0) {
  const std::string uuid = new_uuid();
  Viewer v(d, uuid);
  json extra = {{"shell", "/bin/sh"}};
  if (ring_bytes != 0) extra["ringBytes"] = ring_bytes;
  json spawned = v.spawn(extra);
  EXPECT_EQ(spawned["_tag"], kSpawned) << spawned;
  return uuid;
}

// The text between `from` and `to` split at line ends ("\r\n").
std::vector<std::string> lines_between(const std::string& text, size_t from, size_t to) {
  std::vector<std::string> lines;
  size_t at = from;
  while (at < to) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos || end > to) end = to;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(ClientTerminal, ATerminalThatFallsBehindGetsEveryLineAndKeepsTyping) {
  Daemon d(client_daemon_options());
  // The ring holds the whole flood, so whatever the client missed can come back.
  const std::string uuid = spawn_shell(d, 64u << 20);
  PtyProcess t({brenk_path(), "attach", uuid.substr(0, 8)}, client_env_for(d));
  t.write("echo ready-$((1+1))\r");
  ASSERT_TRUE(t.wait_for("ready-2")) << t.output();

  // About 12 MiB of lines: far more than the daemon queues for one client.
  constexpr int kLines = 1500000;
  constexpr uint64_t kBytes = 9388896 + 2ull * kLines;  // digits and "\r\n"
  const size_t mark = t.output().size();
  // The flood starts after a line the command itself prints: the echo of the
  // typed line can come before or after the shell's next prompt, so neither
  // marks where the flood begins.
  t.write("echo begin-$((3+4)); seq 1 " + std::to_string(kLines) + "; echo flood-$((40+2))\r");
  ASSERT_TRUE(t.wait_for("\r\nbegin-7\r\n", 20s, mark)) << t.output().substr(mark);
  const size_t start = t.output().find("\r\nbegin-7\r\n", mark) + 11;

  // The terminal stops reading while the session writes it all.
  Viewer watcher(d, uuid);
  ASSERT_TRUE(eventually(
      [&] {
        json s = find_session(watcher.list_sessions(), uuid);
        return s.is_object() && s.value("totalWritten", uint64_t{0}) >= kBytes;
      },
      60s));
  std::this_thread::sleep_for(500ms);  // and a little longer, as a busy terminal would

  // Reading again, every line arrives, once and in order.
  ASSERT_TRUE(t.wait_for("\r\nflood-42\r\n", 120s, start))
      << "output stopped after " << t.output().size() - start << " bytes";
  const size_t stop = t.output().find("\r\nflood-42\r\n", start);
  const auto lines = lines_between(t.output(), start, stop);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    if (lines[static_cast<size_t>(i)] != std::to_string(i + 1)) {
      FAIL() << "line " << i + 1 << " reads " << ::testing::PrintToString(lines[i]);
    }
  }
  // And typing goes on.
  const size_t after = t.output().size();
  t.write("echo typed-$((5*5))\r");
  ASSERT_TRUE(t.wait_for("typed-25", 20s, after)) << t.output().substr(after);
  t.write("exit 0\r");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ClientTerminal, SaysHowAnAttachedSessionEnded) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);

  // Killed from another terminal: one line on a line of its own, and the code.
  const std::string killed = spawn_shell(d);
  PtyProcess t({brenk_path(), "attach", killed.substr(0, 8)}, env);
  // Spelt so that the echo of the command line does not match the output.
  t.write("printf 'no line %s' end\r");
  ASSERT_TRUE(t.wait_for("no line end")) << t.output();
  ASSERT_EQ(run_brenk({"kill", killed.substr(0, 8)}, env).status, 0);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.output();
  const std::string line = "\n[brenk: session " + killed.substr(0, 8) + " ended, exit code " +
                           std::to_string(*status) + "]\r\n";
  EXPECT_NE(t.output().find(line), std::string::npos)
      << ::testing::PrintToString(t.output()) << " status " << *status;

  // An ordinary exit is told the same way.
  PtyProcess e({brenk_path(), "new"}, env);
  e.write("exit 3\r");
  EXPECT_EQ(e.wait_exit(), 3);
  EXPECT_NE(e.output().find("ended, exit code 3]"), std::string::npos) << e.output();

  // The daemon shuts down under an attached client. Shutdown hangs up each
  // terminal first, and a shell ends of that by itself (the client then
  // reports its code, 129); this one ignores the hang-up, so the daemon has
  // to end it.
  const std::string last = spawn_shell(d);
  PtyProcess u({brenk_path(), "attach", last.substr(0, 8)}, env);
  u.write("trap '' HUP; printf 'prompt-%s' $((6*7))\r");
  ASSERT_TRUE(u.wait_for("prompt-42")) << u.output();
  ASSERT_EQ(run_brenk({"shutdown"}, env).status, 0);
  EXPECT_EQ(u.wait_exit(), 255) << u.output();
  // On a line of its own, not glued to the prompt after "prompt-42".
  EXPECT_NE(u.output().find("\n[brenk: the daemon shut down]\r\n"), std::string::npos)
      << ::testing::PrintToString(u.output());
}

TEST(ClientTerminal, ADaemonKilledUnderAClientIsReportedAtOnce) {
  Daemon d(client_daemon_options());
  const std::string uuid = spawn_shell(d);
  PtyProcess t({brenk_path(), "attach", uuid.substr(0, 8)}, client_env_for(d));
  t.write("echo up-$((2+2))\r");
  ASSERT_TRUE(t.wait_for("up-4")) << t.output();
  ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);  // the daemon this test started
  ASSERT_TRUE(d.wait_exit(10s));
  // It says at once that it is reconnecting, then that the session is lost.
  EXPECT_EQ(t.wait_exit(10s), 1) << t.output();
  const size_t trying = t.output().find("reconnecting");
  const size_t lost = t.output().find("session " + uuid.substr(0, 8) + " is lost");
  EXPECT_NE(trying, std::string::npos) << t.output();
  EXPECT_NE(lost, std::string::npos) << t.output();
  EXPECT_LT(trying, lost) << t.output();
}

TEST(ClientTerminal, ReplayedQueriesAreNotAnsweredIntoTheSession) {
  Daemon d(client_daemon_options());
  const EnvList env = client_env_for(d);
  const std::string uuid = spawn_shell(d);
  {
    // The session's output asks the terminal for its cursor position, its
    // attributes, its background colour and a setting; this terminal does
    // not answer.
    PtyProcess first({brenk_path(), "attach", uuid.substr(0, 8)}, env);
    first.write("printf 'Q\\033[6n\\033[c\\033]11;?\\007\\033P$qm\\033\\\\Q-%s\\n' asked\r");
    ASSERT_TRUE(first.wait_for("Q-asked")) << first.output();
    first.write("\x1c");
    ASSERT_EQ(first.wait_exit(), 0);
  }
  // A terminal that answers attaches: the replay asks again, and the
  // answers come back as input at once.
  PtyProcess t({brenk_path(), "attach", uuid.substr(0, 8)}, env);
  ASSERT_TRUE(t.wait_for("Q-asked")) << t.output();
  const size_t mark = t.output().size();
  t.write("\x1b[33;44R\x1b[?62;22c\x1b]11;rgb:1111/2222/3333\x1b\\\x1bP1$r0m\x1b\\");
  t.write("echo typed-$((2+3))\r");
  ASSERT_TRUE(t.wait_for("typed-5", 20s, mark)) << t.output().substr(mark);
  const std::string seen = t.output().substr(mark);
  for (const char* answer : {"33;44R", "62;22c", "rgb:1111", "$r0m"}) {
    EXPECT_EQ(seen.find(answer), std::string::npos) << answer << " in " << seen;
  }
  t.write("exit 0\r");
  EXPECT_EQ(t.wait_exit(), 0);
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
  // Its first line says that its keys go nowhere, before the replay.
  const size_t said =
      viewer.output().find("[brenk: watching session " + id + " read-only; keys are not sent");
  EXPECT_NE(said, std::string::npos) << viewer.output();
  EXPECT_LT(said, viewer.output().find("ready-2")) << viewer.output();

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

TEST(ClientTerminal, ProgramsInASessionKnowItAndANestedBrenkWarns) {
  Daemon d(client_daemon_options());
  const std::string uuid = spawn_shell(d);
  const std::string other = spawn_shell(d);
  // Ids made together share their first digits (they start with the time):
  // the tests name them whole.
  PtyProcess t({brenk_path(), "attach", uuid}, client_env_for(d));
  t.write("echo \"[$BRENK_SESSION]\"\r");
  ASSERT_TRUE(t.wait_for("[" + uuid + "]")) << t.output();

  // A brenk started in the session warns once, on its own line, and goes on.
  const std::string inner = brenk_path();
  const std::string warning =
      "warning: this terminal is already in brenk session " + uuid.substr(0, 8) + "; this nests";
  size_t mark = t.output().size();
  t.write(inner + " new -- 'echo nested-$((3*3))'; echo \"new-ended-$?\"\r");
  ASSERT_TRUE(t.wait_for("new-ended-0", 20s, mark)) << t.output();
  const std::string new_part = t.output().substr(mark);
  EXPECT_NE(new_part.find("brenk new: " + warning), std::string::npos) << new_part;
  EXPECT_EQ(count_of(new_part, warning), 1u) << new_part;
  EXPECT_NE(new_part.find("nested-9"), std::string::npos) << new_part;

  // Attaching to another session from inside: the warning, then the other
  // session, left with the inner brenk's own detach key.
  mark = t.output().size();
  t.write(inner + " attach --detach-key ^a " + other + "\r");
  ASSERT_TRUE(t.wait_for("brenk attach: " + warning, 20s, mark)) << t.output();
  t.write("echo \"inner-[$BRENK_SESSION]\"\r");
  ASSERT_TRUE(t.wait_for("inner-[" + other + "]", 20s, mark)) << t.output();
  mark = t.output().size();
  t.write("\x01");
  ASSERT_TRUE(t.wait_for("detached from session " + other.substr(0, 8), 20s, mark)) << t.output();
  t.write("echo \"back-$((5+5))-[$BRENK_SESSION]\"\r");
  ASSERT_TRUE(t.wait_for("back-10-[" + uuid + "]", 20s, mark)) << t.output();

  // Attaching to the session itself would show its output in itself without
  // end: refused.
  mark = t.output().size();
  t.write(inner + " attach " + uuid + "; echo \"self-ended-$?\"\r");
  ASSERT_TRUE(t.wait_for("self-ended-1", 20s, mark)) << t.output();
  EXPECT_NE(t.output().find(
                "brenk attach: this terminal is session " + uuid.substr(0, 8) + " itself", mark),
            std::string::npos)
      << t.output();

  t.write("exit 0\r");
  EXPECT_EQ(t.wait_exit(), 0) << t.output();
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

// A command whose result cannot be written (a full disk) fails and says so:
// a script must not take a lost session id or listing for success.
TEST(ClientCommands, AResultThatCannotBeWrittenIsAFailure) {
  Daemon d(client_daemon_options());
  const auto env = client_env_for(d);
  const std::vector<std::vector<std::string>> commands = {
      {"new", "--detached"}, {"ls"}, {"ls", "--json"}, {"info"}, {"--version"}, {"--help"}};
  for (const auto& args : commands) {
    std::string line = "brenk";
    for (const auto& a : args) line += " " + a;
    SCOPED_TRACE(line);
    auto r = run_brenk(args, env, "", 120s, "/dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("writing standard output: No space left on device"), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace brenk::testing
