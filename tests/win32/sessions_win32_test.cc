// Terminal sessions of brenkd.exe on pseudo-consoles, end to end: the real
// daemon over its named pipe, cmd.exe and this test program as the sessions'
// programs. Under Wine the daemon starts each program through its own
// console step; on Windows directly: the scenarios are the same.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide.h"
#include "support/win32/pipe_daemon.h"
#include "util/uuid.h"

namespace brenk::testing::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kSpawn = 2, kAttach = 3, kInput = 4, kResize = 5, kDetach = 6, kKill = 7,
                  kKillAll = 8, kListSessions = 9, kShutdown = 10, kTakeWrite = 17;
constexpr uint8_t kSpawned = 129, kAttached = 130, kReplay = 131, kOutput = 132, kExited = 133,
                  kOk = 134, kError = 135, kSessionList = 136, kWriterChanged = 141;

// This test program doubles as a session's program (or a shell's child):
// started with BRENK_TEST_SESSION_CHILD set, it does that job and ends
// before any test runs.
//   hold: keeps 64 MiB touched, says "ready", and lives up to a minute;
//   spin: keeps a processor busy, says "ready", for up to a minute;
//   status: ends at once with the status 0xC000013A (an interrupted program).
constexpr size_t kHeldBytes = 64u << 20;
struct SessionChildRole {
  SessionChildRole() {
    const char* role = std::getenv("BRENK_TEST_SESSION_CHILD");
    if (role == nullptr) return;
    const std::string r(role);
    const auto until = Clock::now() + 60s;
    if (r == "hold") {
      std::vector<char> held(kHeldBytes, 1);
      std::printf("ready\n");
      std::fflush(stdout);
      while (Clock::now() < until && held[12345] == 1) std::this_thread::sleep_for(100ms);
    } else if (r == "spin") {
      std::printf("ready\n");
      std::fflush(stdout);
      volatile uint64_t x = 0;
      while (Clock::now() < until) x = x + 1;
    } else if (r == "status") {
      ::ExitProcess(0xC000013A);
    }
    std::exit(0);
  }
};
const SessionChildRole session_child_role;

std::string self_path() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return platform::from_wide(self);
}

