#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "platform/posix/socket_io.h"
#include "util/log.h"

namespace brenk::platform {
namespace {

int fd_of(OsHandle h) { return static_cast<int>(h); }
OsHandle handle_of(int fd) { return static_cast<OsHandle>(fd); }

}  // namespace

Result<size_t> socket_read_some(int fd, std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return fail(last_os_error());
  }
}

// All parts leave in one sendmsg (a frame header and its body, or a batch of
// frames), so a reply costs one system call; the loop only runs again after
// a partial send.
Status socket_write_all(int fd, std::span<const std::span<const uint8_t>> parts) {
  std::array<iovec, 16> small;
  std::vector<iovec> large;
  iovec* iov = small.data();
  if (parts.size() > small.size()) {
    large.resize(parts.size());
    iov = large.data();
  }
  size_t count = 0;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    iov[count++] = iovec{const_cast<uint8_t*>(p.data()), p.size()};
  }
  size_t first = 0;
  while (first < count) {
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = std::min<size_t>(count - first, IOV_MAX);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail("failed to write whole buffer");
    size_t left = static_cast<size_t>(n);
    while (left > 0 && first < count) {
      if (left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        ++first;
      } else {
        iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
        left = 0;
      }
    }
  }
  return ok();
}

// One non-blocking sendmsg of as many parts as one call takes: a full
// socket buffer writes nothing (0), not an error.
Result<size_t> socket_write_now(int fd, std::span<const std::span<const uint8_t>> parts) {
  std::array<iovec, 16> iov;
  size_t count = 0;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (count == iov.size()) break;
    iov[count++] = iovec{const_cast<uint8_t*>(p.data()), p.size()};
  }
  if (count == 0) return size_t{0};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return fail(last_os_error());
  }
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits until `fd` has something to read (data, end of stream or an error
// for the read to report) or `deadline` passes: then ETIMEDOUT's text. At
// or after the deadline it only looks, without waiting.
Status wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return ok();
    if (n < 0 && errno != EINTR) return fail(last_os_error());
    if (n == 0 && timeout == 0) return fail(os_error_text(ETIMEDOUT));
  }
}

// One connected Unix-domain socket. Sockets are full duplex: one thread may
// block in read_some while another writes, with no lock between them.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  Result<size_t> read_some(std::span<uint8_t> buf) override {
    if (read_deadline_ && !buf.empty()) {
      if (auto st = wait_readable(fd_, *read_deadline_); !st) return fail(st.error());
    }
    return socket_read_some(fd_, buf);
  }
  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    return socket_write_all(fd_, parts);
  }
  Result<size_t> write_now(std::span<const std::span<const uint8_t>> parts) override {
    return socket_write_now(fd_, parts);
  }
  void set_read_deadline(std::optional<Clock::time_point> deadline) override {
    read_deadline_ = deadline;
  }

 private:
  int fd_;
  // Touched by the reading thread only (set_read_deadline, read_some).
  std::optional<Clock::time_point> read_deadline_;
};

Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // sun_path needs room for the terminating NUL; a truncated path would name
  // a different file.
  if (s.empty() || s.size() >= sizeof addr.sun_path) return fail(os_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

enum class Probe { Live, Stale, Gone };

// Whether something answers at an existing socket path. A non-blocking
// connect never waits: a full backlog (EAGAIN) also means a live server.
Probe probe_socket(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Probe::Live;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  if (rc == 0) return Probe::Live;
  if (err == ECONNREFUSED) return Probe::Stale;
  if (err == ENOENT) return Probe::Gone;
  // Anything else (no permission, a full backlog): not provably dead, so
  // never removed.
  return Probe::Live;
}

// accept() errors that concern only the one pending connection (see accept(2)).
bool is_per_connection_error(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool is_resource_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

fs::path socket_path(const fs::path& state_dir) {
  const char* env = std::getenv("BRENK_SOCKET");
  if (env != nullptr && *env != '\0') return fs::path(env);
  return state_dir / "daemon.sock";
}

fs::path instance_lock_name(const fs::path& state_dir) { return state_dir / "brenkd.lock"; }

InstanceLock take_instance_lock(const fs::path& lock_file) {
  // The guard of this process: written once, never closed.
  static std::atomic<int> held_fd{-1};
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
  }
  held_fd.store(fd);
  return InstanceLock::Acquired;
}

Result<Listener> Listener::bind(const fs::path& path) {
  auto addr = unix_address(path);
  if (!addr) return fail(addr.error());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error());
  Listener listener(handle_of(fd));

  // Two tries: the second follows the removal of a stale socket.
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    const int err = errno;
    if (err != EADDRINUSE || attempt > 0) return fail(os_error_text(err));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(os_error_text(EADDRINUSE));
      const Probe probe = probe_socket(*addr);
      if (probe == Probe::Live) return fail(os_error_text(EADDRINUSE));
      if (probe == Probe::Stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error());
      }
      log::daemon().debug("removed stale socket {}", path.string());
    }
  }
  // Nobody can connect before listen(), so tightening the mode here leaves no
  // window in which the socket is open to others.
  if (::chmod(path.c_str(), 0600) != 0) return fail(last_os_error());
  if (::listen(fd, SOMAXCONN) != 0) return fail(last_os_error());
  return listener;
}

