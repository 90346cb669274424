/*
 * Starts brenkd in two ways that share build_env and spawn_brenkd: run_brenkd feeds and drains one
 * run through pipes until it ends, while Daemon keeps a process in the background with its output
 * in files. The Daemon constructor must settle directories, environment and socket path before it
 * spawns, and then waits for the socket to listen. wait_exit is where a Daemon's process is
 * reaped; it keeps the result in exit_status_, which later waits and stop() consult before
 * touching the pid again.
 */
#include "support/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The test's environment with `unset` and every key of `env` removed, then
// `env` added (a later entry of a key wins).
std::vector<std::string> build_env(const EnvList& env, const std::vector<std::string>& unset) {
  auto key_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](std::string_view key) {
    if (std::find(unset.begin(), unset.end(), key) != unset.end()) return true;
    return std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == key; });
  };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(key_of(*e))) out.emplace_back(*e);
  }
  // Only the last entry of a repeated key is kept, because a lookup in an environment with
  // duplicates may find the first: A=1, B=2, A=3 becomes B=2, A=3.
  for (size_t i = 0; i < env.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < env.size(); ++j) later |= env[j].first == env[i].first;
    if (!later) out.push_back(env[i].first + "=" + env[i].second);
  }
  return out;
}

// The pointers refer into `v`, which must outlive the result and stay unchanged. The closing null
// is the end marker posix_spawn needs.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Exit code 3 gives 3, and an end by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// posix_spawn of brenkd: `fds` are dup'ed onto 0, 1, 2 in the child.
pid_t spawn_brenkd(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const int fds[3]) {
  std::vector<std::string> argv_s{brenkd_path()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<char*> envp = c_strings(env_s);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 survive the exec, while the originals, opened with O_CLOEXEC by the
  // callers, do not.
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored and blocked signals are inherited across exec. Resetting both keeps the test runner's
  // settings from changing how brenkd reacts to, say, SIGTERM.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, brenkd_path(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << brenkd_path() << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

RunResult run_brenkd(const std::vector<std::string>& args, const EnvList& env,
                     const std::string& stdin_text, const std::vector<std::string>& unset,
                     std::chrono::milliseconds timeout) {
  RunResult r;
  int in[2], out[2], err[2];
  // Close-on-exec keeps this process's pipe ends out of the child: holding a copy of in[1], it
  // would never see the end of its own standard input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  const int child_fds[3] = {in[0], out[1], err[1]};
  // Once the child has its copies, its ends are closed here; while out[1] or err[1] stayed open in
  // this process, the reads below would never reach end of file.
  const pid_t pid = spawn_brenkd(args, build_env(env, unset), child_fds);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }

  // input larger than the pipe's free space must not block the write, or nobody would drain the
  // output and both processes could wait on each other.
  int in_fd = in[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (stdin_text.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  const auto deadline = Clock::now() + timeout;
  bool timed_out = false;
  // The loop ends when both outputs reach end of file, even if the child left some of its input
  // unread.
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // poll skips negative descriptors, so a closed stream keeps its slot and reports no events.
    pollfd p[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int rc = ::poll(p, 3, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      // Tests for any event, not just POLLIN: a hang-up can arrive alone, and only the read then
      // finds the end of file.
      if (fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    if (in_fd >= 0 && p[2].revents != 0) {
      const ssize_t n = ::write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A full pipe or an interrupted write is tried again in the next round. Closing after the
      // last byte gives the child its end of input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (timed_out) {
    ADD_FAILURE() << "brenkd did not end within " << timeout.count() << " ms; killed";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Reaps the child; after a timeout the SIGKILL above lets this return, with status 137.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = decode_status(status);
  return r;
}

bool socket_listening(const fs::path& path) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // Num RefCount Protocol Flags Type St Inode [Path]
    std::istringstream fields(line);
    std::string num, refs, proto, flags, type, st, inode, p;
    // Sockets without a name have no eighth field, so the extraction fails and the line is
    // skipped.
    if (!(fields >> num >> refs >> proto >> flags >> type >> st >> inode >> p)) continue;
    if (p != path.string()) continue;
    // The flags are hexadecimal: 00010000 has the bit tested below, 00000000 does not. The bit
    // matters because a socket has its path from bind on, before it listens.
    const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (f & 0x10000) return true;  // __SO_ACCEPTCON: a listening socket
  }
  return false;
}

Daemon::Daemon() : Daemon(Options{}) {}

Daemon::Daemon(Options opts) {
  home_ = root() / "home";
  std::error_code ec;
  fs::create_directories(home_, ec);
  fs::create_directories(root() / "tmp", ec);

  env_ = {{"HOME", home_.string()},
          {"USERPROFILE", home_.string()},
          {"TMPDIR", (root() / "tmp").string()},
          {"BRENK_HEARTBEAT", "0"}};
  // Appended after the defaults, so build_env's rule that the last entry wins lets the caller
  // override them.
  env_.insert(env_.end(), opts.env.begin(), opts.env.end());
  unset_ = {"BRENK_SOCKET"};
  unset_.insert(unset_.end(), opts.unset.begin(), opts.unset.end());
  // build_env adds env_ after dropping the unset keys, so a default such as HOME has to leave env_
  // as well to be really absent. BRENK_SOCKET in unset_ only blocks the inherited value; one given
  // in opts.env stays.
  std::erase_if(env_, [&](const auto& kv) {
    return std::find(opts.unset.begin(), opts.unset.end(), kv.first) != opts.unset.end();
  });

  socket_ = state_dir() / "daemon.sock";
  for (const auto& [k, v] : env_) {
    if (k == "BRENK_SOCKET" && !v.empty()) socket_ = v;
  }

  const int out =
      ::open((root() / "daemon.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err =
      ::open((root() / "daemon.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int fds[3] = {in, out, err};
  pid_ = spawn_brenkd(opts.args, build_env(env_, unset_), fds);
  for (int fd : fds) ::close(fd);

  if (pid_ > 0 && opts.wait_for_socket && !wait_listening()) {
    ADD_FAILURE() << "brenkd did not listen on " << socket_ << "; stderr:\n" << stderr_text();
  }
}

Daemon::~Daemon() {
  // Stopping first means the error text below is complete. tmp_ is destroyed after this body, so
  // the file still exists.
  stop();
  if (::testing::Test::HasFailure()) {
    std::cerr << "---- brenkd standard error ----\n" << stderr_text() << "---- end ----\n";
  }
}

std::string Daemon::stderr_text() const { return read_file(root() / "daemon.stderr"); }
std::string Daemon::stdout_text() const { return read_file(root() / "daemon.stdout"); }

int Daemon::kill_abruptly() {
  if (pid_ <= 0 || ::kill(pid_, SIGKILL) != 0) {
    ADD_FAILURE() << "cannot signal brenkd " << pid_ << ": " << std::strerror(errno);
  }
  // This is 137, the value decode_status gives for SIGKILL. The process is not reaped here;
  // wait_exit does that.
  return 128 + SIGKILL;
}

std::optional<int> Daemon::wait_exit(std::chrono::milliseconds timeout) {
  // A reaped process cannot be waited for again, so the stored status answers repeated calls. A
  // daemon that never started gives nullopt.
  if (exit_status_ || pid_ <= 0) return exit_status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Checked before the deadline, so a timeout of 0 makes exactly one check unless a signal
    // interrupts it; wait_listening relies on this.
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      exit_status_ = decode_status(status);
      return exit_status_;
    }
    if (rc < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Daemon::wait_listening(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (socket_listening(socket_)) return true;
    // A daemon that fails at startup ends the wait at once instead of using up the timeout.
    if (wait_exit(std::chrono::milliseconds(0))) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunResult Daemon::run(const std::vector<std::string>& args, const std::string& stdin_text) const {
  return run_brenkd(args, env_, stdin_text, unset_);
}

void Daemon::stop() {
  // After reaping, the pid may belong to another process and must not be signalled.
  if (pid_ <= 0 || exit_status_) return;
  // The polite way first: Hello, then Shutdown. No test assertions here: the
  // daemon may be in any state.
  if (auto c = Client::try_connect(socket_)) {
    c->send_json(1, {{"id", 1}, {"op", "hello"}, {"proto", 1}, {"appPid", ::getpid()}});
    if (auto f = c->recv(std::chrono::seconds(2)); f && f->tag == 128) {
      c->send_json(10, {{"id", 2}, {"op", "shutdown"}});
      // Shutdown is answered with Ok; an Error means it is not honoured.
      auto reply = c->recv(std::chrono::seconds(2));
      // Only an explicit Error (135) skips the wait. A missing reply does not, since the daemon
      // may have ended before answering.
      if (!(reply && reply->tag == 135) && wait_exit(std::chrono::seconds(3))) return;
    }
  }
  ::kill(pid_, SIGTERM);
  if (wait_exit(std::chrono::seconds(3))) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait is there to reap the process.
  wait_exit(std::chrono::seconds(30));
}

}  // namespace brenk::testing
