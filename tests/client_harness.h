#pragma once
// Helpers for the scenarios of `brenk`, the terminal client: running it with
// captured output, and driving it through a pseudo-terminal as a person
// would. Every wait has a deadline; only processes started here are stopped,
// by their pid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/daemon.h"

extern char** environ;

namespace brenk::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const char* brenk_path() { return client_path(); }

// The test's environment with `env` laid over it and `unset` removed.
inline std::vector<std::string> client_env(const EnvList& env,
                                           const std::vector<std::string>& unset) {
  auto key_of = [](std::string_view e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view key = key_of(*e);
    bool drop = std::find(unset.begin(), unset.end(), key) != unset.end();
    for (const auto& kv : env) drop |= kv.first == key;
    if (!drop) out.emplace_back(*e);
  }
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

inline std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Variables of the test's own environment that would steer brenk elsewhere.
inline const std::vector<std::string> kClientUnset = {"BRENK_SOCKET", "BRENK_DETACH_KEY",
                                                      "USERPROFILE"};

// Runs brenk with `args`; standard input is `stdin_text` on a pipe, output
// is captured (standard output goes to `stdout_file` instead when one is
// given). A run longer than `timeout` is killed and fails the test.
inline RunResult run_brenk(const std::vector<std::string>& args, const EnvList& env,
                           const std::string& stdin_text = "",
                           std::chrono::milliseconds timeout = 120s,
                           const char* stdout_file = nullptr) {
  RunResult r;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  std::vector<std::string> argv_s = {brenk_path()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  auto argv = c_array(argv_s);
  auto env_s = client_env(env, kClientUnset);
  auto envp = c_array(env_s);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (stdout_file != nullptr) {
      const int f = ::open(stdout_file, O_WRONLY | O_CLOEXEC);
      if (f < 0 || ::dup2(f, 1) < 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!stdin_text.empty()) {
    ssize_t ignored = ::write(in[1], stdin_text.data(), stdin_text.size());
    (void)ignored;
  }
  ::close(in[1]);
  const auto deadline = Clock::now() + timeout;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t n = ::read(i == 0 ? out[0] : err[0], buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      r.status = exit_code(status);
      return r;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "brenk did not finish in time: " << ::testing::PrintToString(args);
  return r;
}

// A program on a pseudo-terminal of its own, as a person's terminal window.
class PtyProcess {
 public:
  PtyProcess(const std::vector<std::string>& argv_in, const EnvList& env, uint16_t cols = 80,
             uint16_t rows = 24) {
    std::vector<std::string> argv_s = argv_in;
    auto argv = c_array(argv_s);
    auto env_s = client_env(env, kClientUnset);
    auto envp = c_array(env_s);
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  ~PtyProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }

  void write(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::write(master_, s.data() + done, s.size() - done);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ADD_FAILURE() << "write to the terminal: " << std::strerror(errno);
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  // Reads until `needle` appears in the output at or after `from`; false at
  // the deadline or the terminal's end.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 20s,
                size_t from = 0) {
    const auto deadline = Clock::now() + timeout;
    size_t scan = from;  // output before this was searched already
    for (;;) {
      if (out_.size() >= scan && out_.find(needle, scan) != std::string::npos) return true;
      if (out_.size() >= needle.size()) scan = std::max(scan, out_.size() - needle.size() + 1);
      if (Clock::now() >= deadline || !read_some(deadline)) return false;
    }
  }

  // Reads until the program ends (its exit status) or the deadline passes.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = exit_code(st);
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      if (!read_some(std::min(deadline, Clock::now() + 50ms))) std::this_thread::sleep_for(10ms);
    }
    // Whatever the program wrote last.
    while (read_some(Clock::now() + 50ms)) {
    }
    return status_;
  }

  // The terminal window changes size (the program gets SIGWINCH).
  void resize(uint16_t cols, uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The pid of the program's first child (brenk, when the program is a
  // wrapping shell script), or -1.
  pid_t first_child() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return in ? child : -1;
  }

 private:
  bool read_some(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) {
      return Clock::now() < deadline;
    }
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the terminal's other side is closed
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// The daemon's options for client scenarios: a plain POSIX shell, so what
// the tests type and see does not depend on the machine's shell set-up.
// Tests wait for the output of commands they type, never for a prompt.
inline Daemon::Options client_daemon_options() {
  Daemon::Options o;
  o.env = {{"BRENK_SHELL", "/bin/sh"}, {"ENV", ""}};
  return o;
}

// The environment brenk runs with to reach `d` (the same home).
inline EnvList client_env_for(const Daemon& d) { return d.env(); }

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the occurrences of `needle` in `hay`.
inline size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace brenk::testing
