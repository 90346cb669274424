// Terminal sessions end to end: a real brenkd, real shells, the protocol over
// its socket.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "session_harness.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;

fs::path session_dir(const Daemon& d, const std::string& uuid) {
  return d.state_dir() / "sessions" / uuid;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Sessions, SpawnStreamsOutputAndAnnouncesTheExitCodeOnceToEveryViewer) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  // The program waits for a line, so the second viewer is attached in time.
  json spawned = a.spawn({{"shell", "/bin/sh"}, {"execCmd", "read x; echo got-$x; exit 3\n"}});
  ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
  EXPECT_EQ(spawned["uuid"], uuid);
  EXPECT_EQ(spawned["reused"], false);
  ASSERT_TRUE(spawned["shellPid"].is_number());

  // While it lives, the session has its directory with meta.json.
  fs::path dir = session_dir(d, uuid);
  std::string meta = read_file(dir / "meta.json");
  EXPECT_NE(meta.find("\"uuid\": \"" + uuid + "\",\n  \"kind\": \"shell\",\n  \"cwd\": null"),
            std::string::npos)
      << meta;

  Viewer b(d, uuid);
  json attached = b.attach(0);
  ASSERT_EQ(attached["_tag"], kAttached) << attached;

  a.input("x\r");
  ASSERT_TRUE(a.wait_output("got-x"));
  json exited_a = a.wait_event(kExited);
  json exited_b = b.wait_event(kExited);
  EXPECT_EQ(exited_a, (json{{"id", 0}, {"op", "exited"}, {"uuid", uuid}, {"code", 3}}));
  EXPECT_EQ(exited_b, exited_a);
  a.drain(200ms);
  b.drain(200ms);
  EXPECT_EQ(a.count_events(kExited), 0u);  // announced once
  EXPECT_EQ(b.count_events(kExited), 0u);
  EXPECT_NE(b.output().find("got-x"), std::string::npos);

  // The session is gone: no re-attach, and its directory was removed.
  json again = b.attach(0, 80, 24, 9);
  EXPECT_EQ(again,
            (json{{"id", 9}, {"code", "nosession"}, {"msg", "unknown uuid"}, {"_tag", kError}}));
  EXPECT_FALSE(fs::exists(dir));
}

TEST(Sessions, ReattachReplaysWhatTheRingStillHolds) {
  Daemon d;
  const std::string uuid = new_uuid();
  {
    // A one-byte ring that has seen five bytes keeps the fifth only.
    Viewer a(d, uuid);
    json spawned =
        a.spawn({{"shell", "/bin/sh"}, {"ringBytes", 1}, {"execCmd", "printf abcde; read x\n"}});
    ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
    ASSERT_TRUE(eventually([&] {
      json s = find_session(a.list_sessions(), uuid);
      return s.is_object() && s["totalWritten"] == 5;
    }));
  }  // the first client goes away
  Viewer b(d, uuid);
  json attached = b.attach(0);
  EXPECT_EQ(attached["fromOffset"], 4);
  EXPECT_EQ(attached["toOffset"], 5);
  EXPECT_EQ(attached["droppedBytes"], 4);
  EXPECT_EQ(attached["reset"], false);
  EXPECT_EQ(attached["uuid"], uuid);
  EXPECT_EQ(attached["epoch"], b.epoch());
  ASSERT_TRUE(b.pump_until([&] { return b.replay_frames() == 1; }));
  EXPECT_EQ(b.last_replay(), "e");
}

