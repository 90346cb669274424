// The end of sessions end to end: Kill, KillAll, Shutdown, and the listing
// with the usage of each session's process tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "session_harness.h"
#include "support/proc_sample.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;

TEST(SessionLifecycle, KillHangsUpFirstThenKillsWhatIsLeftAndReportsTheProgramsOwnCode) {
  Daemon d;
  const fs::path marker = d.root() / "saved";
  struct Case {
    const char* name;
    std::string exec_cmd;
    int want_code;
  };
  const Case cases[] = {
      // Ignores the hang-up: killed after its second, 128 + SIGKILL.
      {"ignores the hang-up", "trap '' TERM HUP INT; echo ready; while :; do sleep 1; done\n", 137},
      // Saves its work when its terminal goes away and ends with its own code.
      // (A shell runs its trap once its foreground command ends: a short one
      // keeps that well inside the second.)
      {"saves on hang-up",
       "trap 'echo saved > " + marker.string() +
           "; exit 7' HUP; echo ready; while :; do sleep 0.1; done\n",
       7},
      // A plain shell ends as a hung-up shell does: 128 + SIGHUP.
      {"plain shell", "echo ready; while :; do sleep 1; done\n", 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    ASSERT_EQ(v.spawn({{"shell", "/bin/sh"}, {"execCmd", c.exec_cmd}})["_tag"], kSpawned);
    v.catch_up();
    ASSERT_TRUE(v.wait_output("ready"));
    v.send(kKill, {{"id", 4}, {"op", "kill"}, {"uuid", v.uuid()}});
    EXPECT_EQ(v.wait_reply(4), (json{{"id", 4}, {"ok", true}, {"_tag", kOk}}));
    json exited = v.wait_event(kExited);
    EXPECT_EQ(exited["code"], c.want_code) << exited;
    // The directory goes right after the announcement.
    EXPECT_TRUE(eventually([&] { return !fs::exists(d.state_dir() / "sessions" / v.uuid()); }));
  }
  std::ifstream saved(marker);
  std::string line;
  std::getline(saved, line);
  EXPECT_EQ(line, "saved");
  Viewer v(d, new_uuid());
  v.send(kKill, {{"id", 5}, {"op", "kill"}, {"uuid", "not-a-uuid"}});
  EXPECT_EQ(v.wait_reply(5)["_tag"], kOk);
  v.send(kKill, {{"id", 6}, {"uuid", v.uuid()}});
  EXPECT_EQ(v.wait_reply(0),
            (json{{"id", 0}, {"code", "protocol"}, {"msg", "bad Kill"}, {"_tag", kError}}));
}

TEST(SessionLifecycle, KillAllEndsEverySessionBeforeItAnswers) {
  Daemon d;
  Viewer a(d, new_uuid());
  Viewer b(d, new_uuid());
  // One shell that ignores the hang-up and TERM, one ordinary one.
  ASSERT_EQ(
      a.spawn({{"shell", "/bin/sh"},
               {"execCmd", "trap '' TERM HUP; echo ready; while :; do sleep 1; done\n"}})["_tag"],
      kSpawned);
  ASSERT_EQ(b.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  a.catch_up();
  ASSERT_TRUE(a.wait_output("ready"));
  ASSERT_TRUE(fs::exists(d.state_dir() / "sessions" / a.uuid() / "meta.json"));

  a.send(kKillAll, {{"id", 12}, {"op", "killAll"}});
  json ok = a.wait_reply(12);
  EXPECT_EQ(ok, (json{{"id", 12}, {"ok", true}, {"_tag", kOk}}));
  // Exited -1 came before the Ok.
  auto& events = a.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, kExited);
  EXPECT_EQ(events.front().second["code"], -1);
  events.erase(events.begin());
  // The ordinary shell ended of the hang-up, within the second: its own
  // output pump announces how it ended.
  EXPECT_EQ(b.wait_event(kExited)["code"], 129);

  json list = a.list_sessions(13);
  EXPECT_EQ(list, (json{{"id", 13}, {"sessions", json::array()}, {"_tag", kSessionList}}));
  EXPECT_FALSE(fs::exists(d.state_dir() / "sessions" / a.uuid()));
  EXPECT_TRUE(eventually([&] { return !fs::exists(d.state_dir() / "sessions" / b.uuid()); }));
  a.drain(1500ms);
  EXPECT_EQ(a.count_events(kExited), 0u);  // no second Exited when the pump ends later

  // A malformed body is answered with id 0.
  a.send(kKillAll, {{"op", "killAll"}});
  EXPECT_EQ(a.wait_reply(0)["_tag"], kOk);
}

TEST(SessionLifecycle, ListSessionsReportsEachShellWithItsProcessTree) {
  Daemon d;
  Viewer v(d, new_uuid());
  // The shell starts a child shell that holds 20 MB in a variable.
  const std::string exec_cmd =
      "sh -c 'x=$(head -c 20000000 /dev/zero | tr \"\\0\" a); echo held; sleep 60'\n";
  json spawned = v.spawn({{"shell", "/bin/sh"},
                          {"kind", "ai-term"},
                          {"cwd", "~"},
                          {"brenkId", "b-7"},
                          {"execCmd", exec_cmd}});
  ASSERT_EQ(spawned["_tag"], kSpawned);
  v.catch_up();
  ASSERT_TRUE(v.wait_output("held"));
  const int shell_pid = spawned["shellPid"].get<int>();

  json list = v.list_sessions(21);
  ASSERT_EQ(list["_tag"], kSessionList) << list;
  ASSERT_EQ(list["sessions"].size(), 1u);
  json s = list["sessions"][0];
  EXPECT_EQ(s["uuid"], v.uuid());
  EXPECT_EQ(s["shellPid"], shell_pid);
  EXPECT_EQ(s["kind"], "ai-term");
  EXPECT_EQ(s["cwd"], "~");
  EXPECT_EQ(s["execCmd"], exec_cmd);
  EXPECT_EQ(s["alive"], true);
  EXPECT_GE(s["totalWritten"].get<uint64_t>(), 4u);
  EXPECT_GT(s["spawnedAt"].get<int64_t>(), 1600000000000);
  EXPECT_EQ(s["brenkId"], "b-7");
  EXPECT_EQ(s["wingId"], nullptr);
  ASSERT_TRUE(s["cpu"].is_number()) << s;
  ASSERT_TRUE(s["memoryBytes"].is_number()) << s;
  // The tree's memory is far more than the shell's own.
  const long shell_rss_kib = sample_process(shell_pid).rss_kib;
  ASSERT_GE(shell_rss_kib, 0);
  EXPECT_GT(s["memoryBytes"].get<uint64_t>(),
            static_cast<uint64_t>(shell_rss_kib) * 1024 + (16u << 20));
  std::vector<std::string> keys;
  for (auto& [k, val] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 12u);

  // A malformed body is answered with id 0.
  v.send(kListSessions, {{"id", "x"}});
  EXPECT_EQ(v.wait_reply(0)["_tag"], kSessionList);
}

TEST(SessionLifecycle, ShutdownKillsSessionsAnswersTwiceAndEndsTheDaemon) {
  Daemon d;
  Viewer v(d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  v.send(kShutdown, {{"id", 31}, {"op", "shutdown"}});
  EXPECT_EQ(v.wait_reply(31), (json{{"id", 31}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_EQ(v.wait_event(kExited)["code"], 129);  // hung up, as a closed terminal window
  EXPECT_EQ(v.wait_reply(0), (json{{"id", 0}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_TRUE(v.client().wait_closed(5s));
  EXPECT_EQ(d.wait_exit(10s), 0);
}

// The file a process has on descriptor `fd` ("/dev/null", "/dev/pts/3", ...).
std::string fd_target(int pid, int fd) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

// A session whose program closed its terminal and ignores the hang-up: the
// end of its output comes long before the end of the program.
const char* const kLeftItsTerminal =
    "trap '' HUP; echo ready; exec </dev/null >/dev/null 2>&1; exec sleep 300\n";

// Spawns a program that leaves its terminal and waits until it has.
void spawn_one_that_left_its_terminal(Viewer& v) {
  json spawned = v.spawn({{"shell", "/bin/sh"}, {"execCmd", kLeftItsTerminal}});
  ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
  v.catch_up();
  ASSERT_TRUE(v.wait_output("ready"));
  const int pid = spawned["shellPid"].get<int>();
  ASSERT_TRUE(eventually([&] {
    return fd_target(pid, 0) == "/dev/null" && fd_target(pid, 1) == "/dev/null" &&
           fd_target(pid, 2) == "/dev/null";
  }));
}

TEST(SessionLifecycle, KillAllAndShutdownEndProgramsThatLeftTheirTerminal) {
  {
    Daemon d;
    Viewer gone(d, new_uuid());
    Viewer plain(d, new_uuid());
    ASSERT_NO_FATAL_FAILURE(spawn_one_that_left_its_terminal(gone));
    ASSERT_EQ(plain.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);

    gone.send(kKillAll, {{"id", 12}, {"op", "killAll"}});
    EXPECT_EQ(gone.wait_reply(12, 10s), (json{{"id", 12}, {"ok", true}, {"_tag", kOk}}))
        << "KillAll never answered";
    EXPECT_EQ(gone.wait_event(kExited, 5s)["code"], -1);
    EXPECT_EQ(plain.wait_event(kExited, 5s)["code"], 129);
    EXPECT_EQ(plain.list_sessions(13),
              (json{{"id", 13}, {"sessions", json::array()}, {"_tag", kSessionList}}));
  }
  {
    Daemon d;
    Viewer gone(d, new_uuid());
    ASSERT_NO_FATAL_FAILURE(spawn_one_that_left_its_terminal(gone));
    gone.send(kShutdown, {{"id", 31}, {"op", "shutdown"}});
    EXPECT_EQ(gone.wait_reply(31), (json{{"id", 31}, {"ok", true}, {"_tag", kOk}}));
    EXPECT_EQ(d.wait_exit(10s), 0) << "the daemon did not end";
  }
}

TEST(SessionLifecycle, ADaemonRemovesTheSessionDirectoriesAKilledOneLeftBehind) {
  Daemon first;
  Viewer a(first, new_uuid());
  Viewer b(first, new_uuid());
  ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  ASSERT_EQ(b.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  const fs::path sessions = first.state_dir() / "sessions";
  ASSERT_TRUE(eventually([&] {
    return fs::exists(sessions / a.uuid() / "meta.json") &&
           fs::exists(sessions / b.uuid() / "meta.json");
  }));

  // Things that are not this daemon's own session directories, or that lead
  // elsewhere: none of them may be followed, and nothing outside may go.
  const fs::path outside = first.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "meta.json") << "{}";
  std::ofstream(outside / "precious") << "keep";
  const std::string link_named_like_a_session = new_uuid();
  fs::create_directory_symlink(outside, sessions / link_named_like_a_session);
  const fs::path with_link = sessions / new_uuid();
  fs::create_directories(with_link);
  std::ofstream(with_link / "meta.json") << "{}";
  fs::create_directory_symlink(outside, with_link / "data");
  const fs::path with_subdir = sessions / new_uuid();
  fs::create_directories(with_subdir / "keep");
  std::ofstream(with_subdir / "meta.json") << "{}";
  const fs::path not_a_session = sessions / "notes";
  fs::create_directories(not_a_session);
  std::ofstream(not_a_session / "meta.json") << "{}";

  // The daemon dies without a word.
  const int killed = first.kill_abruptly();
  ASSERT_EQ(first.wait_exit(10s), killed);

  Daemon::Options same_home;
  same_home.env = {{"HOME", first.home().string()},
                   {"USERPROFILE", first.home().string()},
                   {"BRENK_SOCKET", first.socket_path().string()}};
  Daemon second(same_home);
  EXPECT_FALSE(fs::exists(sessions / a.uuid()));
  EXPECT_FALSE(fs::exists(sessions / b.uuid()));
  EXPECT_FALSE(fs::exists(with_link));
  // Links are removed or left, never followed.
  EXPECT_TRUE(fs::is_symlink(sessions / link_named_like_a_session));
  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_TRUE(fs::exists(outside / "meta.json"));
  EXPECT_TRUE(fs::exists(with_subdir / "keep"));
  EXPECT_TRUE(fs::exists(not_a_session / "meta.json"));

  // Its own sessions are kept while they live.
  Viewer c(second, new_uuid());
  ASSERT_EQ(c.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  EXPECT_TRUE(eventually([&] { return fs::exists(sessions / c.uuid() / "meta.json"); }));
}

}  // namespace
}  // namespace brenk::testing
