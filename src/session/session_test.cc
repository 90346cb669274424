// Sessions with real programs, driven through the session module directly:
// what the idle monitor's sweep does that the output pump cannot.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "platform/pty.h"
#include "session/control.h"
#include "session/idle_monitor.h"
#include "session/pump.h"
#include "session/registry.h"
#include "session/terminal_session.h"
#include "wire/raw.h"
#include "wire/sink.h"

// The sweep's own case: a program that ended while its terminal's output
// stays open (a background child holds it). A Windows console is closed as
// soon as its program ends, so there the output never outlives the program.
#ifdef _WIN32
#define SKIP_WITHOUT_OUTPUT_OUTLIVING_THE_PROGRAM()                                          \
  GTEST_SKIP() << "a Windows console is closed when its program ends: the output cannot " \
                  "outlive the program"
#else
#define SKIP_WITHOUT_OUTPUT_OUTLIVING_THE_PROGRAM() (void)0
#endif

namespace brenk::session {

std::filesystem::path test_home();

// Under Wine a session's program is started through the console step of the
// executable that starts it: this test program plays that part as brenkd
// does (it checks its role and does nothing otherwise).
const bool console_step_done = [] {
  if (auto code = platform::run_console_shim_if_asked()) platform::exit_process(*code);
  return false;
}();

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

// What a fake program saw, shared with the test after the session owns it.
struct ProgramLog {
  std::atomic<int> polls{0};
  std::atomic<int> hang_ups{0};
  std::atomic<int> kills{0};
};

// A program the daemon may not signal (a set-uid program such as sudo):
// every signal is refused, it never ends, and a blocking wait for it does
// not come back (an hour stands for never).
class UnkillableProgram final : public platform::ChildProcess {
 public:
  explicit UnkillableProgram(std::shared_ptr<ProgramLog> log) : log_(std::move(log)) {}
  std::optional<uint32_t> pid() const override { return 4242; }
  Result<std::optional<platform::ExitStatus>> try_wait() override {
    ++log_->polls;
    return std::optional<platform::ExitStatus>{};
  }
  Result<platform::ExitStatus> wait() override {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return fail("still running");
  }
  Status hang_up() override {
    ++log_->hang_ups;
    return fail("Operation not permitted (os error 1)");
  }
  Status kill() override {
    ++log_->kills;
    return fail("Operation not permitted (os error 1)");
  }

 private:
  std::shared_ptr<ProgramLog> log_;
};

// A terminal whose output has ended (its program closed it), or that has no
// output reader at all.
class EndedTerminal final : public platform::PseudoTerminal {
 public:
  struct EndedOutput final : platform::PtyReader {
    Result<size_t> read(std::span<uint8_t>) override { return size_t{0}; }
  };
  struct Input final : platform::PtyWriter {
    Status write_all(std::span<const uint8_t>) override { return ok(); }
    Status flush() override { return ok(); }
  };
  Result<std::unique_ptr<platform::ChildProcess>> start(const platform::Command&) override {
    return fail("not here");
  }
  Result<std::unique_ptr<platform::PtyReader>> clone_reader() override {
    return std::unique_ptr<platform::PtyReader>(std::make_unique<EndedOutput>());
  }
  Result<std::unique_ptr<platform::PtyWriter>> take_writer() override {
    return std::unique_ptr<platform::PtyWriter>(std::make_unique<Input>());
  }
  Status resize(uint16_t, uint16_t) override { return ok(); }
  Status hang_up_foreground() override { return ok(); }
  Status kill_foreground() override { return ok(); }
};

std::shared_ptr<TerminalSession> unkillable_session(const std::shared_ptr<ProgramLog>& log) {
  SessionFacts facts;
  facts.uuid = Uuid::new_v7();
  facts.kind = "shell";
  return std::make_shared<TerminalSession>(
      std::move(facts), 1024, std::make_unique<EndedTerminal>(),
      std::make_unique<EndedTerminal::Input>(), std::make_unique<UnkillableProgram>(log));
}

// Runs `body` on its own thread; true when it returned within `limit`. A
// body that hangs is left behind (it only holds shared references).
bool returns_within(std::function<void()> body, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

TEST(KillPaths, KillAllTakesOutAndAnnouncesASessionItCannotKill) {
  // The program left its terminal (the output pump has seen the end of the
  // output and waits for the program) and refuses every signal.
  auto table = SessionRegistry().share();
  auto log = std::make_shared<ProgramLog>();
  TestSink out;
  auto session = unkillable_session(log);
  session->attach_sink(out.sink);
  table->insert(session);
  start_output_pump(table, session);
  // The pump is waiting for the program once it has looked at it.
  for (int i = 0; i < 500 && log->polls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(log->polls.load(), 0);

  ASSERT_TRUE(returns_within([table] { kill_all(*table); }, 10s)) << "KillAll never returned";
  EXPECT_EQ(table->size(), 0u);
  EXPECT_GE(log->hang_ups.load(), 1);
  EXPECT_GE(log->kills.load(), 1);
  auto exited = out.take(wire::Tag::Exited);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0]["code"], -1);
  // The pump still waits, without holding anything a kill path needs: a
  // second KillAll (and a sweep) on a table that holds it again return too.
  table->insert(session);
  ASSERT_TRUE(returns_within([table] { sweep_exited(*table); }, 10s));
  ASSERT_TRUE(returns_within([table] { kill_all(*table); }, 10s)) << "second KillAll hung";
}

TEST(KillPaths, AKillWaiterGivesUpOnAProgramItCannotKill) {
  auto log = std::make_shared<ProgramLog>();
  auto session = unkillable_session(log);
  start_kill_waiter(session);
  // The waiter lets go of the session once it has hung up, killed and waited
  // a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (session.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(session.use_count(), 1) << "the kill waiter never ended";
  EXPECT_EQ(log->hang_ups.load(), 1);
  EXPECT_EQ(log->kills.load(), 1);
}

// A client's end of the connection that, as each frame reaches it, looks at
// what a request sent at that moment would find: whether the session is
// still in the table.
class ObservingStream final : public platform::Stream {
 public:
  ObservingStream(const SessionTable& table, const Uuid& uuid) : table_(table), uuid_(uuid) {}
  Result<size_t> read_some(std::span<uint8_t>) override { return size_t{0}; }
  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    observe(parts);
    return ok();
  }
  Result<size_t> write_now(std::span<const std::span<const uint8_t>> parts) override {
    return observe(parts);
  }
  // The tag of each frame written, and whether the session could be found then.
  std::vector<std::pair<uint8_t, bool>> seen;