TEST(Sessions, ReattachAfterADisconnectResumesFromTheOffsetSeen) {
  Daemon d;
  const std::string uuid = new_uuid();
  size_t seen = 0;
  std::string before;
  {
    Viewer a(d, uuid);
    ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
    a.input("echo one$((0+1))\r");
    ASSERT_TRUE(a.wait_output("one1"));
    a.drain(200ms);
    seen = a.output().size();
    before = a.output();
    a.input("echo two$((1+1))\r");
    // Disconnect before reading the answer: it lands in the ring only.
  }
  Viewer b(d, uuid);
  json s;
  ASSERT_TRUE(eventually([&] {
    s = find_session(b.list_sessions(), uuid);
    // The terminal's echo of the command line ("echo two$((1+1))\r\n", 18
    // bytes) comes first; the answer "two2" is written only after it.
    return s.is_object() && s["totalWritten"].get<size_t>() >= seen + 18 + 4;
  }));
  json attached = b.attach(static_cast<int64_t>(seen));
  EXPECT_EQ(attached["fromOffset"], seen);
  EXPECT_EQ(attached["droppedBytes"], 0);
  EXPECT_EQ(attached["reset"], false);
  ASSERT_TRUE(b.pump_until([&] { return b.replay_frames() == 1; }));
  EXPECT_EQ(b.last_replay().size(), attached["toOffset"].get<size_t>() - seen);
  EXPECT_NE(b.last_replay().find("two2"), std::string::npos);
  EXPECT_EQ(b.last_replay().find("one1"), std::string::npos);

  // The re-attached viewer became the writer (nobody held the role) and its
  // input works; live output follows the replay.
  b.input("echo three$((1+2))\r");
  ASSERT_TRUE(b.wait_output("three3"));

  // Offsets past the end reset; a negative one means live output only.
  json past = b.attach(1'000'000'000, 80, 24, 3);
  EXPECT_EQ(past["reset"], true);
  EXPECT_EQ(past["fromOffset"], past["toOffset"]);
  json live = b.attach(-1, 80, 24, 4);
  EXPECT_EQ(live["reset"], false);
  EXPECT_EQ(live["droppedBytes"], 0);
  EXPECT_EQ(live["fromOffset"], live["toOffset"]);
}

TEST(Sessions, TwoViewersReceiveIdenticalOutputInTheSameOrder) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  ASSERT_EQ(
      a.spawn({{"shell", "/bin/sh"}, {"execCmd", "read x; seq 1 20000; echo end-$x\n"}})["_tag"],
      kSpawned);
  Viewer b(d, uuid);
  json attached = b.attach(0);
  ASSERT_EQ(attached["_tag"], kAttached);
  a.input("x\r");
  ASSERT_TRUE(a.wait_output("end-x"));
  ASSERT_TRUE(b.wait_output("end-x"));
  EXPECT_EQ(a.output(), b.output());
  EXPECT_GT(a.output().size(), 100000u);
}

TEST(Sessions, WriterRoleMovesWithTakeWriteAndIsReleasedWhenTheWriterLeaves) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  auto b = std::make_unique<Viewer>(d, uuid);
  ASSERT_EQ(b->attach(-1)["_tag"], kAttached);  // a holds the role: no event

  // Input from a viewer that is not the writer is ignored.
  b->input("echo from-b$((0+1))\r");
  a.input("echo from-a$((0+1))\r");
  ASSERT_TRUE(a.wait_output("from-a1"));
  ASSERT_TRUE(b->wait_output("from-a1"));
  a.drain(300ms);
  EXPECT_EQ(a.output().find("from-b"), std::string::npos);

  // TakeWrite: every viewer is told, and a's input is ignored from now on.
  b->send(kTakeWrite, {{"id", 5}, {"uuid", uuid}});
  EXPECT_EQ(b->wait_reply(5), (json{{"id", 5}, {"ok", true}, {"_tag", kOk}}));
  json expect_b = {{"id", 0}, {"uuid", uuid}, {"writer", b->sink_id()}};
  EXPECT_EQ(a.wait_event(kWriterChanged), expect_b);
  EXPECT_EQ(b->wait_event(kWriterChanged), expect_b);
  a.input("echo again-a$((0+1))\r");
  b->input("echo again-b$((0+1))\r");
  ASSERT_TRUE(a.wait_output("again-b1"));
  a.drain(300ms);
  EXPECT_EQ(a.output().find("again-a"), std::string::npos);

  // A second TakeWrite by the holder changes nothing and says nothing.
  b->send(kTakeWrite, {{"id", 6}, {"uuid", uuid}});
  EXPECT_EQ(b->wait_reply(6)["_tag"], kOk);
  // ReleaseWrite by a non-writer: Ok, no event.
  a.send(kReleaseWrite, {{"id", 7}, {"uuid", uuid}});
  EXPECT_EQ(a.wait_reply(7)["_tag"], kOk);
  a.drain(200ms);
  EXPECT_EQ(a.count_events(kWriterChanged), 0u);

  // The writer's connection closes: nobody holds the role.
  b.reset();
  EXPECT_EQ(a.wait_event(kWriterChanged), (json{{"id", 0}, {"uuid", uuid}, {"writer", nullptr}}));
  a.input("echo orphan$((0+1))\r");
  a.drain(300ms);
  EXPECT_EQ(a.output().find("orphan1"), std::string::npos);
  // The next Attach claims it.
  ASSERT_EQ(a.attach(-1, 80, 24, 8)["_tag"], kAttached);
  EXPECT_EQ(a.wait_event(kWriterChanged),
            (json{{"id", 0}, {"uuid", uuid}, {"writer", a.sink_id()}}));
  a.input("echo claimed$((0+1))\r");
  EXPECT_TRUE(a.wait_output("claimed1"));

  // Errors of the writer requests.
  a.send(kTakeWrite, {{"id", 9}, {"uuid", "nope"}});
  EXPECT_EQ(a.wait_reply(9),
            (json{{"id", 9}, {"code", "protocol"}, {"msg", "bad uuid"}, {"_tag", kError}}));
  a.send(kTakeWrite, {{"id", 10}, {"uuid", new_uuid()}});
  EXPECT_EQ(a.wait_reply(10)["code"], "nosession");
  a.send(kReleaseWrite, {{"id", 11}, {"uuid", new_uuid()}});
  EXPECT_EQ(a.wait_reply(11)["_tag"], kOk);
}

