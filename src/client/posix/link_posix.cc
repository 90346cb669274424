// The client's socket and the start of a background daemon, on POSIX.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "client/link.h"
#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/unique_fd.h"

namespace brenk::client {
namespace {

namespace fs = std::filesystem;
using platform::last_os_error;
using platform::os_error_text;

// Owns the descriptor from construction on and closes it in the destructor. Copying is deleted
// because a second owner would close the same number again, by then perhaps in use for another
// file.
class SocketLink final : public Link {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}
  ~SocketLink() override { ::close(fd_); }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  Result<size_t> read_some(std::span<uint8_t> buf) override {
    return platform::socket_read_some(fd_, buf);
  }
  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    return platform::socket_write_all(fd_, parts);
  }

  // A hangup or socket error also makes poll return above zero, so true means that a read will not
  // block, not that data has come. A negative timeout is raised to 0, since poll would take it as
  // waiting without end.
  bool wait_readable(std::chrono::milliseconds timeout) override {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, timeout.count())));
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  // Ends both directions but keeps the descriptor open, so a poll or read on it wakes up while the
  // number stays valid until the destructor closes it.
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }
  platform::OsHandle event_handle() const override { return static_cast<platform::OsHandle>(fd_); }

 private:
  int fd_;
};

// The regular-file test is needed because directories carry execute bits too. stat follows
// symbolic links, so a link to a program counts.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

using platform::UniqueFd;

}  // namespace

// The flag in ConnectFailure tells start_daemon whether trying again can help. It is true only
// when the socket file does not exist or nothing accepts connections on it.
Expected<std::unique_ptr<Link>, ConnectFailure> connect_link(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = socket.native();
  // One byte must remain for the terminating zero: with a 108-byte sun_path, 107 bytes is the
  // longest path that fits. The zero itself comes from the cleared addr.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return tl::unexpected(
        ConnectFailure{false, fmt::format("socket path is too long ({} bytes)", path.size())});
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(ConnectFailure{false, last_os_error()});
  // From here the link owns fd, so the error return below closes it too.
  auto link = std::make_unique<SocketLink>(fd);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    // A connect cut short by a signal may still complete in the background. The repeated call then
    // reports EISCONN, which is success here.
    if (err == EISCONN) break;
    return tl::unexpected(ConnectFailure{err == ENOENT || err == ECONNREFUSED, os_error_text(err)});
  }
  return std::unique_ptr<Link>(std::move(link));
}

// The program beside the running binary wins over PATH, so a client and daemon installed together
// stay together. PATH is then searched from left to right.
Result<fs::path> find_brenkd() {
  std::error_code ec;
  // With the error_code overload a failure does not throw; the search just moves on to PATH.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "brenkd";
    if (is_executable_file(beside)) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      // For the last entry colon is npos and substr takes all that is left. "/a::/b" gives "/a",
      // then an empty entry, then "/b".
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the current directory: never run from there.
      if (!dir.empty() && dir.front() == '/') {
        const fs::path candidate = fs::path(dir) / "brenkd";
        if (is_executable_file(candidate)) return candidate;
      }
      // npos + 1 wraps to 0, so without this break the last entry would be looked at forever.
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return fail("cannot find brenkd next to brenk ({}) or on PATH",
              ec ? std::string("?") : self.parent_path().string());
}

// Forks twice, runs the daemon in the grandchild and then retries connect_link until it succeeds,
// fails for a reason that waiting cannot cure, or runs out of time. The daemon's standard error
// comes back through a pipe to explain a failed start.
Result<std::unique_ptr<Link>> start_daemon(const fs::path& brenkd, const fs::path& socket,
                                           bool pass_socket, std::chrono::milliseconds timeout) {
  // Everything the child needs is prepared before fork.
  std::vector<std::string> words = daemon_command(brenkd, socket, pass_socket);
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must stay unchanged until execv.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  UniqueFd devnull{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (!devnull.ok()) return fail("open /dev/null: {}", last_os_error());
  int pipe_fds[2];
  // Close-on-exec drops both original ends at execv. The daemon keeps only the copy on descriptor
  // 2, so the pipe reaches its end once that is closed.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe: {}", last_os_error());
  UniqueFd err_read{pipe_fds[0]};
  UniqueFd err_write{pipe_fds[1]};
  const char* const exec_failed = "brenk: cannot run brenkd\n";

  const pid_t child = ::fork();
  if (child < 0) return fail("fork: {}", last_os_error());
  if (child == 0) {
    // Only async-signal-safe calls from here on. A session of its own keeps
    // the daemon away from this terminal; the second fork makes it nobody's
    // child but init's, so it is never left a zombie of this client.
    sigset_t none;
    // Blocked and ignored signals survive fork and exec. The mask and the ignored SIGPIPE that
    // EventWaiter sets up would otherwise pass to the daemon.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    const pid_t grandchild = ::fork();
    // _exit skips exit handlers and does not flush the stdio buffers copied from the parent, which
    // would print their contents twice.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // Keeps the daemon from pinning the directory, and its file system, in which the client was
    // started.
    if (::chdir("/") != 0) ::_exit(1);
    ::dup2(devnull.get(), 0);
    ::dup2(devnull.get(), 1);
    ::dup2(err_write.get(), 2);
    ::execv(argv[0], argv.data());
    // Reached only when execv has failed. Descriptor 2 is the pipe by now, so the parent collects
    // this text in daemon_err.
    ssize_t ignored = ::write(2, exec_failed, std::strlen(exec_failed));
    (void)ignored;
    ::_exit(127);
  }
  // While the parent held a write end itself, the read below could never report the end of the
  // pipe.
  err_write.reset();
  int status = 0;
  // Reaps the middle process, which exits right after its fork, so this wait is short.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  std::string daemon_err;
  bool err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last_connect_error;
  for (;;) {
    auto link = connect_link(socket);
    if (link) return std::move(*link);
    last_connect_error = link.error().text;
    if (!link.error().nobody_listening) break;
    // Tested after the attempt, so even a zero timeout tries to connect once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (err_open) {
      pollfd p{err_read.get(), POLLIN, 0};
      // The 20 ms wait is also the pause between attempts. Once the pipe has ended, poll would
      // return at once, so usleep takes its place.
      if (::poll(&p, 1, 20) > 0) {
        char buf[1024];
        const ssize_t n = ::read(err_read.get(), buf, sizeof buf);
        // Text past the limit is still read, only not kept, so a talkative daemon does not block
        // on a full pipe.
        if (n > 0 && daemon_err.size() < 4096) {
          daemon_err.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
          // The daemon ended. Silently means another daemon of this user
          // holds the lock and is starting: keep waiting for it.
          err_open = false;
          if (!daemon_err.empty()) break;
        }
      }
    } else {
      ::usleep(20 * 1000);
    }
  }
  return fail(start_failure_text(brenkd, socket, last_connect_error, std::move(daemon_err)));
}

}  // namespace brenk::client
