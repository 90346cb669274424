#include "server/serve.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "server/connection.h"
#include "server/daemon_state.h"
#include "session/idle_monitor.h"
#include "session/registry.h"
#include "session/session_dir.h"
#include "state/state_dir.h"
#include "util/log.h"
#include "util/shortened_limit.h"
#include "util/uuid.h"

namespace brenk::server {
namespace {

// At most this many connections at once; a further client is accepted and
// closed at once, and serving goes on.
constexpr int kMaxConnections = 254;

// Connections being served; written by the accept loop and by connection
// threads as they end.
std::atomic<int> open_connections{0};

ServeEnd print_error(const std::string& text) {
  std::fprintf(stderr, "brenkd: %s\n", text.c_str());
  return ServeEnd::Failed;
}

// BRENK_HELLO_DEADLINE_MS lets tests shorten the Hello deadline rather than
// wait ten seconds.
std::chrono::milliseconds hello_deadline() {
  return util::shortened_limit("BRENK_HELLO_DEADLINE_MS", kHelloDeadline);
}

// Gives the slot back when the connection thread ends, however it ends.
struct ConnectionSlot {
  ConnectionSlot() = default;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { open_connections.fetch_sub(1); }
};

void connection_thread(std::unique_ptr<platform::Stream> stream, DaemonState* state) {
  ConnectionSlot slot;
  try {
    serve_connection(std::move(stream), *state);
  } catch (...) {
    // serve_connection catches everything itself; this is the last line.
    log::daemon().error("connection thread ended by an unexpected failure");
  }
}

// The socket a service manager passed (socket activation: it owns the
// socket file, and the next client starts the daemon again after an idle
// exit), else one bound here.
Result<platform::Listener> open_listener(const std::filesystem::path& dir) {
  auto inherited = platform::Listener::inherited();
  if (!inherited) return fail("socket activation: {}", inherited.error());
  if (*inherited) {
    log::daemon().debug("serving on the socket passed by the service manager");
    return std::move(**inherited);
  }
  const auto path = platform::socket_path(dir);
  auto bound = platform::Listener::bind(path);
  if (!bound) return fail("create named pipe instance failed: {}", bound.error());
  log::daemon().debug("serving on {}", path.string());
  return bound;
}

}  // namespace

ServeEnd serve() {
  auto dir = state::state_dir();
  if (!dir) return print_error(dir.error());
  if (auto st = state::create_private_dirs(*dir); !st) return print_error(st.error());

  // One daemon per state directory. A lock that cannot be taken at all is
  // no reason not to serve: the socket bind still refuses a second server.
  if (platform::take_instance_lock(platform::instance_lock_name(*dir)) ==
      platform::InstanceLock::HeldElsewhere) {
    // Started by a service manager for a connection: leaving quietly would
    // only have it start us again at the next one, for ever.
    if (auto inherited = platform::Listener::inherited(); inherited && *inherited) {
      return print_error(
          "another brenkd of this user is already serving; the socket passed by the service "
          "manager is left to it (stop that daemon, or stop brenkd.socket)");
    }
    return ServeEnd::AlreadyRunning;
  }

  // Sessions of a daemon that was killed left their directories; this
  // daemon holds the lock now, so none of them belongs to a live one.
  if (size_t n = session::remove_stale_session_dirs()) {
    log::daemon().debug("removed {} session directories of an earlier run", n);
  }

  // Each session holds a few descriptors; the usual soft limit of 1024 would
  // stop spawning at a few hundred sessions. Programs get the old limit back.
  const std::optional<uint64_t> program_descriptor_limit = platform::raise_descriptor_limit();

  // Writes to a closed socket must fail with EPIPE, not end the process.
  platform::ignore_broken_pipes();

  // Many short-lived threads (connections, pumps) would each get an allocator
  // arena that is never given back; two are plenty for this daemon. A fixed
  // mmap threshold of 512 KiB puts full-size output rings in their own
  // mappings, so an ended session's ring returns to the system instead of
  // staying in the heap once the threshold has drifted upwards, while file
  // chunk frames (256 KiB) are still recycled in the heap without a page
  // fault per chunk; the trim threshold keeps that recycling from trimming
  // and regrowing the heap top on every chunk.
  platform::tune_allocator(
      {.arenas = 2, .mmap_threshold = 512 * 1024, .trim_threshold = 1024 * 1024});

  // Connection threads are detached and may still run while the process
  // exits, so the shared state is never destroyed.
  static DaemonState* const state = [] {
    auto* s = new DaemonState();
    s->epoch = std::make_shared<const std::string>(Uuid::new_v7().to_string());
    s->hello_deadline = hello_deadline();
    return s;
  }();

  state->sessions.table().set_program_descriptor_limit(program_descriptor_limit);
  session::start_idle_monitor(state->sessions.share(), [] { return state->shutdown.is_set(); });

  auto listener = open_listener(*dir);
  if (!listener) return print_error(listener.error());
  log::daemon().debug("serving (epoch {})", *state->epoch);

  while (!state->shutdown.is_set()) {
    auto stream = listener->accept();
    if (!stream) return print_error(stream.error());
    if (open_connections.load() >= kMaxConnections) {
      log::daemon().debug("refused a client: {} connections open", kMaxConnections);
      continue;  // the stream is closed as it goes out of scope
    }
    open_connections.fetch_add(1);
    auto started = platform::start_thread(
        "brenk-pipe-conn",
        [stream = std::move(*stream)]() mutable {
          connection_thread(std::move(stream), state);
        },
        platform::ThreadEnd::Detached);
    if (!started) {
      open_connections.fetch_sub(1);
      return print_error("spawn pipe conn thread: " + started.error());
    }
  }
  return ServeEnd::Stopped;
}

}  // namespace brenk::server
