// Pseudo-terminals on Linux: a master opened close-on-exec, a child that
// becomes a session leader with the slave as its controlling terminal, and an
// exec-failure report through a close-on-exec pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/os_error.h"
#include "platform/pty.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace brenk::platform {
namespace {

using Fd = UniqueFd;

Result<Fd> dup_cloexec(int fd) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return fail(last_os_error());
  return Fd(d);
}

class PosixReader final : public PtyReader {
 public:
  explicit PosixReader(Fd fd) : fd_(std::move(fd)) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // The master reports EIO once no descriptor of the slave is left open:
      // that is the end of the output, not a failure.
      if (errno == EIO) return size_t{0};
      return fail(last_os_error());
    }
  }

  void wait_ready() override {
    // Errors are left to the read that follows, which reports them.
    struct pollfd p {};
    p.fd = fd_.get();
    p.events = POLLIN;
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }

  bool more_ready() override {
    int n = 0;
    return ::ioctl(fd_.get(), FIONREAD, &n) == 0 && n > 0;
  }

 private:
  Fd fd_;
};

class PosixWriter final : public PtyWriter {
 public:
  explicit PosixWriter(Fd fd) : fd_(std::move(fd)) {}

  Status write_all(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_os_error());
      }
      if (n == 0) return fail(os_error_text(EIO));
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return ok();
  }

  // Writes go straight to the terminal; there is no user-space buffer.
  Status flush() override { return ok(); }

 private:
  Fd fd_;
};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// SIGHUP, then SIGCONT so that a stopped process sees the hang-up, as the
// terminal driver does when a terminal goes away.
Status hang_up_target(pid_t target) {
  if (::kill(target, SIGHUP) != 0) return fail(last_os_error());
  (void)::kill(target, SIGCONT);
  return ok();
}

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}

  // A program that is still running when its handle goes (its output could
  // never be read, or it outlived a kill it was not allowed) is killed and
  // reaped, so no zombie is left. The wait is bounded: a program that cannot
  // be killed must not hold up the thread that let the session go.
  ~PosixChild() override {
    if (status_) return;
    if (auto st = try_wait(); st && *st) return;
    if (!kill()) return;
    for (int i = 0; i < 100; ++i) {
      if (auto st = try_wait(); !st || *st) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::optional<uint32_t> pid() const override { return static_cast<uint32_t>(pid_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(last_os_error());
    if (r == 0) return std::optional<ExitStatus>{};
    status_ = ExitStatus{exit_code_of(st)};
    return status_;
  }

  Result<ExitStatus> wait() override {
    if (status_) return *status_;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(last_os_error());
    status_ = ExitStatus{exit_code_of(st)};
    return *status_;
  }

  Status hang_up() override {
    if (status_) return ok();
    return hang_up_target(pid_);
  }

  Status kill() override {
    if (status_) return ok();
    if (::kill(pid_, SIGKILL) != 0) return fail(last_os_error());
    return ok();
  }

 private:
  pid_t pid_;
  std::optional<ExitStatus> status_;
};

// Everything the child needs, built before fork: after fork only
// async-signal-safe calls are made, so nothing may allocate.
struct ExecPlan {
  ExecPlan() = default;
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  std::string path;                 // resolved program; empty when not found
  int lookup_error = 0;             // errno to report when path is empty
  std::vector<std::string> argv_s;  // program word + args
  std::vector<std::string> envp_s;  // NAME=value
  std::vector<char*> argv;          // null-terminated views of argv_s
  std::vector<char*> sh_argv;       // "/bin/sh" path args... (ENOEXEC fallback)
  std::vector<char*> envp;
  std::optional<std::string> cwd;
  std::optional<struct rlimit> nofile;  // the program's descriptor limit
};

std::vector<std::string> build_environment(const Command& cmd) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view name = kv.substr(0, eq == std::string_view::npos ? kv.size() : eq);
    bool overridden = false;
    for (const auto& [n, v] : cmd.env) {
      if (n == name) overridden = true;
    }
    if (!overridden) out.emplace_back(kv);
  }
  for (const auto& [n, v] : cmd.env) out.push_back(n + "=" + v);
  return out;
}