namespace {

// A strictly decimal, non-negative number that fits in an int.
std::optional<int> parse_count(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

bool is_listening_unix_stream(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  int listening = 0;
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) {
    return false;
  }
  sockaddr_storage addr{};
  len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  return addr.ss_family == AF_UNIX;
}

}  // namespace

Result<std::optional<Listener>> Listener::inherited() {
  // The first descriptor a service manager passes (sd_listen_fds(3)).
  constexpr int kFirstPassedFd = 3;
  const auto pid = parse_count(std::getenv("LISTEN_PID"));
  const auto count = parse_count(std::getenv("LISTEN_FDS"));
  if (!pid || !count || *count == 0 || *pid != ::getpid()) return std::optional<Listener>();
  for (int fd = kFirstPassedFd; fd < kFirstPassedFd + *count; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  if (*count != 1) {
    return fail("the service manager passed {} sockets; brenkd listens on exactly one", *count);
  }
  if (!is_listening_unix_stream(kFirstPassedFd)) {
    return fail("descriptor {} from the service manager is not a listening Unix stream socket",
                kFirstPassedFd);
  }
  return std::optional<Listener>(Listener(handle_of(kFirstPassedFd)));
}

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle::Invalid)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (handle_ != OsHandle::Invalid) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, OsHandle::Invalid);
  }
  return *this;
}

Listener::~Listener() {
  if (handle_ != OsHandle::Invalid) ::close(fd_of(handle_));
}

Result<std::unique_ptr<Stream>> Listener::accept() {
  const uid_t self = ::geteuid();
  for (;;) {
    const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (is_per_connection_error(err)) continue;
      if (is_resource_shortage(err)) {
        // The pending client stays queued; ending the service here would end
        // every session with it.
        log::daemon().debug("accept: {}; retrying", os_error_text(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return fail("pipe connect failed: {}", os_error_text(err));
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != self) {
      // Another user (or a peer whose identity cannot be read): closed before
      // a single byte goes either way.
      log::daemon().debug("refused a client of uid {}",
                          len == sizeof cred ? static_cast<long>(cred.uid) : -1L);
      ::close(fd);
      continue;
    }
    return std::unique_ptr<Stream>(std::make_unique<SocketStream>(fd));
  }
}

Result<std::unique_ptr<Stream>> connect_socket(const fs::path& path) {
  auto addr = unix_address(path);
  if (!addr) return fail(addr.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error());
  auto stream = std::make_unique<SocketStream>(fd);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EISCONN) break;  // an interrupted connect that completed meanwhile
    return fail(last_os_error());
  }
  return std::unique_ptr<Stream>(std::move(stream));
}

Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(last_os_error());
  return std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>(
      std::make_unique<SocketStream>(fds[0]), std::make_unique<SocketStream>(fds[1]));
}

}  // namespace brenk::platform
