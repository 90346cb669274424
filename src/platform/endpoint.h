#pragma once
// The daemon's local endpoint: a stream socket in the user's state directory
// (a named pipe on Windows) that only the same user can use, the
// single-instance guard, and the client side of the same endpoint.
//
// On Linux access control has three layers: the state directory is 0700, the socket
// file is 0600, and every accepted peer is checked by its credentials (a peer
// of another uid is closed before anything is read or written). The last one
// also covers a socket placed outside the state directory (BRENK_SOCKET).
// On Windows every pipe instance carries a DACL that grants the current user,
// and nobody else, access; remote clients are rejected by the pipe itself.
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/handle.h"
#include "platform/stream.h"
#include "util/result.h"

namespace brenk::platform {

// The socket path: $BRENK_SOCKET when set and not empty, else
// {state_dir}/daemon.sock. Reads the environment on every call.
// On Windows the pipe name \\.\pipe\brenk-{user tag}, whatever the state
// directory and the environment say.
std::filesystem::path socket_path(const std::filesystem::path& state_dir);

// What take_instance_lock takes for the daemon of `state_dir`: the lock file
// {state_dir}/brenkd.lock; on Windows the per-user mutex name
// Local\brenkd-{user tag}.
std::filesystem::path instance_lock_name(const std::filesystem::path& state_dir);

enum class InstanceLock {
  Acquired,       // this process is the only daemon of the state directory
  HeldElsewhere,  // another live process holds it
  Unavailable,    // the lock file cannot be opened or locked at all
};

// Takes an exclusive non-blocking flock on `lock_file` (created 0600,
// close-on-exec, so started programs never inherit it). When acquired, the
// descriptor is kept open until the process ends: the lock dies with the
// process, however it ends. Call once per process. On Windows `lock_file` is
// a mutex name: a mutex that already exists is HeldElsewhere, one that cannot
// be created is Unavailable, and the created one stays open for the life of
// the process.
InstanceLock take_instance_lock(const std::filesystem::path& lock_file);

// A listening Unix-domain stream socket; on Windows a named pipe, whose
// instances accept() creates one at a time.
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
  // On Windows this only takes the pipe's name (nothing is created yet).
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
  // client's uid. Always nothing on Windows.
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
  // service. Other failures return "pipe connect failed: " and the system's
  // error text.
  // On Windows each call creates one pipe instance (the first one with
  // FILE_FLAG_FIRST_PIPE_INSTANCE, so a pipe of that name made by another
  // process is refused) and waits for a client to open it. While every
  // instance is busy it waits, backing off, until a connection ends.
  // Errors: "create named pipe instance failed: " and the system's text, or
  // "pipe connect failed: " and the system's text, or the text of the step
  // of building the pipe's DACL that failed.
  Result<std::unique_ptr<Stream>> accept();

 private:
  explicit Listener(OsHandle handle) : handle_(handle) {}
  OsHandle handle_ = OsHandle::Invalid;
  // Windows only: the pipe's name, and whether accept() has created an
  // instance yet. Touched by the accepting thread only.
  std::filesystem::path pipe_name_;
  bool created_instance_ = false;
};

// Connects to the socket at `path` (the client side). On Windows, to the
// pipe named `path`; while every instance is busy it waits up to five
// seconds for one to be free.
Result<std::unique_ptr<Stream>> connect_socket(const std::filesystem::path& path);

// Two connected streams, for serving a connection without a socket file.
Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> stream_pair();

}  // namespace brenk::platform
