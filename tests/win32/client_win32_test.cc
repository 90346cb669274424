// brenk.exe end to end: the real client run as a child with its standard
// handles redirected to files, against the real brenkd.exe on the user's
// pipe. What needs a real console (raw keys, window size events, the detach
// key) cannot be driven from here; docs/windows.md lists how to check it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/win32/pipe_daemon.h"

namespace brenk::testing::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that text-mode handling anywhere on the way would change: every
// byte value, CR LF and lone CR and LF, Ctrl-Z (the old end-of-file mark),
// NUL, spread over several pipe buffers.
std::string awkward_bytes(size_t size) {
  std::string s;
  s.reserve(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  s += "\r\n\r\r\n\n\x1a\x1a\0tail"s;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

// A profile of its own for a daemon that brenk.exe starts, and that daemon
// stopped by its pid at the end (Shutdown first, then ended by force).
class ProfileForStartedDaemon {
 public:
  ProfileForStartedDaemon() {
    home_ = tmp_.path() / "home";
    fs::create_directories(home_);
    fs::create_directories(tmp_.path() / "tmp");
    env_ = {{"USERPROFILE", home_.string()}, {"HOME", home_.string()},
            {"TEMP", (tmp_.path() / "tmp").string()}, {"TMP", (tmp_.path() / "tmp").string()},
            {"BRENK_HEARTBEAT", "0"}};
  }
  ~ProfileForStartedDaemon() { stop(); }
  ProfileForStartedDaemon(const ProfileForStartedDaemon&) = delete;
  ProfileForStartedDaemon& operator=(const ProfileForStartedDaemon&) = delete;

  const fs::path& home() const { return home_; }
  const fs::path& root() const { return tmp_.path(); }
  const EnvList& env() const { return env_; }

  // Remembers the daemon to stop; the pid comes from its HelloOk.
  void started(DWORD pid) { pid_ = pid; }

  // True when the daemon's process has ended (or never was).
  bool stop() {
    if (pid_ == 0) return true;
    HANDLE p = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid_);
    pid_ = 0;
    if (p == nullptr) return true;  // gone already
    if (auto c = PipeClient::try_connect(user_pipe_name(), 2s)) {
      c->hello();
      c->send_json(10, {{"id", 2}, {"op", "shutdown"}});
    }
    bool ended = ::WaitForSingleObject(p, 5000) == WAIT_OBJECT_0;
    if (!ended) {
      ::TerminateProcess(p, 99);
      ::WaitForSingleObject(p, 5000);
    }
    ::CloseHandle(p);
    return ended;
  }

 private:
  TempDir tmp_;
  fs::path home_;
  EnvList env_;
  DWORD pid_ = 0;
};

TEST(WindowsClient, ListsSessionsAndDescribesTheDaemonItTalksTo) {
  PipeDaemon d;
  const ExeRun ls = run_brenk({"ls"}, d.env());
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, "");
  EXPECT_EQ(ls.err, "no sessions\n");

  const ExeRun json = run_brenk({"ls", "--json"}, d.env());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false), nlohmann::json::array()) << json.out;

  const ExeRun info = run_brenk({"info"}, d.env());
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind("daemon:         brenkd 0.1.14 (pid " + std::to_string(d.pid()) +
                               ")\n",
                           0),
            0u)
      << info.out;
  EXPECT_NE(info.out.find("\nsessions:       0\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("(windows)"), std::string::npos) << info.out;

  const ExeRun hello = run_brenk({"info", "--json"}, d.env());
  ASSERT_EQ(hello.status, 0) << hello.err;
  const auto body = nlohmann::json::parse(hello.out, nullptr, false);
  ASSERT_TRUE(body.is_object()) << hello.out;
  EXPECT_EQ(body["daemonPid"], d.pid());
  EXPECT_EQ(body["system"]["platform"], "windows");
}

TEST(WindowsClient, PushPullAndCatCarryEveryByteUnchanged) {
  PipeDaemon d;
  TempDir local;
  const std::string data = awkward_bytes(3 * 1024 * 1024 + 17);
  const fs::path src = local.path() / "src.bin";
  write_bytes(src, data);

  const ExeRun push = run_brenk({"push", src.string(), "copy.bin"}, d.env());
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(push.err, "") << "no progress bar when standard error is not a console";
  EXPECT_TRUE(read_bytes(d.home() / "copy.bin") == data) << "the daemon's copy differs";

  const fs::path back = local.path() / "back.bin";
  const ExeRun pull = run_brenk({"pull", "copy.bin", back.string()}, d.env());
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(pull.err, "");
  EXPECT_TRUE(read_bytes(back) == data) << "the pulled copy differs";
  EXPECT_FALSE(fs::exists(local.path() / "back.bin.brenk-part"));

  // Text to standard output through a file: no line-end or code-page change.
  const std::string text = "line one\r\nzwei \xc3\xbc\xc3\x9f\nthree \xe2\x82\xac\r\n";
  write_bytes(d.home() / "notes.txt", text);
  const ExeRun cat = run_brenk({"cat", "notes.txt"}, d.env());
  ASSERT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, text);
}