 private:
  size_t observe(std::span<const std::span<const uint8_t>> parts) {
    size_t n = 0;
    for (const auto& p : parts) n += p.size();
    // A frame comes as its 5-byte header and its body; the tag ends the header.
    if (!parts.empty() && parts[0].size() >= 5) {
      seen.emplace_back(parts[0][4], table_.find(uuid_) != nullptr);
    }
    return n;
  }
  const SessionTable& table_;
  Uuid uuid_;
};

TEST(SessionEnd, TheSessionLeavesTheTableBeforeItsExitedIsSent) {
  // A client that reads Exited and at once attaches again must be told the
  // session is gone, so the table cannot still hold it when Exited goes out.
  auto table = SessionRegistry().share();
  auto session = unkillable_session(std::make_shared<ProgramLog>());
  table->insert(session);
  TestSink out;
  ObservingStream client(*table, session->uuid());
  out.queue->allow_direct_writes(client);
  session->attach_sink(out.sink);

  finish_session(*table, session, 3);

  ASSERT_EQ(client.seen.size(), 1u) << "Exited was not written as it was sent";
  EXPECT_EQ(client.seen[0].first, static_cast<uint8_t>(wire::Tag::Exited));
  EXPECT_FALSE(client.seen[0].second) << "the session was still in the table when Exited went out";
  EXPECT_EQ(table->size(), 0u);
}

// The bytes of the Replay and Output frames in the sink's queue, in order.
std::string replayed_and_live(TestSink& out) {
  std::vector<wire::FramePtr> frames;
  out.queue->take_batch(frames, 100000);
  std::string text;
  for (const auto& f : frames) {
    const auto tag = static_cast<wire::Tag>(f->tag);
    if (tag != wire::Tag::Replay && tag != wire::Tag::Output) continue;
    text.append(f->body.begin() + 16, f->body.end());  // after the session UUID
  }
  return text;
}

void publish(TerminalSession& session, std::string_view text) {
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  session.publish_output(bytes, wire::make_output_frame(wire::Tag::Output, session.uuid(), bytes));
}

TEST(AttachWithReplay, OutputWrittenWhileTheReplayWaitsForRoomIsNotLost) {
  auto log = std::make_shared<ProgramLog>();
  auto session = unkillable_session(log);
  publish(*session, "before-");
  TestSink out;
  // A client whose queue is full when it attaches: its Replay has to wait.
  for (size_t i = 0; i < wire::kQueueFrames; ++i) {
    ASSERT_TRUE(out.sink.send(std::make_shared<wire::Frame>(wire::Frame{200, {}})));
  }
  std::promise<void> snapshot_taken;
  auto attach = std::async(std::launch::async, [&] {
    attach_with_replay(*session, out.sink, session->uuid(), 0,
                       [&](const AttachWindow&) { snapshot_taken.set_value(); });
  });
  snapshot_taken.get_future().wait();
  // Written after the replay's snapshot, while the Replay waits for room.
  publish(*session, "meanwhile-");
  // The client reads its backlog; the Replay fits and the sink is attached.
  std::vector<wire::FramePtr> backlog;
  out.queue->take_batch(backlog, wire::kQueueFrames);
  ASSERT_EQ(backlog.size(), wire::kQueueFrames);
  ASSERT_EQ(attach.wait_for(10s), std::future_status::ready);
  publish(*session, "after");
  EXPECT_EQ(replayed_and_live(out), "before-meanwhile-after");
}

TEST(IdleMonitorSweep, FinishesASessionWhoseProgramEndedWhileItsOutputStaysOpen) {
  SKIP_WITHOUT_OUTPUT_OUTLIVING_THE_PROGRAM();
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
  // A shell waiting for a line of input.
#ifdef _WIN32
  SpawnRequest req = request(Uuid::new_v7(), "");
  req.shell = "cmd.exe";
  req.exec_cmd.reset();
#else
  SpawnRequest req = request(Uuid::new_v7(), "read x\n");
#endif
  auto spawned = registry.table().spawn(req, out.sink);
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
