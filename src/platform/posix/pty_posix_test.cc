#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/pty.h"
#include "support/temp_dir.h"

namespace brenk::platform {
namespace {

using namespace std::chrono_literals;

struct Started {
  std::unique_ptr<PseudoTerminal> pty;
  std::unique_ptr<ChildProcess> child;
};

Started start(const Command& cmd, uint16_t cols = 80, uint16_t rows = 24) {
  Started s;
  auto pty = open_pty(cols, rows);
  EXPECT_TRUE(pty) << pty.error();
  if (!pty) return s;
  s.pty = std::move(*pty);
  auto child = s.pty->start(cmd);
  EXPECT_TRUE(child) << child.error();
  if (child) s.child = std::move(*child);
  return s;
}

// Everything the program writes until its output ends. Reads block, so only
// programs that end by themselves are read this way.
std::string read_all(PseudoTerminal& pty) {
  auto reader = pty.clone_reader();
  EXPECT_TRUE(reader);
  std::string out;
  uint8_t buf[4096];
  for (int i = 0; i < 100000; ++i) {
    auto n = (*reader)->read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

TEST(Pty, RunsProgramAndReportsItsOutputAndExitCode) {
  auto s = start(sh("printf 'hello\\n'; exit 3"));
  ASSERT_TRUE(s.child);
  EXPECT_EQ(read_all(*s.pty), "hello\r\n");  // the terminal turns \n into \r\n
  auto st = s.child->wait();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->code, 3);
  // The status is kept: neither a second wait nor a try-wait meets ECHILD.
  auto again = s.child->wait();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->code, 3);
  auto tw = s.child->try_wait();
  ASSERT_TRUE(tw && *tw);
  EXPECT_EQ((*tw)->code, 3);
}

TEST(Pty, SignalledProgramGets128PlusSignal) {
  auto s = start(sh("kill -TERM $$; sleep 5"));
  ASSERT_TRUE(s.child);
  read_all(*s.pty);
  auto st = s.child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 128 + 15);
}

TEST(Pty, KillEndsProgramThatIgnoresTerm) {
  auto s = start(sh("trap '' TERM; echo ready; sleep 30"));
  ASSERT_TRUE(s.child);
  auto tw = s.child->try_wait();
  ASSERT_TRUE(tw);
  EXPECT_FALSE(*tw);  // still running
  ASSERT_TRUE(s.child->kill());
  auto st = s.child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 128 + 9);
  // Killing a reaped program does nothing (its pid may be someone else's).
  EXPECT_TRUE(s.child->kill());
}

TEST(Pty, ExecFailureIsTheSystemText) {
  struct Case {
    const char* name;
    Command cmd;
    std::string want;
  };
  testing::TempDir dir;
  std::string not_exec = (dir.path() / "not-exec").string();
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  Case cases[] = {
      {"missing absolute", Command{"/no/such/program", {}, {}, {}},
       "No such file or directory (os error 2)"},
      {"missing on PATH", Command{"no-such-program-brenk", {}, {}, {}},
       "No such file or directory (os error 2)"},
      {"empty", Command{"", {}, {}, {}}, "No such file or directory (os error 2)"},
      {"not executable", Command{not_exec, {}, {}, {}}, "Permission denied (os error 13)"},
      {"missing cwd", Command{"/bin/sh", {}, {}, std::string("/no/such/dir")},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pty = open_pty(80, 24);
    ASSERT_TRUE(pty);
    auto child = (*pty)->start(c.cmd);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.want);
  }
}

TEST(Pty, ArgumentsEnvironmentAndDirectoryReachTheProgram) {
  testing::TempDir dir;
  // A program found through the PATH of the program's own environment.
  std::string tool = (dir.path() / "brenk-args").string();
  std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                         "printf ' %s %s %s\\n' \"$TERM\" \"$EXTRA\" \"$(pwd)\"\n";
  ::chmod(tool.c_str(), 0700);
  Command cmd{"brenk-args",
              {"two words", "", "-ilc", "x;y"},
              {{"PATH", dir.path().string() + ":/usr/bin:/bin"},
               {"TERM", "xterm-256color"},
               {"EXTRA", "e=1"}},
              dir.path().string()};
  auto s = start(cmd);
  ASSERT_TRUE(s.child);
  EXPECT_EQ(read_all(*s.pty),
            "[two words][][-ilc][x;y] xterm-256color e=1 " + dir.path().string() + "\r\n");
  EXPECT_EQ(s.child->wait()->code, 0);
}

TEST(Pty, ScriptWithoutInterpreterLineRunsInTheShell) {
  testing::TempDir dir;
  std::string script = (dir.path() / "plain").string();
  std::ofstream(script) << "echo plain $1\n";
  ::chmod(script.c_str(), 0700);
  auto s = start(Command{script, {"arg"}, {}, {}});
  ASSERT_TRUE(s.child);
  EXPECT_EQ(read_all(*s.pty), "plain arg\r\n");
}

TEST(Pty, ProgramGetsTheTerminalAsControllingTerminalAndNoOtherDescriptors) {
  // /proc/self/fd of the listing process shows 0-2, the directory being read
  // and nothing the daemon had open.
  auto s = start(sh("test -t 0 && test -t 1 && echo tty; ls /proc/self/fd | tr '\\n' ' '"));
  ASSERT_TRUE(s.child);
  std::string out = read_all(*s.pty);
  EXPECT_EQ(out, "tty\r\n0 1 2 3 ");
}

