#pragma once
// The daemon's local endpoint: a stream socket in the user's state directory
// that only the same user can use, the single-instance guard, and the client
// side of the same socket.
//
// Access control has three layers: the state directory is 0700, the socket
// file is 0600, and every accepted peer is checked by its credentials (a peer
// of another uid is closed before anything is read or written). The last one
// also covers a socket placed outside the state directory (BRENK_SOCKET).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/stream.h"
#include "util/result.h"

namespace brenk::platform {

// The socket path: $BRENK_SOCKET when set and not empty, else
// {state_dir}/daemon.sock. Reads the environment on every call.
std::filesystem::path socket_path(const std::filesystem::path& state_dir);

enum class InstanceLock {
  Acquired,       // this process is the only daemon of the state directory
  HeldElsewhere,  // another live process holds it
  Unavailable,    // the lock file cannot be opened or locked at all
};

// Takes an exclusive non-blocking flock on `lock_file` (created 0600,
// close-on-exec, so started programs never inherit it). When acquired, the
// descriptor is kept open until the process ends: the lock dies with the
// process, however it ends. Call once per process.
InstanceLock take_instance_lock(const std::filesystem::path& lock_file);

// A listening Unix-domain stream socket.
class Listener {
 public:
  // Binds and listens at `path`, mode 0600. A path too long for sun_path is
  // refused, never truncated. When the path exists:
  //  - a socket that refuses connections is left from a dead daemon: it is
  //    removed and the bind retried;
  //  - a socket that accepts connections belongs to a live server, and
  //    anything that is not a socket is never removed: both fail with the
  //    EADDRINUSE text.
  // Errors are the operating system's text ("Address already in use (os error 98)").
  static Result<Listener> bind(const std::filesystem::path& path);

  // The listening socket a service manager passed to this process, if any
  // (socket activation: LISTEN_PID names this process and LISTEN_FDS counts
  // the descriptors passed from fd 3 on). Nothing when the variables are
  // absent or name another process (they are inherited by every child, so a
  // process that is not the one they name must not take fd 3). Every passed
  // descriptor becomes close-on-exec, so started programs never hold the
  // socket. Errors: more than one descriptor, or fd 3 that is not a listening
  // Unix-domain stream socket. The socket file belongs to the service
  // manager: its path and mode are set there, and accept() still checks each
  // client's uid.
  static Result<std::optional<Listener>> inherited();

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Blocks until a client of this process's effective uid connects and returns
  // its stream. Clients of other uids are closed at once and waiting goes on;
  // so are failures that concern one pending client only. Running out of
  // descriptors or memory pauses briefly and retries rather than ending the
  // service. Other failures return the system's error text.
  Result<std::unique_ptr<Stream>> accept();

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The reading and writing of a connected socket descriptor, as Stream
// describes them (interrupted calls retried, all parts gathered into sendmsg).
Result<size_t> socket_read_some(int fd, std::span<uint8_t> buf);
Status socket_write_all(int fd, std::span<const std::span<const uint8_t>> parts);
Result<size_t> socket_write_now(int fd, std::span<const std::span<const uint8_t>> parts);

// Connects to the socket at `path` (the client side).
Result<std::unique_ptr<Stream>> connect_socket(const std::filesystem::path& path);

// Two connected streams, for serving a connection without a socket file.
Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> stream_pair();

}  // namespace brenk::platform
