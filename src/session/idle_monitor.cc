/*
 * Periodically finishes sessions whose program has ended and decides when the process should exit.
 * The detached thread supplies real clock, sleep and exit hooks to the loop, which feeds the live
 * count to an IdleTracker after each sweep. The tracker is local to the loop, so it needs no lock.
 */
#include "session/idle_monitor.h"

#include <thread>

#include "platform/process.h"
#include "session/control.h"
#include "session/registry.h"
#include "session/thread.h"
#include "util/log.h"

namespace brenk::session {

bool IdleTracker::should_exit(size_t live_sessions, Clock::time_point now) {
  if (live_sessions > 0) {
    idle_ = false;
    return false;
  }
  // Only the first idle tick stamps the time; restamping at later ticks would keep the elapsed
  // time at zero.
  if (!idle_) {
    idle_ = true;
    idle_since_ = now;
  }
  return now - idle_since_ >= limit_;
}

void run_idle_monitor(SessionTable& table, const IdleMonitorHooks& hooks) {
  IdleTracker tracker;
  for (;;) {
    hooks.sleep(kIdleTick);
    if (hooks.shutdown_requested()) {
      hooks.exit_process(0);
      return;
    }
    // Swept before counting, so that a program that ended unnoticed does not hold off the idle
    // limit.
    sweep_exited(table);
    if (tracker.should_exit(table.count_alive(), hooks.now())) {
      log::daemon().debug("no live session for {} s: ending", IdleTracker::kIdleLimit.count());
      hooks.exit_process(0);
      return;
    }
  }
}

void start_idle_monitor(std::shared_ptr<SessionTable> table,
                        std::function<bool()> shutdown_requested) {
  start_detached("brenk-idle-gc",
                 [table = std::move(table), shutdown_requested = std::move(shutdown_requested)] {
                   IdleMonitorHooks hooks{
                       [] { return IdleTracker::Clock::now(); },
                       [](IdleTracker::Clock::duration d) { std::this_thread::sleep_for(d); },
                       shutdown_requested,
                       [](int code) { platform::exit_process(code); },
                   };
                   run_idle_monitor(*table, hooks);
                 });
}

}  // namespace brenk::session
