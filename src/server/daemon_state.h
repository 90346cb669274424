#pragma once
// The state one daemon run shares between its connections, handlers, session
// threads and the idle monitor. Created once by serve() and never destroyed
// (detached connection threads may use it until the process ends).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "server/peer_status.h"
#include "session/registry.h"

namespace brenk::server {

// Set when the daemon is to stop; read by the accept loop and the idle monitor.
class ShutdownFlag {
 public:
  void set() {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  bool is_set() const {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  mutable std::mutex mu_;
  bool set_ = false;  // guarded by mu_
};

// A connection that has not completed Hello this long after it was accepted
// is closed. Without it, clients that connect and never speak would hold
// every connection slot for as long as they like.
inline constexpr std::chrono::milliseconds kHelloDeadline{10000};

struct DaemonState {
  session::SessionRegistry sessions;
  PeerTable peers;  // connected peers; nothing fills it on this platform
  ShutdownFlag shutdown;
  // This run's name: a version-7 UUID, lower-case hyphenated; sent in HelloOk
  // and Attached so that a client can tell a restarted daemon.
  std::shared_ptr<const std::string> epoch;
  // The Hello deadline in force: kHelloDeadline unless serve() was asked for
  // a shorter one (tests). Set before the first connection; read-only after.
  std::chrono::milliseconds hello_deadline = kHelloDeadline;
};

}  // namespace brenk::server