// Waits (bounded) until `p` is gone: the end of a session is announced
// before its directory is removed.
bool gone_soon(const fs::path& p) {
  const auto deadline = Clock::now() + 10s;
  while (fs::exists(p)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string new_uuid() { return Uuid::new_v7().to_string(); }

std::vector<uint8_t> uuid_bytes(const std::string& text) {
  auto u = Uuid::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? std::vector<uint8_t>(u->bytes.begin(), u->bytes.end()) : std::vector<uint8_t>(16);
}

// One client of one session: every frame it receives is sorted into the
// session's output (Output and Replay bytes, in order), replies and events.
class Viewer {
 public:
  Viewer(const PipeDaemon& d, std::string uuid) : c_(d.connect()), uuid_(std::move(uuid)) {
    hello_ = c_.hello();
  }

  const std::string& uuid() const { return uuid_; }
  uint64_t sink_id() const { return hello_["sinkId"].get<uint64_t>(); }
  PipeClient& client() { return c_; }

  // Spawned or Error for this Spawn.
  json spawn(json fields) {
    json req = {{"id", next_id_},   {"op", "spawn"}, {"uuid", uuid_},
                {"kind", "shell"},  {"cols", 80},    {"rows", 24}};
    for (auto& [k, v] : fields.items()) req[k] = v;
    c_.send_json(kSpawn, req);
    return wait_reply(next_id_++);
  }
  json attach(int64_t since) {
    c_.send_json(kAttach, {{"id", next_id_}, {"op", "attach"}, {"uuid", uuid_},
                           {"sinceOffset", since}, {"cols", 80}, {"rows", 24}});
    return wait_reply(next_id_++);
  }
  json request(uint8_t tag, json body) {
    body["id"] = next_id_;
    c_.send_json(tag, body);
    return wait_reply(next_id_++);
  }
  void input(const std::string& text) {
    std::vector<uint8_t> body = uuid_bytes(uuid_);
    body.insert(body.end(), text.begin(), text.end());
    c_.send_frame(kInput, body);
  }

  // Receives until `done` holds; false when the time ran out first.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      auto f = c_.recv(left);
      if (!f) return done();
      take(*f);
    }
    return true;
  }
  // Waits until `needle` shows in the output's text (a console may redraw
  // a line piece by piece, with its control sequences between the letters).
  bool wait_output(const std::string& needle, std::chrono::milliseconds timeout = 30s) {
    return pump_until([&] { return visible_text(output_).find(needle) != std::string::npos; },
                      timeout);
  }
  json wait_event(uint8_t tag, std::chrono::milliseconds timeout = 30s) {
    return wait_first(events_, "_tag", tag, timeout);
  }
  json wait_reply(uint32_t id, std::chrono::milliseconds timeout = 30s) {
    return wait_first(replies_, "id", id, timeout);
  }
  const std::string& output() const { return output_; }
  const std::string& replayed() const { return replayed_; }

 private:
  // Takes the first of `from` whose `key` is `value`, receiving until one
  // comes; null when none came in time.
  template <class V>
  json wait_first(std::vector<json>& from, const char* key, V value,
                  std::chrono::milliseconds timeout) {
    json out;
    pump_until(
        [&] {
          for (auto it = from.begin(); it != from.end(); ++it) {
            if ((*it)[key] == value) {
              out = std::move(*it);
              from.erase(it);
              return true;
            }
          }
          return false;
        },
        timeout);
    return out;
  }

  void take(const wire::Frame& f) {
    if (f.tag == kOutput || f.tag == kReplay) {
      if (f.body.size() < 16) return;
      std::string bytes(f.body.begin() + 16, f.body.end());
      // A console that continues a terminal's cursor asks where it is and
      // shows nothing until told, as a terminal would answer.
      if (f.tag == kOutput && bytes.find("\x1b[6n") != std::string::npos) input("\x1b[1;1R");
      if (f.tag == kReplay) replayed_ += bytes;
      output_ += bytes;
      return;
    }
    json j = json::parse(f.body.begin(), f.body.end(), nullptr, false);
    j["_tag"] = f.tag;
    if (f.tag == kExited || f.tag == kWriterChanged) {
      events_.push_back(std::move(j));
    } else {
      replies_.push_back(std::move(j));
    }
  }

  PipeClient c_;
  std::string uuid_;
  json hello_;
  uint32_t next_id_ = 1;
  std::string output_;
  std::string replayed_;
  std::vector<json> replies_;
  std::vector<json> events_;
};

json session_in_list(Viewer& v, const std::string& uuid) {
  json list = v.request(kListSessions, {{"op", "listSessions"}});
  EXPECT_EQ(list["_tag"], kSessionList) << list;
  for (const auto& s : list["sessions"]) {
    if (s["uuid"] == uuid) return s;
  }
  return json();
}

