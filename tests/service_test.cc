// brenkd as a systemd user service: the unit files, the service command
// against a stand-in systemctl, and a daemon serving the listening socket a
// service manager passes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/service_cmd.h"
#include "support/daemon.h"
#include "support/posix/file_mode.h"
#include "support/systemctl_standin.h"
#include "support/temp_dir.h"

extern char** environ;

namespace brenk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvList;
using testing::mode_of;
using testing::RunResult;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fallback is for an unset variable only; one that is set but empty is returned as it is.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// ---- the unit files --------------------------------------------------------

TEST(ServiceUnits, NameTheExecutableQuotedForSystemd) {
  // In the second case `100%` becomes `100%%`, because a percent sign starts a specifier in a unit
  // file. Each double quote gets a backslash and the backslash is doubled, while the space and
  // `$HOME` stay unchanged inside the quotes.
  struct Case {
    std::string path;
    std::string exec_start;
  } cases[] = {
      {"/usr/bin/brenkd", "ExecStart=\"/usr/bin/brenkd\" --no-relay\n"},
      {"/home/a b/100%/$HOME/\"q\"\\/brenkd",
       "ExecStart=\"/home/a b/100%%/$HOME/\\\"q\\\"\\\\/brenkd\" --no-relay\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = cli::service_unit_text(c.path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(c.exec_start), std::string::npos) << *text;
    EXPECT_NE(text->find("Restart=on-failure\n"), std::string::npos);
    // Works as a check for unreplaced placeholders only because neither test path contains an @
    // itself.
    EXPECT_EQ(text->find("@"), std::string::npos) << "a placeholder was left: " << *text;
  }
  EXPECT_EQ(cli::service_unit_text("brenkd").error(),
            "brenkd: the service needs an absolute path to the executable");
  // A raw newline would end the ExecStart line and turn the rest of the path into a line of its
  // own, so the path is rejected. The message shows the newline escaped and stays on one line.
  EXPECT_EQ(cli::service_unit_text("/tmp/a\nb").error(),
            "\"/tmp/a\\nb\": a path with control characters cannot be named in a unit file");

  // The text takes no path: systemd expands %h to the user's home directory, so the same unit
  // serves every user.
  const std::string_view socket = cli::socket_unit_text();
  for (const char* line : {"ListenStream=%h/.brenk/daemon.sock\n", "SocketMode=0600\n",
                           "DirectoryMode=0700\n", "WantedBy=sockets.target\n"}) {
    EXPECT_NE(socket.find(line), std::string_view::npos) << line;
  }
}

// systemd's own reading of both units, with an executable whose path needs
// every kind of quoting.
TEST(ServiceUnits, PassSystemdAnalyzeVerify) {
  const char* candidates[] = {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"};
  std::string analyze;
  for (const char* c : candidates) {
    if (::access(c, X_OK) == 0) analyze = c;
  }
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed: the units were not verified";

  testing::TempDir tmp;
  const fs::path bin = tmp.path() / "odd dir %i $x";
  fs::create_directories(bin);
  // Verify also checks that the ExecStart program exists and is executable, so a real binary has
  // to be at the quoted path.
  fs::copy_file(testing::brenkd_path(), bin / "brenkd");
  const fs::path units = tmp.path() / "units";
  fs::create_directories(units);
  auto service = cli::service_unit_text(bin / "brenkd");
  ASSERT_TRUE(service) << service.error();
  // The temporary stream is closed at the end of the statement, so the whole unit is on disk
  // before verify reads it.
  std::ofstream(units / "brenkd.service") << *service;
  std::ofstream(units / "brenkd.socket") << cli::socket_unit_text();

  // A user manager's check needs a runtime directory, not a running manager.
  const fs::path runtime = tmp.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // popen captures standard output only, so `2>&1` brings in the complaints written to standard
  // error. The paths stand in single quotes, which holds as long as the temporary directory's name
  // contains none.
  const std::string cmd = "cd '" + units.string() + "' && XDG_RUNTIME_DIR='" + runtime.string() +
                          "' '" + analyze +
                          "' --user verify --man=no ./brenkd.socket ./brenkd.service 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(status, 0) << out;
  // verify reports problems as text even where its status stays 0.
  for (const char* bad : {"nknown", "nvalid", "not executable", "rror", "arning"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << out;
  }
}

// ---- the service command -----------------------------------------------------

class ServiceCommand : public ::testing::Test {
 protected:
  // tmp_ is a member and so is built before this body runs; bin() and log() already have their
  // directory.
  ServiceCommand() { testing::write_systemctl_standin(bin(), log()); }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path log() const { return tmp_.path() / "systemctl.log"; }
  fs::path unit_dir() const { return home() / ".config" / "systemd" / "user"; }
  fs::path copied() const { return home() / ".local" / "bin" / "brenkd"; }

  RunResult run(const std::vector<std::string>& args, std::string path = "") const {
    if (path.empty()) path = bin().string() + ":" + env_or("PATH", "/usr/bin:/bin");
    EnvList env = {{"HOME", home().string()},
                   {"USERPROFILE", home().string()},
                   {"TMPDIR", tmp_.path().string()},
                   {"BRENK_HEARTBEAT", "0"},
                   {"BRENK_API_URL", "http://127.0.0.1:9"},
                   {"PATH", path}};
    return testing::run_brenkd(args, env, "", {"XDG_CONFIG_HOME", "BRENK_SOCKET", "SPDLOG_LEVEL"});
  }

  // The calls the stand-in saw since the last look.
  std::vector<std::string> calls() {
    // Reading also deletes the log, so a second call in a row returns an empty list. Call it to
    // discard entries before the step whose commands are to be compared.
    std::vector<std::string> out;
    std::istringstream in(read_file(log()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(log());
    return out;
  }

  void touch(const std::string& name) const { std::ofstream(bin() / name) << ""; }

  // Nothing of an install is on disk.
  void expect_nothing_written() const {
    // Only the files are looked for; directories that were created but left empty do not count as
    // an install.
    EXPECT_FALSE(fs::exists(unit_dir() / "brenkd.service"));
    EXPECT_FALSE(fs::exists(unit_dir() / "brenkd.socket"));
    EXPECT_FALSE(fs::exists(copied()));
  }

  testing::TempDir tmp_;
};

TEST_F(ServiceCommand, InstallCopiesWritesReloadsAndEnablesTheSocket) {
  RunResult r = run({"service", "install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brenkd service: installed the executable at " + copied().string() + "\n" +
                       "brenkd service: wrote brenkd.socket and brenkd.service in " +
                       unit_dir().string() + "\n" +
                       "brenkd service: brenkd.socket is enabled and listening; the daemon starts "
                       "on the first connection and with every login\n");
  // The order matters: the version query shows that a user manager answers before anything is
  // written, and the reload makes systemd read the new units before one of them is enabled.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"--user show --property=Version", "--user daemon-reload",
                                      "--user enable --now brenkd.socket"}));
  EXPECT_EQ(read_file(copied()), read_file(testing::brenkd_path()));
  EXPECT_EQ(mode_of(copied()), 0755u);
  // The unit must name the copy under the home directory, not the binary that performed the
  // install.
  EXPECT_EQ(read_file(unit_dir() / "brenkd.service"), *cli::service_unit_text(copied()));
  EXPECT_NE(read_file(unit_dir() / "brenkd.service")
                .find("ExecStart=\"" + copied().string() + "\" --no-relay\n"),
            std::string::npos);
  EXPECT_EQ(read_file(unit_dir() / "brenkd.socket"), cli::socket_unit_text());
  EXPECT_EQ(mode_of(unit_dir() / "brenkd.service"), 0644u);
  // No temporary file is left beside what was installed.
  for (const auto& dir : {unit_dir(), copied().parent_path()}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
    }
  }

  // The copy runs: the service's executable answers.
  FILE* p = ::popen(("'" + copied().string() + "' --version").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  // fgets keeps the newline, which is why the expected text ends in one. That text holds the
  // version number, so it has to change together with brenkd's version.
  EXPECT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_STREQ(line, "brenkd 0.1.14\n");

  // Installing again, this time from the copy itself and without starting.
  r = run({"service", "install", "--no-start", "--no-copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "brenkd service: wrote brenkd.socket and brenkd.service in " +
                       unit_dir().string() + "\n" +
                       "brenkd service: not started (--no-start); start it with `systemctl "
                       "--user enable --now brenkd.socket`\n");
  // With --no-start the enable call is gone, but the reload remains because the units were
  // rewritten.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"--user show --property=Version", "--user daemon-reload"}));
  // With --no-copy the unit names the binary that run() started, in place of the copy from the
  // first install.
  EXPECT_NE(
      read_file(unit_dir() / "brenkd.service")
          .find("ExecStart=\"" + fs::path(testing::brenkd_path()).string() + "\" --no-relay\n"),
      std::string::npos);
}

TEST_F(ServiceCommand, StatusRestartAndUninstall) {
  // Before any install, status and uninstall succeed and only restart fails: there is nothing to
  // restart, whereas an uninstall that finds nothing has already reached its goal.
  RunResult r = run({"service", "status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "brenkd.socket   not installed\n"
            "brenkd.service  not installed\n");
  r = run({"service", "restart"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brenkd service: not installed; run `brenkd service install` first\n");
  r = run({"service", "uninstall"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "brenkd service: not installed (no brenkd.service in " + unit_dir().string() + ")\n");
  calls();

  // With --no-copy no executable is put under the home directory, so expect_nothing_written() at
  // the end of this test really speaks for the removal of the two units.
  ASSERT_EQ(run({"service", "install", "--no-copy"}).status, 0);
  calls();
  r = run({"service", "status", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "brenkd.socket   installed (" + (unit_dir() / "brenkd.socket").string() +
                       "), enabled, active (listening)\n" + "brenkd.service  installed (" +
                       (unit_dir() / "brenkd.service").string() + "), enabled, active (running)\n");
  calls();

  r = run({"service", "restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "brenkd service: restarted (the sessions of the previous daemon have ended)\n");
  const auto restart_calls = calls();
  // back() on an empty vector is undefined, so the list is checked first. Only the last command is
  // compared; whatever queries come before the restart are left open.
  ASSERT_FALSE(restart_calls.empty());
  EXPECT_EQ(restart_calls.back(), "--user restart brenkd.service");

  // `rm` is accepted as another name for uninstall.
  r = run({"service", "rm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "brenkd service: stopped, disabled and removed brenkd.socket and "
            "brenkd.service from " +
                unit_dir().string() + "\n");
  // Both units are disabled in one call, since a socket left listening could start the service
  // again on the next connection. The reload comes last, so that the manager drops the removed
  // units.
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user show --property=Version",
                                               "--user disable --now brenkd.socket brenkd.service",
                                               "--user daemon-reload"}));
  expect_nothing_written();
}

TEST_F(ServiceCommand, WithoutAUserManagerNothingIsWritten) {
  const std::string instead =
      "; run `brenkd --no-relay` yourself instead (or let `brenk` start it when it needs one)\n";
  touch("no-manager");
  // Even status fails here, although it returns 0 for a service that is merely not installed:
  // without a manager it has no one to ask.
  for (const auto& args : std::vector<std::vector<std::string>>{{"service", "install"},
                                                                {"service", "status"},
                                                                {"service", "restart"},
                                                                {"service", "uninstall"}}) {
    SCOPED_TRACE(args[1]);
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brenkd service: no systemd user manager is running for this user (Failed to "
              "connect to bus: No medium found)" +
                  instead);
    expect_nothing_written();
  }

  // No systemctl at all: PATH holds only a directory without it.
  const fs::path empty = tmp_.path() / "empty";
  fs::create_directories(empty);
  RunResult r = run({"service", "install"}, empty.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brenkd service: systemctl was not found (this system does not run systemd)" + instead);
  expect_nothing_written();
}

TEST_F(ServiceCommand, AFailedSystemctlStepIsReportedWithItsCommand) {
  // Enabling is the last call of an install, so when it is refused the units have been written and
  // the reload is done.
  touch("fail-enable");
  RunResult r = run({"service", "install", "--no-copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brenkd service: `systemctl --user enable --now brenkd.socket` failed: Failed to "
            "enable: stand-in refused\n");
  // The units are whole (written by rename), ready for the command to be retried.
  EXPECT_EQ(read_file(unit_dir() / "brenkd.socket"), cli::socket_unit_text());
}

TEST_F(ServiceCommand, InitInstallsTheServiceAndSaysSo) {
  RunResult r = run({"--init"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string err = r.err;
  // Only the end is compared, because --init may print other lines before the one about the
  // service.
  EXPECT_TRUE(err.ends_with(
      "brenkd --init: service installed (" + copied().string() +
      "): brenkd.socket is enabled and listening; the daemon starts on the first connection\n"))
      << err;
  EXPECT_TRUE(fs::exists(copied()));
  EXPECT_TRUE(fs::exists(unit_dir() / "brenkd.socket"));

  touch("no-manager");
  r = run({"--init", "--force", "--no-copy"});
  // The missing manager that makes `service install` return 1 leaves --init successful: there the
  // service is optional and the reason is only reported.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with(
      "brenkd --init: service not installed: no systemd user manager is running for this user "
      "(Failed to connect to bus: No medium found); run `brenkd --no-relay` yourself instead (or "
      "let `brenk` start it when it needs one)\n"))
      << r.err;
}

// ---- socket activation ---------------------------------------------------------

// A listening Unix socket at `path` (the service manager's part).
int listen_at(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf ends the text with a null but cuts a path that does not fit sun_path (108 bytes on
  // Linux), so the temporary directory's path has to be short.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // If socket() failed, bind() fails on the invalid descriptor too, so this one branch covers all
  // three calls.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// brenkd started the way systemd starts a socket-activated service: `fd` as
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the daemon's own pid (a
// shell sets it to its pid, then execs brenkd, which keeps that pid).
class Activated {
 public:
  // A negative fd passes no descriptor; the caller can then let the shell open some through
  // redirect, which is pasted into the script as shell text.
  Activated(const fs::path& home, int fd, std::string listen_fds = "1", std::string redirect = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      // HOME and USERPROFILE would lead to the real user's state and BRENK_SOCKET to another
      // socket. Any LISTEN_ variable goes as well, in case the tests themselves run under a
      // service manager.
      if (kv.starts_with("HOME=") || kv.starts_with("USERPROFILE=") ||
          kv.starts_with("BRENK_SOCKET=") || kv.starts_with("LISTEN_")) {
        continue;
      }
      env.emplace_back(kv);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("BRENK_HEARTBEAT=0");
    env.push_back("BRENK_API_URL=http://127.0.0.1:9");
    // The argument after the script becomes the shell's $0, so the path of brenkd never passes
    // through the script text and needs no escaping there.
    std::vector<std::string> args{
        "/bin/sh", "-c",
        "LISTEN_PID=$$ LISTEN_FDS=" + listen_fds + " exec \"$0\" --no-relay " + redirect,
        testing::brenkd_path()};
    // These arrays point into the strings of args and env and end with a null pointer, as
    // posix_spawn requires. Neither vector may change between here and the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The file lies beside home, so daemons with the same home share it, and starting another one
    // empties it.
    err_path_ = home.parent_path() / "daemon.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 leaves the copy without close-on-exec, so descriptor 3 survives both the start of the
    // shell and its exec of brenkd.
    if (fd >= 0) posix_spawn_file_actions_adddup2(&fa, fd, 3);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Activated() {
    // Once wait_exit() has reaped the child, its pid may belong to another process and must not be
    // signalled. The test for a positive pid matters as well: kill(-1) would reach every process
    // this user may signal.
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string err() const { return read_file(err_path_); }

  // Polls every 10 ms without blocking. A child ended by a signal is reported as 128 plus the
  // signal number, so SIGKILL gives 137. On timeout the child keeps running and is left to the
  // destructor. Once a status was returned the child is gone, so a further call would only run
  // into its timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  fs::path err_path_;
  // Holds a value only after the child has been reaped, which is what the destructor checks.
  std::optional<int> exit_status_;
};

TEST(SocketActivation, ServesTheSocketItIsGivenAndKeepsItFromItsPrograms) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  // Somewhere the daemon would never bind by itself.
  const fs::path given = tmp.path() / "given.sock";
  const int fd = listen_at(given);
  ASSERT_GE(fd, 0);
  Activated daemon(home, fd);
  ::close(fd);

  // The socket was listening before the daemon started, so the kernel queues this connection until
  // the daemon accepts it, and no wait for startup is needed.
  auto client = testing::Client::connect(given);
  auto hello = client.hello();
  // Equal pids also confirm that the shell was replaced by brenkd and did not start it as a child.
  EXPECT_EQ(hello["daemonPid"], daemon.pid()) << daemon.err();
  // It did not bind a socket of its own.
  EXPECT_FALSE(fs::exists(home / ".brenk" / "daemon.sock"));
  // The socket is close-on-exec in the daemon, so no session's program holds it.
  const std::string fdinfo = read_file("/proc/" + std::to_string(daemon.pid()) + "/fdinfo/3");
  const size_t at = fdinfo.find("flags:");
  ASSERT_NE(at, std::string::npos) << fdinfo;
  // The kernel prints the flags in octal, hence base 8. The offset 6 skips "flags:", and strtoul
  // skips the blank after it. On x86 Linux a read-write descriptor with close-on-exec shows
  // 02000002, of which the mask leaves 02000000.
  const unsigned long flags = std::strtoul(fdinfo.c_str() + at + 6, nullptr, 8);
  EXPECT_NE(flags & O_CLOEXEC, 0u) << fdinfo;

  // Shutdown ends it with status 0, which a socket unit takes as "start it
  // again on the next connection".
  client.send_json(10, {{"id", 2}, {"op", "shutdown"}});
  EXPECT_EQ(daemon.wait_exit(10s), std::optional<int>(0)) << daemon.err();
}

TEST(SocketActivation, RefusesWhatIsNotOneListeningUnixSocket) {
  // In both cases the shell opens /dev/null itself. The second one expects the error about the
  // count, so the number of sockets is judged before what they are.
  struct Case {
    const char* name;
    std::string listen_fds;
    std::string redirect;
    std::string error;
  } cases[] = {
      {"a file as fd 3", "1", "3</dev/null",
       "brenkd: socket activation: descriptor 3 from the service manager is not a listening Unix "
       "stream socket\n"},
      {"two descriptors", "2", "3</dev/null 4</dev/null",
       "brenkd: socket activation: the service manager passed 2 sockets; brenkd listens on "
       "exactly one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    Activated daemon(home, -1, c.listen_fds, c.redirect);
    // Waiting for the exit first makes sure that the error text is complete when it is compared.
    ASSERT_TRUE(daemon.wait_exit(10s).has_value());
    EXPECT_EQ(daemon.err(), c.error);
  }
}

TEST(SocketActivation, ASecondDaemonGivenASocketSaysSoAndFails) {
  // Another daemon of the user serves already (started by hand, say). A
  // socket-activated one that left quietly with 0 would be started again by
  // the service manager at every connection; it fails and says why instead.
  testing::TempDir tmp;
  // Both daemons get this same home but different sockets, so it is the shared home, not a socket
  // address, through which the second can notice the first.
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  const int first_fd = listen_at(tmp.path() / "first.sock");
  ASSERT_GE(first_fd, 0);
  Activated first(home, first_fd);
  ::close(first_fd);
  auto client = testing::Client::connect(tmp.path() / "first.sock");
  // Connecting proves little, since the kernel accepts it for a socket that merely listens. The
  // answer to hello shows that the first daemon is serving before the second one starts.
  ASSERT_EQ(client.hello()["daemonPid"], first.pid()) << first.err();

  const int second_fd = listen_at(tmp.path() / "second.sock");
  ASSERT_GE(second_fd, 0);
  Activated second(home, second_fd);
  ::close(second_fd);
  EXPECT_EQ(second.wait_exit(10s), std::optional<int>(1)) << second.err();
  EXPECT_EQ(second.err(),
            "brenkd: another brenkd of this user is already serving; the socket passed by the "
            "service manager is left to it (stop that daemon, or stop brenkd.socket)\n");
}

TEST(SocketActivation, VariablesMeantForAnotherProcessAreIgnored) {
  // A child of a socket-activated process inherits the variables; with
  // another pid in LISTEN_PID they are not its own, and it binds its socket.
  testing::Daemon::Options opts;
  // The daemon is started by this test and so cannot be process 1. No descriptor is passed either,
  // so a daemon that believed LISTEN_FDS would find no socket to serve.
  opts.env = {{"LISTEN_PID", "1"}, {"LISTEN_FDS", "1"}};
  testing::Daemon d(opts);
  ASSERT_TRUE(fs::exists(d.socket_path()));
  auto c = d.connect();
  EXPECT_EQ(c.hello()["daemonPid"], d.pid());
}

}  // namespace
}  // namespace brenk
