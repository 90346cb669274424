#pragma once

namespace brenk::server {

// How serving ended.
enum class ServeEnd {
  Stopped,         // the shutdown flag was seen set
  AlreadyRunning,  // another daemon of this user holds the instance lock
  Failed,          // a failure ended it, or it never began; printed already
};

// The daemon: finds and creates the state directory, takes the single-instance
// lock (another daemon of this user: return at once, printing nothing), creates
// the shared daemon state, starts the idle monitor and accepts clients on the
// per-user socket, one connection thread each. Returns only when serving has
// ended; failures are printed as "brenkd: {}" on standard error.
ServeEnd serve();

}  // namespace brenk::server