// Every way a command can fail tells why on standard error, with the exit
// status a script can test; none needs or starts a daemon.
TEST(WindowsClient, FailuresAreToldWithTheirExitStatus) {
  ProfileForStartedDaemon profile;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_starts;
  };
  const std::string unreachable = "cannot reach the daemon at \\\\.\\pipe\\brenk-";
  const Case cases[] = {
      {"unknown command", {"bogus"}, 2, "brenk: unknown command \"bogus\"\nusage: brenk "},
      {"unknown option", {"ls", "--bogus"}, 2, "brenk: "},
      {"--no-start with no daemon", {"--no-start", "ls"}, 1, "brenk ls: " + unreachable},
      {"shutdown with no daemon", {"shutdown"}, 0, "brenk shutdown: no daemon is running\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExeRun r = run_brenk(c.args, profile.env());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Nothing was started by any of them.
  EXPECT_FALSE(fs::exists(profile.home() / ".brenk"));
}

TEST(WindowsClient, ADaemonErrorIsToldWithTheCommand) {
  PipeDaemon d;
  const ExeRun r = run_brenk({"stat", "no-such-file"}, d.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("brenk stat: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(WindowsClient, ShutdownEndsTheDaemon) {
  PipeDaemon d;
  const ExeRun r = run_brenk({"shutdown"}, d.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(d.wait_exit(10s).has_value()) << "brenkd.exe still runs after brenk shutdown";
}

// The lines of a console's output as a person reads them. A console draws
// the next line either after a line feed or after moving the cursor to the
// start of another row (CSI row;col H), depending on how its screen was
// redrawn, so both end a line.
std::vector<std::string> visible_lines(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      size_t j = i + 2;
      while (j < raw.size() && ((raw[j] >= '0' && raw[j] <= '9') || raw[j] == ';')) ++j;
      if (j < raw.size() && (raw[j] == 'H' || raw[j] == 'f')) {
        out += '\n';
        i = j;
        continue;
      }
    }
    out += raw[i];
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Bounded: every turn moves past one line end, or takes the last line.
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(visible_text(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The console output of a run seen to fail the check below: the command's
// output came after a cursor move, not after a line feed.
TEST(WindowsClient, AMoveToAnotherRowEndsAVisibleLine) {
  const std::string out =
      "\x1b[2J\x1b[m\x1b[HMicrosoft Windows 10.0.18362\r\n\x1b[?25lZ:\\tests>\x1b[?25h"
      "\x1b[?25lcmd.exe /c set /a 6*7 & call exit /b %^errorlevel%\x1b[5;1H\x1b[?25h"
      "\x1b[?25l42\x1b[?25h";
  const auto lines = visible_lines(out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "42"), lines.end()) << out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Microsoft Windows 10.0.18362"), lines.end());
}

// Without a console on standard input, `brenk new -- COMMAND` runs the
// command to its end and gives back its output and exit code: the
// attachment's wait on the pipe's event, without console input. On Windows
// the command is typed at cmd.exe's prompt (whatever the daemon's own shell
// is), so the output also holds cmd.exe's banner and the typed line; the
// command's own output is a line of its own, unlike the typed text.
TEST(WindowsClient, RunsACommandWithoutAConsoleAndGivesBackItsOutputAndExitCode) {
  PipeDaemon d;
  struct Case {
    const char* name;
    std::vector<std::string> command;
    int status;
    std::string line;  // a line of the output (none when empty)
  };
  const Case cases[] = {
      {"output", {"cmd.exe", "/c", "echo", "brenk-was-here"}, 0, "brenk-was-here"},
      // The typed text is "set /a 6*7": only the command prints 42.
      {"computed", {"cmd.exe", "/c", "set", "/a", "6*7"}, 0, "42"},
      // Quoted, cmd.exe keeps & as text; unquoted it would run "b".
      {"a word with cmd.exe's syntax", {"cmd.exe", "/c", "echo", "a & b"}, 0, "\"a & b\""},
      // One word is cmd.exe's text as it stands; echo leaves the status.
      {"one word", {"cmd.exe /c exit 4 || echo failed"}, 4, "failed"},
      {"exit code", {"cmd.exe", "/c", "exit", "3"}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"new", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const ExeRun r = run_brenk(args, d.env());
    if (r.err.find("terminal sessions are not available in this build") != std::string::npos) {
      // The client's side still ran: the daemon's refusal came back through
      // the attachment and ended it with status 1.
      EXPECT_EQ(r.status, 1) << r.err;
      GTEST_SKIP() << "this brenkd.exe has no terminal sessions yet: " << r.err;
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.line.empty()) {
      const auto lines = visible_lines(r.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
    }
  }
}

// With no daemon serving, a command starts brenkd.exe from beside brenk.exe,
// in the background, and is served by it; the next command finds it.
TEST(WindowsClient, StartsTheDaemonWhenNoneAnswers) {
  ProfileForStartedDaemon profile;
  const ExeRun first = run_brenk({"info", "--json"}, profile.env());
  ASSERT_EQ(first.status, 0) << first.err;
  const auto hello = nlohmann::json::parse(first.out, nullptr, false);
  ASSERT_TRUE(hello.is_object()) << first.out;
  const DWORD pid = hello["daemonPid"].get<DWORD>();
  profile.started(pid);
  // brenk.exe ended while its daemon goes on, serving the profile it was
  // started with.
  EXPECT_TRUE(fs::is_directory(profile.home() / ".brenk"));
  const ExeRun second = run_brenk({"info", "--json"}, profile.env());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(nlohmann::json::parse(second.out, nullptr, false)["daemonPid"], pid);
  EXPECT_TRUE(profile.stop()) << "the started daemon did not end on Shutdown";
}

// brenkd.exe is looked for beside brenk.exe, then on PATH; when neither has
// it, or it cannot serve, brenk says so.
TEST(WindowsClient, FindsTheDaemonBesideItselfOrOnPathAndTellsWhyItCannotStartOne) {
  ProfileForStartedDaemon profile;
  const fs::path alone = profile.root() / "alone";
  fs::create_directories(alone);
  const std::wstring lone_brenk = (alone / "brenk.exe").wstring();
  ASSERT_TRUE(::CopyFileW(brenk_exe().c_str(), lone_brenk.c_str(), FALSE));
  std::wstring build_dir = brenk_exe();
  build_dir.resize(build_dir.find_last_of(L'\\'));

  {
    SCOPED_TRACE("nowhere");
    EnvList env = profile.env();
    env.emplace_back("PATH", "C:\\windows\\system32;C:\\windows");
    const ExeRun r = run_exe(lone_brenk, {"ls"}, env, 60s, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenk ls: cannot find brenkd.exe next to brenk.exe (" + alone.string() +
                         ") or on PATH\n");
    EXPECT_FALSE(fs::exists(profile.home() / ".brenk"));
  }
  {
    SCOPED_TRACE("a daemon that cannot serve: its own words are passed on");
    // A configuration the daemon refuses to serve with.
    fs::create_directories(profile.home() / ".brenk");
    write_bytes(profile.home() / ".brenk" / "brenkd.json", "{not json");
    const ExeRun r = run_brenk({"ls"}, profile.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("brenk ls: started ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" but no daemon answers on \\\\.\\pipe\\brenk-"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; brenkd said: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brenkd.json"), std::string::npos) << r.err;
    fs::remove_all(profile.home() / ".brenk");
  }
  {
    SCOPED_TRACE("on PATH");
    EnvList env = profile.env();
    env.emplace_back("PATH", std::string("relative-dir;;") + fs::path(build_dir).string() +
                                 ";C:\\windows\\system32;C:\\windows");
    const ExeRun r = run_exe(lone_brenk, {"info", "--json"}, env, 60s, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto hello = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(hello.is_object()) << r.out;
    profile.started(hello["daemonPid"].get<DWORD>());
    EXPECT_TRUE(profile.stop());
  }
}

}  // namespace
}  // namespace brenk::testing::win32
