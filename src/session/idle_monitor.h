#pragma once
// The idle monitor: every 30 s it finishes sessions whose program has ended
// unnoticed, and it ends the daemon after 900 s without a live session (or
// once shutdown was requested).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace brenk::session {

class SessionTable;

// The decision alone, fed with the live-session count at each tick.
class IdleTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kIdleLimit{900};

  explicit IdleTracker(Clock::duration limit = kIdleLimit) : limit_(limit) {}

  // True when the daemon should end: no live session now, and none at any
  // tick since the first tick that found none, at least `limit` ago.
  bool should_exit(size_t live_sessions, Clock::time_point now);

 private:
  Clock::duration limit_;
  bool idle_ = false;
  Clock::time_point idle_since_{};  // meaningful while idle_
};

// What the monitor needs from the world, so that it can run on a fake clock.
struct IdleMonitorHooks {
  std::function<IdleTracker::Clock::time_point()> now;
  std::function<void(IdleTracker::Clock::duration)> sleep;
  std::function<bool()> shutdown_requested;  // read under the flag's lock
  std::function<void(int)> exit_process;     // ends the daemon; the loop stops if it returns
};

inline constexpr std::chrono::seconds kIdleTick{30};

// The monitor's loop: sleep, shutdown check, exit sweep, idle decision.
void run_idle_monitor(SessionTable& table, const IdleMonitorHooks& hooks);

// Starts the "brenk-idle-gc" thread with the real clock and process exit.
void start_idle_monitor(std::shared_ptr<SessionTable> table,
                        std::function<bool()> shutdown_requested);

}  // namespace brenk::session