TEST(Sessions, DetachStopsOutputAndReleasesTheWriterRole) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}})["_tag"], kSpawned);
  Viewer b(d, uuid);
  ASSERT_EQ(b.attach(-1)["_tag"], kAttached);
  a.send(kDetach, {{"id", 4}, {"op", "detach"}, {"uuids", {"not-a-uuid", new_uuid(), uuid}}});
  EXPECT_EQ(a.wait_reply(4), (json{{"id", 4}, {"ok", true}, {"_tag", kOk}}));
  EXPECT_EQ(b.wait_event(kWriterChanged), (json{{"id", 0}, {"uuid", uuid}, {"writer", nullptr}}));
  ASSERT_EQ(b.attach(-1, 80, 24, 5)["_tag"], kAttached);  // b claims the role
  b.input("echo after$((0+1))\r");
  ASSERT_TRUE(b.wait_output("after1"));
  a.drain(300ms);
  EXPECT_EQ(a.output().find("after1"), std::string::npos);
  // A malformed Detach is answered Ok with id 0.
  a.send(kDetach, {{"id", 6}});
  EXPECT_EQ(a.wait_reply(0)["_tag"], kOk);
}

TEST(Sessions, ResizeAndAttachChangeTheTerminalSize) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  ASSERT_EQ(a.spawn({{"shell", "/bin/sh"}, {"cols", 80}, {"rows", 24}})["_tag"], kSpawned);
  a.input("stty size\r");
  ASSERT_TRUE(a.wait_output("24 80"));

  // Anyone may resize, attached or not.
  Viewer other(d, uuid);
  other.send(kResize, {{"id", 3}, {"op", "resize"}, {"uuid", uuid}, {"cols", 100}, {"rows", 30}});
  EXPECT_EQ(other.wait_reply(3)["_tag"], kOk);
  a.input("stty size\r");
  ASSERT_TRUE(a.wait_output("30 100"));

  ASSERT_EQ(a.attach(-1, 132, 43, 4)["_tag"], kAttached);
  a.input("stty size\r");
  ASSERT_TRUE(a.wait_output("43 132"));

  // A bad UUID or an unknown session is still Ok; a bad body is an Error.
  other.send(kResize, {{"id", 5}, {"op", "resize"}, {"uuid", "x"}, {"cols", 1}, {"rows", 1}});
  EXPECT_EQ(other.wait_reply(5)["_tag"], kOk);
  other.send(kResize, {{"id", 6}, {"op", "resize"}, {"uuid", uuid}, {"cols", 65536}, {"rows", 1}});
  EXPECT_EQ(other.wait_reply(0),
            (json{{"id", 0}, {"code", "protocol"}, {"msg", "bad Resize"}, {"_tag", kError}}));
}

