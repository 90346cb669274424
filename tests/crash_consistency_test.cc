// A process killed at any moment while it rewrites the state files leaves
// each file whole: it parses and holds either the content before or the
// content after, never a mix, never nothing. Hundreds of rounds, each killed
// with SIGKILL after a random delay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "state/atomic_write.h"
#include "state/config.h"
#include "state/identity.h"
#include "state/peers.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace brenk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

state::EndpointId id_of(const char* hex) {
  auto id = state::parse_endpoint_id(hex);
  EXPECT_TRUE(id) << hex;
  return id ? *id : state::EndpointId{};
}

// Ends the child and reaps it; true when it was still running (so the kill,
// not a finished loop, ended it).
bool kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct Versions {
  state::NodeConfig config[2];
  state::AuthorizedPeers peers[2];
  std::string key[2];
};

Versions make_versions() {
  Versions v;
  v.config[0].relay = "https://relay-one.example";
  v.config[0].token = "tok-first";
  v.config[0].entitlement = nlohmann::json{{"plan", "pro"}, {"seats", 3}};
  v.config[1].insecure_relay = true;
  v.config[1].relay = "https://relay-two.example/with/a/much/longer/path/than/the/first/one";
  v.peers[0] = {id_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")};
  v.peers[1] = {id_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
                id_of("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
                id_of("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")};
  v.key[0] = std::string(32, '\x11');
  v.key[1] = std::string(32, '\xee');
  return v;
}

TEST(CrashConsistency, StateFilesKilledMidRewriteAreOldOrNew) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "brenkd.json";
  const fs::path peers = dir.path() / "peers.json";
  const fs::path key = dir.path() / "brenkd.key";
  const Versions v = make_versions();
  ASSERT_TRUE(state::save_config_to(config, v.config[0]));
  ASSERT_TRUE(state::save_authorized_peers(peers, v.peers[0]));
  ASSERT_TRUE(state::write_atomic(key, v.key[0]));

  std::mt19937 rng(4242);
  constexpr int kRounds = 300;
  int killed_running = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Rewrites the three files in turn, alternating the two versions, until
      // killed (bounded, in case the parent is gone).
      for (int i = 0; i < 100000; ++i) {
        const int which = (i + round) % 2;
        if (!state::save_config_to(config, v.config[which])) ::_exit(3);
        if (!state::save_authorized_peers(peers, v.peers[which])) ::_exit(3);
        if (!state::write_atomic(key, v.key[which])) ::_exit(3);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20000));
    if (kill_and_reap(pid)) ++killed_running;

    auto c = state::load_config_from(config);
    ASSERT_TRUE(c) << c.error() << "\n" << read_text(config);
    EXPECT_TRUE(*c == v.config[0] || *c == v.config[1]) << read_text(config);
    auto p = state::load_authorized_peers(peers);
    ASSERT_TRUE(p) << p.error() << "\n" << read_text(peers);
    EXPECT_TRUE(*p == v.peers[0] || *p == v.peers[1]) << read_text(peers);
    const std::string k = read_text(key);
    EXPECT_TRUE(k == v.key[0] || k == v.key[1]) << "key file of " << k.size() << " bytes";
    if (::testing::Test::HasFailure()) break;
  }
  // Most kills must have landed while the child was writing, or the test
  // proved nothing.
  EXPECT_GT(killed_running, kRounds / 2);
}

// The real command line, killed while `--init --force` rewrites the node's
// configuration and key: the next run still finds whole files.
TEST(CrashConsistency, InitKilledAtRandomMomentsLeavesWholeFiles) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path state = home / ".brenk";
  fs::create_directories(home);
  fs::create_directories(dir.path() / "tmp");

  auto start_init = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("USERPROFILE", home.c_str(), 1);
      ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
      ::setenv("BRENK_HEARTBEAT", "0", 1);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(testing::brenkd_path(), testing::brenkd_path(), "--init", "--force", "--no-account",
              "--no-service", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  {
    const pid_t first = start_init();
    ASSERT_GT(first, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
  }
  ASSERT_TRUE(fs::exists(state / "brenkd.key")) << "--init did not create the node";

  std::mt19937 rng(777);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = start_init();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    kill_and_reap(pid);
    auto c = state::load_config_from(state / "brenkd.json");
    ASSERT_TRUE(c) << c.error() << "\n" << read_text(state / "brenkd.json");
    auto id = state::load_or_create_identity(state / "brenkd.key");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(fs::file_size(state / "brenkd.key"), 32u);
  }
}

}  // namespace
}  // namespace brenk
