// brenkd.exe end to end: the real program in a profile of its own, spoken to
// over its named pipe. One daemon per user serves at a time, so these tests
// run one after another (never beside another program that starts brenkd).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/win32/pipe_daemon.h"

namespace brenk::testing::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowsDaemon, VersionIsPrintedOnStandardOutput) {
  const ExeRun r = run_brenkd({"--version"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brenkd 0.1.14\n");
  EXPECT_EQ(r.err, "");
}

TEST(WindowsDaemon, InitCreatesTheStateFilesUnderTheProfile) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  const EnvList env{
      {"USERPROFILE", home.string()}, {"HOME", home.string()}, {"BRENK_HEARTBEAT", "0"}};
  const ExeRun r = run_brenkd({"--init", "--no-service", "--no-account"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("brenkd: initialized "), std::string::npos) << r.err;
  const fs::path state = home / ".brenk";
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_TRUE(fs::is_regular_file(state / "brenkd.json"));
  ASSERT_TRUE(fs::is_regular_file(state / "brenkd.key"));
  EXPECT_EQ(fs::file_size(state / "brenkd.key"), 32u);
}

TEST(WindowsDaemon, HelloIsAnsweredWithThisDaemonAndTheMachine) {
  PipeDaemon d;
  auto c = d.connect();
  const auto ok = c.hello();
  ASSERT_TRUE(ok.is_object()) << ok.dump();
  EXPECT_EQ(ok["id"], 1);
  EXPECT_EQ(ok["proto"], 1);
  EXPECT_EQ(ok["daemonPid"], d.pid());
  EXPECT_EQ(ok["sinkId"], 1);
  EXPECT_EQ(ok["sessionCount"], 0);
  EXPECT_EQ(ok["daemonVersion"], "0.1.14");
  EXPECT_EQ(ok["epoch"].get<std::string>().size(), 36u);
  const auto& sys = ok["system"];
  ASSERT_TRUE(sys.is_object()) << ok.dump();
  EXPECT_EQ(sys["platform"], "windows");
  EXPECT_EQ(sys["osName"], "Windows");
  EXPECT_GT(sys["logicalCores"].get<uint64_t>(), 0u);
  // The state directory is the profile's.
  EXPECT_TRUE(fs::is_directory(d.state_dir()));
}

TEST(WindowsDaemon, AFirstFrameThatIsNotHelloIsAnsweredBeforeThePipeCloses) {
  PipeDaemon d;
  auto c = d.connect();
  ASSERT_TRUE(c.send_json(9, {{"id", 4}, {"op", "list"}}));
  const auto err = c.recv_json(135);
  EXPECT_EQ(err["id"], 0);
  EXPECT_EQ(err["code"], "protocol");
  EXPECT_EQ(err["msg"], "expected Hello");
  EXPECT_FALSE(c.recv(5s).has_value());
  EXPECT_TRUE(c.closed());
}

TEST(WindowsDaemon, ASecondDaemonOfTheSameUserLeavesAtOnceAndSilently) {
  PipeDaemon first;
  // Another profile, the same user: the guard is per user.
  PipeDaemon second(PipeDaemon::Options{.wait_for_pipe = false});
  const auto code = second.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the second daemon kept running";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(second.stderr_text(), "");
  // The first one still serves.
  auto c = first.connect();
  EXPECT_EQ(c.hello()["daemonPid"], first.pid());
  EXPECT_FALSE(first.wait_exit(0ms).has_value());
}

// All 254 instances connected: the next client waits instead of ending the
// daemon's serving, and is served as soon as one connection ends.
TEST(WindowsDaemon, AClientBeyondEveryPipeInstanceIsServedOnceAnotherLeaves) {
  PipeDaemon d;
  const std::wstring pipe = user_pipe_name();
  std::vector<PipeClient> open;
  for (int i = 0; i < 254; ++i) {
    auto c = PipeClient::try_connect(pipe);
    ASSERT_TRUE(c.has_value()) << "client " << i;
    ASSERT_EQ(c->hello()["sinkId"], i + 1);
    open.push_back(std::move(*c));
  }
  auto waiting = std::async(std::launch::async, [&] { return PipeClient::try_connect(pipe, 30s); });
  // It cannot open the pipe while every instance is taken.
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
  open.front().close();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  auto late = waiting.get();
  ASSERT_TRUE(late.has_value()) << "the waiting client never got in";
  EXPECT_EQ(late->hello()["sinkId"], 255);
  EXPECT_FALSE(d.wait_exit(0ms).has_value()) << "serving ended";
  // And the daemon goes on: one more leaves, one more comes.
  open.back().close();
  auto next = PipeClient::try_connect(pipe, 30s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->hello()["sinkId"], 256);
}

}  // namespace
}  // namespace brenk::testing::win32