TEST(WindowsSessions, ProgramsRunOnTheConsoleAndEndWithTheirExitCode) {
  PipeDaemon d(PipeDaemon::Options{.env = {{"BRENK_TEST_SESSION_CHILD", "status"}}});
  struct Case {
    const char* name;
    json spawn;
    const char* seen;  // printed by the program
    int code;
  };
  const std::vector<Case> cases = {
      // Enter is a carriage return, as a terminal sends it.
      {"typed into cmd", {{"shell", "cmd.exe"}, {"execCmd", "echo typed^-%OS%\rexit /b 3\r"}},
       "typed-Windows_NT", 3},
      // A name in any case and with a directory works as well; arguments
      // are never given to cmd.
      {"cmd by full path",
       {{"shell", "C:\\windows\\system32\\CMD.EXE"}, {"execCmd", "echo %TERM%\rexit /b 0\r"}},
       "xterm-256color", 0},
      // 0xC000013A is negative as a 32-bit signed number: announced as -1.
      {"status with the high bit", {{"shell", self_path()}}, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    json spawned = v.spawn(c.spawn);
    ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
    EXPECT_EQ(spawned["reused"], false);
    ASSERT_TRUE(spawned["shellPid"].is_number()) << spawned;
    if (c.seen) {
      EXPECT_TRUE(v.wait_output(c.seen)) << v.output();
    }
    json exited = v.wait_event(kExited);
    EXPECT_EQ(exited, (json{{"id", 0}, {"op", "exited"}, {"uuid", v.uuid()}, {"code", c.code},
                            {"_tag", kExited}}));
    // Ended sessions leave the registry and their directory.
    EXPECT_EQ(v.attach(0)["code"], "nosession");
    EXPECT_TRUE(gone_soon(d.state_dir() / "sessions" / v.uuid()));
  }
}

TEST(WindowsSessions, SpawnFailuresAreAnsweredWithTheSystemsText) {
  PipeDaemon d;
  struct Case {
    const char* name;
    json spawn;
  };
  std::vector<Case> cases = {
      {"missing program", {{"shell", "C:\\nowhere\\nothing.exe"}}},
      {"not on PATH", {{"shell", "no-such-program-here"}}},
  };
  // An empty shell means /bin/sh, which Windows does not have. Wine finds
  // the Unix file of that name and runs it.
  if (!under_wine()) cases.push_back({"empty shell", {{"shell", ""}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    json err = v.spawn(c.spawn);
    ASSERT_EQ(err["_tag"], kError) << err;
    EXPECT_EQ(err["code"], "io");
    EXPECT_NE(err["msg"].get<std::string>().find("(os error 2)"), std::string::npos) << err;
    EXPECT_EQ(v.attach(0)["code"], "nosession");
  }
}

TEST(WindowsSessions, MetaFileAndWorkingDirectoryFollowTheRequest) {
  PipeDaemon d;
  const fs::path work = d.home() / "work dir";
  fs::create_directories(work);
  Viewer v(d, new_uuid());
  json spawned = v.spawn({{"shell", "cmd.exe"}, {"cwd", work.string()}, {"brenkId", "b-1"}});
  ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
  v.input("cd\r");
  EXPECT_TRUE(v.wait_output("work dir")) << v.output();
  std::ifstream in(d.state_dir() / "sessions" / v.uuid() / "meta.json");
  std::stringstream meta;
  meta << in.rdbuf();
  const json m = json::parse(meta.str(), nullptr, false);
  EXPECT_EQ(m["uuid"], v.uuid()) << meta.str();
  EXPECT_EQ(m["cwd"], work.string());
  EXPECT_EQ(m["execCmd"], nullptr);
  EXPECT_EQ(m["shellPid"], spawned["shellPid"]);
  EXPECT_EQ(m["brenkId"], "b-1");
  EXPECT_FALSE(m.contains("wingId"));
  v.input("exit /b 0\r");
  EXPECT_EQ(v.wait_event(kExited)["code"], 0);
}

// The client that stays sees every byte; the one that detaches and comes
// back at its own offset gets the missed bytes as Replay and then the live
// ones: together exactly the same stream.
TEST(WindowsSessions, OutputIsByteExactAcrossDetachAndReattachWithReplay) {
  PipeDaemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  ASSERT_EQ(a.spawn({{"shell", "cmd.exe"}})["_tag"], kSpawned);
  a.input("echo first^-part\r");
  ASSERT_TRUE(a.wait_output("first-part")) << a.output();

  Viewer b(d, uuid);
  json attached_b = b.attach(0);
  ASSERT_EQ(attached_b["_tag"], kAttached) << attached_b;
  EXPECT_EQ(attached_b["fromOffset"], 0);
  // b is not the writer: its keys are dropped.
  b.input("echo never^-typed\r");

  ASSERT_EQ(a.request(kDetach, {{"op", "detach"}, {"uuids", {uuid}}})["_tag"], kOk);
  // a's writer role went with the detach; b takes it and types.
  ASSERT_EQ(b.request(kTakeWrite, {{"op", "takeWrite"}, {"uuid", uuid}})["_tag"], kOk);
  // a's detach released the role first (writer null), then b took it.
  EXPECT_EQ(b.wait_event(kWriterChanged)["writer"], nullptr);
  EXPECT_EQ(b.wait_event(kWriterChanged)["writer"], b.sink_id());
  b.input("echo second^-part\r");
  ASSERT_TRUE(b.wait_output("second-part")) << b.output();

  const std::string before = a.output();
  json attached_a = a.attach(static_cast<int64_t>(before.size()));
  ASSERT_EQ(attached_a["_tag"], kAttached) << attached_a;
  EXPECT_EQ(attached_a["fromOffset"], before.size());
  EXPECT_EQ(attached_a["reset"], false);
  EXPECT_EQ(attached_a["droppedBytes"], 0);
  ASSERT_TRUE(a.wait_output("second-part")) << a.output();
  EXPECT_NE(visible_text(a.replayed()).find("second-part"), std::string::npos);

  b.input("exit /b 5\r");
  EXPECT_EQ(a.wait_event(kExited)["code"], 5);
  EXPECT_EQ(b.wait_event(kExited)["code"], 5);
  // Whatever came after the exit is in both as well.
  a.pump_until([] { return false; }, 300ms);
  b.pump_until([] { return false; }, 300ms);
  EXPECT_EQ(a.output(), b.output());
  EXPECT_EQ(attached_a["toOffset"].get<uint64_t>(), a.replayed().size() + before.size());
  EXPECT_EQ(visible_text(b.output()).find("never-typed"), std::string::npos)
      << "typed by a viewer that was not the writer: " << b.output();
}

TEST(WindowsSessions, KillEndsTheWholeProcessTreeWithCodeOne) {
  PipeDaemon d(PipeDaemon::Options{.env = {{"BRENK_TEST_SESSION_CHILD", "hold"}}});
  Viewer v(d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "cmd.exe"}, {"execCmd", "\"" + self_path() + "\"\r"}})["_tag"],
            kSpawned);
  ASSERT_TRUE(v.wait_output("ready")) << v.output();
  // A malformed uuid is answered Ok and changes nothing.
  EXPECT_EQ(v.request(kKill, {{"op", "kill"}, {"uuid", "not-a-uuid"}})["_tag"], kOk);
  EXPECT_EQ(v.request(kKill, {{"op", "kill"}, {"uuid", v.uuid()}})["_tag"], kOk);
  EXPECT_EQ(v.wait_event(kExited, 20s)["code"], 1);
}