TEST(Sessions, SpawnChoosesProgramArgumentsAndDirectory) {
  // BRENK_SHELL names a script that shows how it was started.
  Daemon::Options opts;
  TempDir tools;
  std::string fake = (tools.path() / "fake-shell").string();
  std::ofstream(fake) << "#!/bin/sh\necho \"fake:$*:$(pwd):$TERM\"\nexec /bin/sh\n";
  ::chmod(fake.c_str(), 0755);
  opts.env = {{"BRENK_SHELL", fake}};
  Daemon d(opts);
  fs::create_directories(d.home() / "proj");

  struct Case {
    const char* name;
    json spawn;
    std::string want;
  };
  const std::string home = d.home().string();
  const Case cases[] = {
      {"default shell, login flags, home", json::object(), "fake:-il:" + home + ":xterm-256color"},
      {"tilde directory", {{"cwd", " ~/proj "}}, "fake:-il:" + home + "/proj:xterm-256color"},
      {"missing directory falls back to home",
       {{"cwd", "/no/such/dir"}},
       "fake:-il:" + home + ":xterm-256color"},
      {"command with a line end goes as argument",
       {{"execCmd", "true\n"}},
       "fake:-ilc true:" + home + ":xterm-256color"},
      {"empty shell is /bin/sh", {{"shell", ""}, {"execCmd", "echo sh-$((6*7))\n"}}, "sh-42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    json spawned = v.spawn(c.spawn);
    ASSERT_EQ(spawned["_tag"], kSpawned) << spawned;
    v.catch_up();
    EXPECT_TRUE(v.wait_output(c.want)) << v.output();
  }

  // A command without a line end is typed, not run, until Enter.
  Viewer typed(d, new_uuid());
  ASSERT_EQ(typed.spawn({{"shell", "/bin/sh"}, {"execCmd", "echo typ$((1+2))"}})["_tag"], kSpawned);
  typed.catch_up();
  ASSERT_TRUE(typed.wait_output("echo typ$((1+2))"));
  EXPECT_EQ(typed.output().find("typ3"), std::string::npos);
  typed.input("\r");
  EXPECT_TRUE(typed.wait_output("typ3"));

  // A program that cannot be started.
  Viewer bad(d, new_uuid());
  json err = bad.spawn({{"shell", "/no/such/shell"}}, 7);
  EXPECT_EQ(err, (json{{"id", 7},
                       {"code", "io"},
                       {"msg", "No such file or directory (os error 2)"},
                       {"_tag", kError}}));
  EXPECT_EQ(find_session(bad.list_sessions(), bad.uuid()), nullptr);
}

TEST(Sessions, SpawnOfALiveUuidReusesTheSession) {
  Daemon d;
  const std::string uuid = new_uuid();
  Viewer a(d, uuid);
  json first = a.spawn({{"shell", "/bin/sh"}, {"brenkId", "b-1"}});
  ASSERT_EQ(first["_tag"], kSpawned);
  a.send(kReleaseWrite, {{"id", 3}, {"uuid", uuid}});
  ASSERT_EQ(a.wait_reply(3)["_tag"], kOk);

  // The same UUID in upper case and braces: re-used, echoed as sent, and
  // the requester gets the free writer role.
  std::string upper = uuid;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Viewer b(d, "{" + upper + "}");
  json second = b.spawn({{"shell", "/bin/false"}, {"cols", 10}, {"rows", 5}});
  EXPECT_EQ(second, (json{{"id", 1},
                          {"uuid", "{" + upper + "}"},
                          {"shellPid", first["shellPid"]},
                          {"reused", true},
                          {"_tag", kSpawned}}));
  EXPECT_EQ(b.wait_event(kWriterChanged)["writer"], b.sink_id());
  a.input("stty size\r");  // a is no longer the writer
  b.input("stty size\r");
  ASSERT_TRUE(a.wait_output("24 80"));  // the size did not change

  fs::path meta = session_dir(d, uuid) / "meta.json";
  std::string text = read_file(meta);
  EXPECT_NE(text.find("\"brenkId\": \"b-1\"\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("wingId"), std::string::npos);

  // Bad requests.
  Viewer c(d, "zzz");
  EXPECT_EQ(c.spawn({}, 4),
            (json{{"id", 4}, {"code", "protocol"}, {"msg", "bad uuid"}, {"_tag", kError}}));
  c.send(kSpawn, {{"id", 5}, {"op", "spawn"}, {"uuid", uuid}, {"cols", 1}, {"rows", 1}});
  EXPECT_EQ(c.wait_reply(0),
            (json{{"id", 0}, {"code", "protocol"}, {"msg", "bad Spawn"}, {"_tag", kError}}));
}

TEST(Sessions, AProgramThatEndsAtOnceIsSeenWholeAndLeavesNoDirectoryBehind) {
  Daemon d;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Viewer v(d, new_uuid());
    // The program prints and ends before Spawn's reply is even written: the
    // requester still gets every byte and Exited, without attaching again.
    ASSERT_EQ(v.spawn({{"shell", "/bin/sh"}, {"execCmd", "echo quick-$((6*7))\n"}})["_tag"],
              kSpawned);
    EXPECT_TRUE(v.wait_output("quick-42")) << v.output();
    EXPECT_FALSE(v.wait_event(kExited).is_null());
    ASSERT_TRUE(eventually([&] { return find_session(v.list_sessions(), v.uuid()).is_null(); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(session_dir(d, v.uuid())); }, 5s));
  }
}

TEST(Sessions, SpawnRefusesTextsHoldingANulBeforeRunningAnything) {
  Daemon d;
  const fs::path victim = d.root() / "victim";
  fs::create_directories(victim);
  struct Case {
    const char* name;
    json spawn;
    std::string want_msg;
  };
  using namespace std::string_literals;
  // Each would be cut at the NUL and run (or run in) something else.
  const Case cases[] = {
      {"program", {{"shell", "/bin/sh\0-not-this"s}}, "shell: text holds a NUL character (U+0000)"},
      {"working directory",
       {{"shell", "/bin/sh"}, {"cwd", victim.string() + "\0/elsewhere"s}},
       "cwd: text holds a NUL character (U+0000)"},
      {"command as argument",
       {{"shell", "/bin/sh"}, {"execCmd", "touch " + (victim / "ran").string() + "\0; echo\n"s}},
       "execCmd: text holds a NUL character (U+0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(d, new_uuid());
    json reply = v.spawn(c.spawn, 9);
    EXPECT_EQ(reply, (json{{"id", 9}, {"code", "io"}, {"msg", c.want_msg}, {"_tag", kError}}));
    EXPECT_EQ(find_session(v.list_sessions(), v.uuid()), nullptr);
    EXPECT_FALSE(fs::exists(session_dir(d, v.uuid())));
  }
  EXPECT_FALSE(fs::exists(victim / "ran"));
}

// Sets the soft descriptor limit of this test process (and so of the daemon
// it starts) for the life of the object; the old limit comes back after.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = std::min(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

 private:
  struct rlimit old_ {};
};

TEST(Sessions, ManySessionsSpawnUnderTheUsualLimitAndProgramsKeepThatLimit) {
  struct rlimit now {};
  ::getrlimit(RLIMIT_NOFILE, &now);
  // At a soft limit of 1024 the daemon's spawns failed from about 339 on.
  constexpr int kSessions = 420;
  if (now.rlim_max < 4 * kSessions) GTEST_SKIP() << "hard descriptor limit too low";
  std::optional<Daemon> d;
  {
    // Started the way a login session starts it: soft 1024, a higher hard limit.
    SoftDescriptorLimit usual(1024);
    d.emplace();
  }
  Viewer v(*d, new_uuid());
  ASSERT_EQ(v.spawn({{"shell", "/bin/sh"}, {"execCmd", "echo limit=$(ulimit -n).\n"}})["_tag"],
            kSpawned);
  v.catch_up();
  // Programs that use select() break above 1024: they get the daemon's old limit.
  EXPECT_TRUE(v.wait_output("limit=1024.")) << v.output();

  // Each session holds a few descriptors in the daemon; at 1024 the spawns
  // ran out at a few hundred sessions. Several connections spawn at once
  // (each writes its sessions' files in turn), all requests sent up front.
  constexpr int kConnections = 6;
  // A program that just waits, without a shell's start-up files.
  TempDir tools;
  const std::string waiter = (tools.path() / "waiter").string();
  std::ofstream(waiter) << "#!/bin/sh\nexec sleep 600\n";
  ::chmod(waiter.c_str(), 0755);
  std::vector<Client> clients;
  for (int k = 0; k < kConnections; ++k) {
    clients.push_back(d->connect());
    clients.back().hello();
  }
  for (int i = 0; i < kSessions; ++i) {
    clients[i % kConnections].send_json(kSpawn, {{"id", 100 + i},
                                                 {"op", "spawn"},
                                                 {"uuid", new_uuid()},
                                                 {"kind", "shell"},
                                                 {"cols", 80},
                                                 {"rows", 24},
                                                 {"shell", waiter}});
  }
  int spawned = 0;
  for (auto& c : clients) {
    int replies = 0;
    for (int frames = 0; frames < 100 * kSessions && replies < kSessions / kConnections; ++frames) {
      auto f = c.recv(30s);
      ASSERT_TRUE(f) << "spawn replies stopped after " << spawned;
      if (f->tag != kSpawned && f->tag != kError) continue;
      ++replies;
      ASSERT_EQ(f->tag, kSpawned) << "after " << spawned << " sessions: " << json_body(*f);
      ++spawned;
    }
  }
  EXPECT_EQ(spawned, kSessions);
}

}  // namespace
}  // namespace brenk::testing