std::optional<std::string_view> env_value(const std::vector<std::string>& env,
                                          std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 &&
        kv[name.size()] == '=') {
      return std::string_view(kv).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The search execvp makes: each PATH entry in turn (an empty entry is the
// current directory; no PATH means the system default), the first regular
// file the user may execute. A candidate that exists but may not be executed
// is remembered as EACCES, as execvp reports it.
void resolve_program(ExecPlan& plan, const std::string& program) {
  if (program.empty()) {
    plan.lookup_error = ENOENT;
    return;
  }
  if (program.find('/') != std::string::npos) {
    plan.path = program;
    return;
  }
  std::string_view path_var = "/bin:/usr/bin";
  std::string default_path;
  if (auto p = env_value(plan.envp_s, "PATH")) {
    path_var = *p;
  } else {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      default_path.resize(n);
      ::confstr(_CS_PATH, default_path.data(), n);
      default_path.resize(n - 1);
      path_var = default_path;
    }
  }
  bool saw_eacces = false;
  size_t start = 0;
  for (;;) {
    size_t end = path_var.find(':', start);
    std::string_view dir = path_var.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        // A hit through a relative PATH entry is made absolute: the child
        // changes directory before it executes the file that was found here.
        if (candidate[0] != '/') {
          char here[PATH_MAX];
          if (::getcwd(here, sizeof here)) candidate = std::string(here) + "/" + candidate;
        }
        plan.path = std::move(candidate);
        return;
      }
      saw_eacces = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  plan.lookup_error = saw_eacces ? EACCES : ENOENT;
}

// Fills `plan` in place: the pointer tables point into its own strings, so
// the plan must not move afterwards.
void make_plan(const Command& cmd, ExecPlan& plan) {
  plan.envp_s = build_environment(cmd);
  plan.argv_s.push_back(cmd.program);
  for (const auto& a : cmd.args) plan.argv_s.push_back(a);
  resolve_program(plan, cmd.program);
  plan.cwd = cmd.cwd;
  if (cmd.descriptor_limit) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      rlim_t want = static_cast<rlim_t>(*cmd.descriptor_limit);
      lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || want <= lim.rlim_max ? want : lim.rlim_max;
      plan.nofile = lim;
    }
  }
  for (auto& s : plan.argv_s) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  static char kSh[] = "/bin/sh";
  plan.sh_argv.push_back(kSh);
  plan.sh_argv.push_back(plan.path.data());
  for (size_t i = 1; i < plan.argv_s.size(); ++i) plan.sh_argv.push_back(plan.argv_s[i].data());
  plan.sh_argv.push_back(nullptr);
  for (auto& s : plan.envp_s) plan.envp.push_back(s.data());
  plan.envp.push_back(nullptr);
}

// Child side of fork. Only async-signal-safe calls from here on.
[[noreturn]] void run_child(const ExecPlan& plan, int slave, int err_fd) {
  auto report = [err_fd](int err) {
    ssize_t ignored = ::write(err_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };

  // The daemon ignores SIGPIPE and its threads may block signals: the program
  // starts with every disposition at its default and nothing blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) report(errno);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) report(errno);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(slave, target) < 0) report(errno);
  }
  if (slave > 2) ::close(slave);
    // Belt and braces: whatever another part of the process opened without
    // close-on-exec must not reach the program.
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
  if (plan.cwd && ::chdir(plan.cwd->c_str()) != 0) report(errno);
  if (plan.nofile) ::setrlimit(RLIMIT_NOFILE, &*plan.nofile);
  if (plan.path.empty()) report(plan.lookup_error);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  int err = errno;
  if (err == ENOEXEC) {
    // A script without "#!" is run by the shell, as execvp does.
    ::execve("/bin/sh", plan.sh_argv.data(), plan.envp.data());
  }
  report(err);
  ::_exit(127);
}