TEST(WindowsSessions, KillAllEndsEverySessionWithMinusOne) {
  PipeDaemon d;
  Viewer a(d, new_uuid()), b(d, new_uuid());
  ASSERT_EQ(a.spawn({{"shell", "cmd.exe"}})["_tag"], kSpawned);
  ASSERT_EQ(b.spawn({{"shell", "cmd.exe"}})["_tag"], kSpawned);
  EXPECT_EQ(a.request(kKillAll, {{"op", "killAll"}}), (json{{"id", 2}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_EQ(a.wait_event(kExited)["code"], -1);
  EXPECT_EQ(b.wait_event(kExited)["code"], -1);
  json list = a.request(kListSessions, {{"op", "listSessions"}});
  EXPECT_EQ(list["sessions"], json::array()) << list;
}

TEST(WindowsSessions, ASecondSpawnReusesTheLiveSessionAndShutdownEndsIt) {
  PipeDaemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid), b(d, uuid);
  json first = a.spawn({{"shell", "cmd.exe"}});
  ASSERT_EQ(first["_tag"], kSpawned) << first;
  // Another program and size: the running session is re-used as it is.
  json second = b.spawn({{"shell", "C:\\nowhere\\nothing.exe"}, {"cols", 100}});
  EXPECT_EQ(second, (json{{"id", 1}, {"uuid", uuid}, {"shellPid", first["shellPid"]},
                          {"reused", true}, {"_tag", kSpawned}}));
  EXPECT_EQ(a.request(kShutdown, {{"op", "shutdown"}}), (json{{"id", 2}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_EQ(a.wait_event(kExited)["code"], -1);
  EXPECT_EQ(b.wait_event(kExited)["code"], -1);
  EXPECT_EQ(a.wait_reply(0), (json{{"id", 0}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_EQ(d.wait_exit(10s), 0);
}

TEST(WindowsSessions, ListingReportsTheMemoryOfTheWholeProcessTree) {
  PipeDaemon d(PipeDaemon::Options{.env = {{"BRENK_TEST_SESSION_CHILD", "hold"}}});
  Viewer v(d, new_uuid());
  json spawned = v.spawn({{"shell", "cmd.exe"}, {"execCmd", "\"" + self_path() + "\"\r"}});
  ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
  ASSERT_TRUE(v.wait_output("ready")) << v.output();
  const json s = session_in_list(v, v.uuid());
  ASSERT_TRUE(s.is_object()) << "not listed";
  EXPECT_EQ(s["shellPid"], spawned["shellPid"]);
  EXPECT_EQ(s["alive"], true);
  EXPECT_EQ(s["kind"], "shell");
  ASSERT_TRUE(s["cpu"].is_number()) << s;
  ASSERT_TRUE(s["memoryBytes"].is_number()) << s;
  // The child's 64 MiB are counted: the program itself holds far less.
  EXPECT_GT(s["memoryBytes"].get<uint64_t>(), kHeldBytes) << s;
  EXPECT_EQ(v.request(kKill, {{"op", "kill"}, {"uuid", v.uuid()}})["_tag"], kOk);
  EXPECT_EQ(v.wait_event(kExited, 20s)["code"], 1);
}

TEST(WindowsSessions, ListingReportsTheCpuOfABusyTree) {
  if (under_wine()) {
    GTEST_SKIP() << "Wine reports no processor time for processes (their CPU figures stay 0)";
  }
  PipeDaemon d(PipeDaemon::Options{.env = {{"BRENK_TEST_SESSION_CHILD", "spin"}}});
  Viewer v(d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "cmd.exe"}, {"execCmd", "\"" + self_path() + "\"\r"}})["_tag"],
            kSpawned);
  ASSERT_TRUE(v.wait_output("ready")) << v.output();
  double cpu = 0;
  // The first listing starts the measurement; a later one (1.5 s on) reads it.
  for (int i = 0; i < 10 && cpu <= 0; ++i) {
    cpu = session_in_list(v, v.uuid())["cpu"].get<double>();
    std::this_thread::sleep_for(1600ms);
  }
  EXPECT_GT(cpu, 10.0);
  v.request(kKill, {{"op", "kill"}, {"uuid", v.uuid()}});
}

TEST(WindowsSessions, ResizeTakesEffectOnTheConsole) {
  if (under_wine()) GTEST_SKIP() << "Wine's ResizePseudoConsole is not implemented (E_NOTIMPL)";
  PipeDaemon d;
  Viewer v(d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "cmd.exe"}, {"cols", 80}, {"rows", 24}})["_tag"], kSpawned);
  Viewer other(d, v.uuid());  // neither attached nor the writer
  EXPECT_EQ(other.request(kResize, {{"op", "resize"}, {"uuid", v.uuid()}, {"cols", 100},
                                    {"rows", 30}})["_tag"],
            kOk);
  v.input("mode con\r");
  EXPECT_TRUE(v.wait_output("100")) << v.output();
  v.input("exit /b 0\r");
  EXPECT_EQ(v.wait_event(kExited)["code"], 0);
}

// The console step between a console and its program is no command of its
// own: started by anyone but the daemon it is an unknown argument.
TEST(WindowsSessions, TheConsoleStepRefusesToRunOutsideItsRole) {
  struct Case {
    const char* name;
    EnvList env;
  };
  const std::vector<Case> cases = {
      {"no marker", {}},
      // The marker names a process that is not this one's parent.
      {"marker of another process", {{"BRENKD_CONSOLE_SHIM_PARENT", "4"}}},
      {"marker that is no process id", {{"BRENKD_CONSOLE_SHIM_PARENT", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExeRun r = run_brenkd({"--brenkd-console-shim", "cmd.exe", "/c", "exit", "9"}, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("brenkd: unknown argument: --brenkd-console-shim\nusage:", 0), 0u)
        << r.err;
    // The usage text does not name it.
    EXPECT_EQ(r.err.find("console-shim", r.err.find("usage:")), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Every session's program starts, prints and ends; none of them hangs the
// next (bounded: each step has its deadline).
TEST(WindowsSessions, FiftySessionsInARowSpawnPrintAndExit) {
  PipeDaemon d;
  auto c = d.connect();
  c.hello();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    Viewer v(d, new_uuid());
    const std::string mark = "round-" + std::to_string(i);
    ASSERT_EQ(v.spawn({{"shell", "cmd.exe"}, {"execCmd", "echo round^-" + std::to_string(i) + "\rexit /b 7\r"}})["_tag"],
              kSpawned);
    ASSERT_TRUE(v.wait_output(mark, 20s)) << v.output();
    ASSERT_EQ(v.wait_event(kExited, 20s)["code"], 7);
  }
}

}  // namespace
}  // namespace brenk::testing::win32
