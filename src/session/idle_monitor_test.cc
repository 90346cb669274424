/*
 * Checks the idle decision alone with hand-fed ticks, then the whole monitor loop against a fake
 * clock. No test really sleeps: the sleep hook moves the time forward, and the exit hook records
 * the code and time for the assertions.
 */
#include "session/idle_monitor.h"

#include <gtest/gtest.h>

#include "session/registry.h"

namespace brenk::session {
namespace {

using Clock = IdleTracker::Clock;
using std::chrono::seconds;

TEST(IdleTracker, EndsAfterNineHundredSecondsWithoutALiveSession) {
  struct Tick {
    int at_s;
    size_t live;
    bool want_exit;
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // Idle time counts from the first idle tick, not from zero: 929 - 30 = 899 s is too short, 930 -
  // 30 = 900 s is enough. In the second case the count restarts at 930, so the exit comes at 1830.
  const Case cases[] = {
      {"idle from the start", {{30, 0, false}, {900, 0, false}, {929, 0, false}, {930, 0, true}}},
      {"a live session resets the count",
       {{30, 0, false}, {900, 1, false}, {930, 0, false}, {1829, 0, false}, {1830, 0, true}}},
      {"never idle", {{30, 1, false}, {5000, 2, false}, {100000, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdleTracker tracker;
    Clock::time_point t0{};
    for (const auto& t : c.ticks) {
      SCOPED_TRACE(t.at_s);
      EXPECT_EQ(tracker.should_exit(t.live, t0 + seconds(t.at_s)), t.want_exit);
    }
  }
}

// The monitor's loop on a fake clock: every sleep advances it at once.
struct FakeWorld {
  Clock::time_point now{};
  int sleeps = 0;
  bool shutdown = false;
  std::optional<int> exit_code;
  Clock::time_point exit_at{};

  IdleMonitorHooks hooks() {
    return IdleMonitorHooks{
        [this] { return now; },
        [this](Clock::duration d) {
          ++sleeps;
          now += d;
          if (sleeps > 1000) exit_code = -99;  // a bound in case the loop never ends
        },
        [this] { return shutdown || exit_code.has_value(); },
        [this](int code) {
          // The first code is kept, so the -99 of a runaway loop survives the exit(0) that follows
          // and fails the test.
          if (!exit_code) exit_code = code;
          exit_at = now;
        },
    };
  }
};

TEST(IdleMonitor, EndsTheDaemonAboutFifteenAndAHalfMinutesAfterStartWithoutSessions) {
  SessionRegistry registry;
  FakeWorld world;
  run_idle_monitor(registry.table(), world.hooks());
  ASSERT_EQ(world.exit_code, 0);
  EXPECT_EQ(world.exit_at - Clock::time_point{}, seconds(930));
  // The first tick at 30 s starts the idle count, and 31 ticks of 30 s reach 930 s.
  EXPECT_EQ(world.sleeps, 31);
}

TEST(IdleMonitor, EndsAtTheNextTickOnceShutdownWasRequested) {
  SessionRegistry registry;
  FakeWorld world;
  world.shutdown = true;
  run_idle_monitor(registry.table(), world.hooks());
  ASSERT_EQ(world.exit_code, 0);
  // The loop sleeps before it checks the flag, hence one sleep and not none.
  EXPECT_EQ(world.sleeps, 1);
}

}  // namespace
}  // namespace brenk::session