class PosixPty final : public PseudoTerminal {
 public:
  explicit PosixPty(Fd master) : master_(std::move(master)) {}

  Result<std::unique_ptr<ChildProcess>> start(const Command& cmd) override {
    ExecPlan plan;
    make_plan(cmd, plan);

    Result<Fd> slave = open_slave();
    if (!slave) return fail(slave.error());

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(last_os_error());
    Fd err_read(pipe_fds[0]);
    Fd err_write(pipe_fds[1]);

    pid_t pid = ::fork();
    if (pid < 0) return fail(last_os_error());
    if (pid == 0) run_child(plan, slave->get(), err_write.get());

    // The parent never keeps the slave: the output ends only when the last
    // holder of the slave closes it.
    slave->reset();
    err_write.reset();

    int child_err = 0;
    size_t got = 0;
    while (got < sizeof child_err) {
      ssize_t n =
          ::read(err_read.get(), reinterpret_cast<char*>(&child_err) + got, sizeof child_err - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    auto child = std::make_unique<PosixChild>(pid);
    if (got == sizeof child_err) {
      // Reaps the child that failed to exec; the exec error is the news.
      (void)child->wait();
      return fail(os_error_text(child_err));
    }
    return std::unique_ptr<ChildProcess>(std::move(child));
  }

  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    auto fd = dup_cloexec(master_.get());
    if (!fd) return fail(fd.error());
    return std::unique_ptr<PtyReader>(std::make_unique<PosixReader>(std::move(*fd)));
  }

  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (writer_taken_) return fail("cannot take writer more than once");
    auto fd = dup_cloexec(master_.get());
    if (!fd) return fail(fd.error());
    writer_taken_ = true;
    return std::unique_ptr<PtyWriter>(std::make_unique<PosixWriter>(std::move(*fd)));
  }

  Status resize(uint16_t cols, uint16_t rows) override {
    struct winsize ws {};
    ws.ws_col = cols;
    ws.ws_row = rows;
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return fail(last_os_error());
    return ok();
  }

  Status hang_up_foreground() override {
    pid_t group = foreground_group();
    return group > 0 ? hang_up_target(-group) : ok();
  }

  Status kill_foreground() override {
    pid_t group = foreground_group();
    if (group > 0 && ::kill(-group, SIGKILL) != 0) return fail(last_os_error());
    return ok();
  }

 private:
  Result<Fd> open_slave() {
#ifdef TIOCGPTPEER
    int s = ::ioctl(master_.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) return Fd(s);
#endif
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) return fail(last_os_error());
    int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    return Fd(fd);
  }

  // The foreground process group of the terminal (the master answers for
  // its slave), or 0 when it has none: once the session leader has ended the
  // answer is 0, and "group 0" would mean the daemon's own group. The
  // daemon's own group is refused the same way, whatever the answer.
  pid_t foreground_group() const {
    pid_t group = ::tcgetpgrp(master_.get());
    if (group <= 1 || group == ::getpgrp()) return 0;
    return group;
  }

  Fd master_;
  bool writer_taken_ = false;
};

}  // namespace

Result<std::unique_ptr<PseudoTerminal>> open_pty(uint16_t cols, uint16_t rows) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(last_os_error());
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return fail(last_os_error());
  }
  // Line editing in the terminal's cooked mode understands UTF-8.
  struct termios tio {};
  if (::tcgetattr(master.get(), &tio) == 0) {
    tio.c_iflag |= IUTF8;
    ::tcsetattr(master.get(), TCSANOW, &tio);
  }
  auto pty = std::make_unique<PosixPty>(std::move(master));
  if (auto r = pty->resize(cols, rows); !r) return fail(r.error());
  return std::unique_ptr<PseudoTerminal>(std::move(pty));
}

// A Unix pseudo-terminal is the program's controlling terminal from the
// start: nothing sits between them.
std::optional<int> run_console_shim_if_asked() { return std::nullopt; }

}  // namespace brenk::platform
