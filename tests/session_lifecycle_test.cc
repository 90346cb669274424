// The end of sessions end to end: Kill, KillAll, Shutdown, and the listing
// with the usage of each session's process tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "session_harness.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;

TEST(SessionLifecycle, KillEndsAProgramThatIgnoresTermButLetsOneThatEndsAloneGiveItsCode) {
  Daemon d;
  struct Case {
    const char* name;
    std::string exec_cmd;
    int want_code;
  };
  const Case cases[] = {
      // Killed after its second: 128 + SIGKILL.
      {"ignores TERM", "trap '' TERM HUP INT; echo ready; while :; do sleep 1; done\n", 137},
      // Ends by itself within the second: not terminated, its own code.
      {"ends alone", "echo ready; sleep 0.3; exit 7\n", 7},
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
  EXPECT_EQ(b.wait_event(kExited)["code"], -1);

  json list = a.list_sessions(13);
  EXPECT_EQ(list, (json{{"id", 13}, {"sessions", json::array()}, {"_tag", kSessionList}}));
  EXPECT_FALSE(fs::exists(d.state_dir() / "sessions" / a.uuid()));
  EXPECT_FALSE(fs::exists(d.state_dir() / "sessions" / b.uuid()));
  a.drain(1500ms);
  EXPECT_EQ(a.count_events(kExited), 0u);  // no second Exited when the pump ends later

  // A malformed body is answered with id 0.
  a.send(kKillAll, {{"op", "killAll"}});
  EXPECT_EQ(a.wait_reply(0)["_tag"], kOk);
}

uint64_t rss_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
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
  EXPECT_GT(s["memoryBytes"].get<uint64_t>(), rss_bytes(shell_pid) + (16u << 20));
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
  EXPECT_EQ(v.wait_event(kExited)["code"], -1);
  EXPECT_EQ(v.wait_reply(0), (json{{"id", 0}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_TRUE(v.client().wait_closed(5s));
  EXPECT_EQ(d.wait_exit(10s), 0);
}

}  // namespace
}  // namespace brenk::testing