TEST(Pty, ProgramStartsWithDefaultSignalDispositions) {
  // The daemon ignores SIGPIPE; its programs must not inherit that.
  ::signal(SIGPIPE, SIG_IGN);
  auto s = start(sh("grep -E '^(SigIgn|SigBlk)' /proc/self/status | tr -s '\\t' ' '"));
  ASSERT_TRUE(s.child);
  std::string out = read_all(*s.pty);
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(out, "SigBlk: 0000000000000000\r\nSigIgn: 0000000000000000\r\n");
}

TEST(Pty, ResizeIsSeenByTheProgramAndInputIsTyped) {
  auto s = start(sh("read line; stty size; echo \"got $line\""), 80, 24);
  ASSERT_TRUE(s.child);
  ASSERT_TRUE(s.pty->resize(132, 43));
  auto w = s.pty->take_writer();
  ASSERT_TRUE(w);
  EXPECT_FALSE(s.pty->take_writer());  // taken once
  std::string line = "abc\n";
  ASSERT_TRUE((*w)->write_all({reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
  ASSERT_TRUE((*w)->flush());
  std::string out = read_all(*s.pty);
  // The terminal echoes the typed line first.
  EXPECT_EQ(out, "abc\r\n43 132\r\ngot abc\r\n");
}

TEST(Pty, OutputEndsWhenProgramAndItsChildrenAreGone) {
  // A background child that keeps the terminal open delays the end of output
  // until it exits too.
  auto s = start(sh("trap '' HUP; (sleep 0.3; echo late) & echo early"));
  ASSERT_TRUE(s.child);
  EXPECT_EQ(read_all(*s.pty), "early\r\nlate\r\n");
}

// Whether reader->wait_ready() returns within `limit`. The wait runs on a
// thread of its own that shares the reader, so a wait that never returns
// fails the test instead of hanging it.
bool wait_ready_returns(const std::shared_ptr<PtyReader>& reader,
                        std::chrono::milliseconds limit = 10s) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([reader, done] {
    reader->wait_ready();
    done->set_value();
  }).detach();
  return returned.wait_for(limit) == std::future_status::ready;
}

TEST(Pty, WaitReadyReturnsOnceOutputWaitsAndOnceItHasEnded) {
  // The output pump waits here, holding no buffer, before every burst: it
  // must wake for output and for the end of the output alike, or a session
  // would never end.
  auto s = start(sh("read line; echo \"got $line\""));
  ASSERT_TRUE(s.child);
  auto cloned = s.pty->clone_reader();
  ASSERT_TRUE(cloned);
  std::shared_ptr<PtyReader> reader = std::move(*cloned);
  // The program waits for its line, silent: so does the wait. (A wait that
  // returned here would let the pump block in a read holding its buffer.)
  EXPECT_FALSE(wait_ready_returns(reader, 200ms));
  EXPECT_FALSE(reader->more_ready());

  auto w = s.pty->take_writer();
  ASSERT_TRUE(w);
  std::string line = "abc\n";
  ASSERT_TRUE((*w)->write_all({reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
  ASSERT_TRUE((*w)->flush());

  std::string out;
  uint8_t buf[4096];
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ASSERT_TRUE(wait_ready_returns(reader)) << "after \"" << out << "\"";
    auto n = reader->read(buf);
    ASSERT_TRUE(n) << n.error();
    ended = *n == 0;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(out, "abc\r\ngot abc\r\n");
}

TEST(Pty, ProgramStartsWithTheDescriptorLimitItIsGiven) {
  Command cmd = sh("ulimit -n");
  cmd.descriptor_limit = 321;
  auto s = start(cmd);
  ASSERT_TRUE(s.child);
  EXPECT_EQ(read_all(*s.pty), "321\r\n");
}

std::atomic<int> hang_ups_here{0};

TEST(Pty, HangUpReachesTheForegroundJobAndTheProgramButNeverTheCaller) {
  struct Case {
    const char* name;
    bool via_terminal;  // the foreground group, else the program itself
  };
  for (const Case c : {Case{"foreground group", true}, Case{"program", false}}) {
    SCOPED_TRACE(c.name);
    // A shell that ends with its own code when its terminal goes away; the
    // foreground `sleep` gets the hang-up as well when the group is signalled.
    auto s = start(sh("trap 'echo hung-up; exit 5' HUP; echo ready; while :; do sleep 0.1; done"));
    ASSERT_TRUE(s.child);
    auto reader = s.pty->clone_reader();
    ASSERT_TRUE(reader);
    std::string out;
    uint8_t buf[256];
    for (int i = 0; i < 1000 && out.find("ready") == std::string::npos; ++i) {
      auto n = (*reader)->read(buf);
      if (!n || *n == 0) break;
      out.append(reinterpret_cast<char*>(buf), *n);
    }
    ASSERT_NE(out.find("ready"), std::string::npos);
    ASSERT_TRUE(c.via_terminal ? s.pty->hang_up_foreground() : s.child->hang_up());
    out += read_all(*s.pty);
    EXPECT_NE(out.find("hung-up"), std::string::npos) << out;
    auto st = s.child->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 5);

    // With the program gone the terminal has no foreground group: nothing is
    // sent, and above all not to the caller's own group ("group 0").
    struct sigaction count {
    }, old{};
    count.sa_handler = [](int) { ++hang_ups_here; };
    ::sigaction(SIGHUP, &count, &old);
    EXPECT_TRUE(s.pty->hang_up_foreground());
    EXPECT_TRUE(s.child->hang_up());  // reaped: left alone
    ::sigaction(SIGHUP, &old, nullptr);
    EXPECT_EQ(hang_ups_here.load(), 0);
  }
}

}  // namespace
}  // namespace brenk::platform
