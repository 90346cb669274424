// Sessions with real programs, driven through the session module directly:
// what the idle monitor's sweep does that the output pump cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/control.h"
#include "session/idle_monitor.h"
#include "session/registry.h"
#include "session/terminal_session.h"
#include "wire/sink.h"

namespace brenk::session {

std::filesystem::path test_home();

namespace {

using namespace std::chrono_literals;
using Clock = IdleTracker::Clock;

struct TestSink {
  std::shared_ptr<wire::OutboundQueue> queue = std::make_shared<wire::OutboundQueue>();
  wire::Sink sink{queue, std::make_shared<const std::string>("epoch"), 1};

  // The JSON bodies of the queued frames with `tag`. Only called when at
  // least one frame is known to be queued (take_batch waits otherwise).
  std::vector<nlohmann::json> take(wire::Tag tag) {
    std::vector<wire::FramePtr> frames;
    queue->take_batch(frames, 100000);
    std::vector<nlohmann::json> out;
    for (const auto& f : frames) {
      if (f->tag == static_cast<uint8_t>(tag)) {
        out.push_back(nlohmann::json::parse(f->body.begin(), f->body.end()));
      }
    }
    return out;
  }
};

SpawnRequest request(const Uuid& uuid, std::string exec_cmd) {
  SpawnRequest r;
  r.uuid = uuid;
  r.uuid_text = uuid.to_string();
  r.kind = "shell";
  r.cols = 80;
  r.rows = 24;
  r.shell = "/bin/sh";
  r.exec_cmd = std::move(exec_cmd);
  return r;
}

TEST(IdleMonitorSweep, FinishesASessionWhoseProgramEndedWhileItsOutputStaysOpen) {
  SessionRegistry registry;
  TestSink out;
  const Uuid uuid = Uuid::new_v7();
  // The shell exits with 5; a background child that ignores the hang-up
  // keeps the terminal open, so the output pump does not see the end yet.
  auto spawned = registry.table().spawn(request(uuid, "trap '' HUP; sleep 3 & exit 5\n"), out.sink);
  ASSERT_TRUE(spawned) << spawned.error();
  auto session = registry.table().find(uuid);
  ASSERT_TRUE(session);
  ASSERT_TRUE(std::filesystem::exists(test_home() / ".brenk" / "sessions" / uuid.to_string()));

  // Give the shell time to end; the session is still registered and alive.
  for (int i = 0; i < 100 && !session->try_exit_code(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(session->try_exit_code(), 5);
  EXPECT_TRUE(session->alive());
  EXPECT_EQ(registry.size(), 1u);

  // One tick of the monitor on a fake clock finds it.
  Clock::time_point now{};
  int ticks = 0;
  std::optional<int> exit_code;
  IdleMonitorHooks hooks{[&] { return now; },
                         [&](Clock::duration d) {
                           now += d;
                           ++ticks;
                         },
                         [&] { return ticks > 100; }, [&](int code) { exit_code = code; }};
  run_idle_monitor(registry.table(), hooks);

  EXPECT_FALSE(session->alive());
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(test_home() / ".brenk" / "sessions" / uuid.to_string()));
  auto exited = out.take(wire::Tag::Exited);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0],
            (nlohmann::json{{"id", 0}, {"op", "exited"}, {"uuid", uuid.to_string()}, {"code", 5}}));
  // With nothing live left, the daemon ends 900 s after the first idle tick.
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(ticks, 31);
}

TEST(IdleMonitorSweep, ALiveSessionKeepsTheDaemonRunning) {
  SessionRegistry registry;
  TestSink out;
  auto spawned = registry.table().spawn(request(Uuid::new_v7(), "read x\n"), out.sink);
  ASSERT_TRUE(spawned) << spawned.error();

  Clock::time_point now{};
  int ticks = 0;
  std::optional<int> exit_code;
  // Four hours of ticks; then the test asks for the shutdown.
  IdleMonitorHooks hooks{[&] { return now; },
                         [&](Clock::duration d) {
                           now += d;
                           ++ticks;
                         },
                         [&] { return ticks > 480; }, [&](int code) { exit_code = code; }};
  run_idle_monitor(registry.table(), hooks);
  EXPECT_EQ(ticks, 481);  // ended by the shutdown request, not by idleness
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(registry.table().count_alive(), 1u);
  kill_all(registry.table());
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace brenk::session
