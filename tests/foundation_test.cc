// The daemon's foundation end to end: the endpoint, the handshake, dispatch of
// the tags the connection answers itself, and the limits of serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/client.h"
#include "support/daemon.h"
#include "support/posix/file_mode.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;

constexpr uint8_t kHello = 1, kHelloOk = 128, kError = 135, kListPeers = 24, kPeerStatus = 147;

std::string body_text(const wire::Frame& f) { return std::string(f.body.begin(), f.body.end()); }

std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A Unix socket bound at `path` by this test (listening or not).
int bind_socket(const fs::path& path, bool listen) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  if (listen) {
    EXPECT_EQ(::listen(fd, 8), 0);
  }
  return fd;
}

TEST(Handshake, HelloOkDescribesDaemonAndMachine) {
  Daemon d;
  Client c = d.connect();
  ASSERT_TRUE(
      c.send_json(kHello, {{"id", 41}, {"op", "any text at all"}, {"proto", 1}, {"appPid", 4242}}));
  auto f = c.recv();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->tag, kHelloOk) << body_text(*f);
  const ordered_json ok = ordered_json::parse(f->body.begin(), f->body.end());
  EXPECT_EQ(keys_of(ok), (std::vector<std::string>{"id", "proto", "daemonPid", "sessionCount",
                                                   "epoch", "sinkId", "daemonVersion", "system"}));
  EXPECT_EQ(ok["id"], 41);
  EXPECT_EQ(ok["proto"], 1);
  EXPECT_EQ(ok["daemonPid"], d.pid());
  EXPECT_EQ(ok["sessionCount"], 0);
  EXPECT_EQ(ok["sinkId"], 1);
  EXPECT_EQ(ok["daemonVersion"], "0.1.14");
  const std::string epoch = ok["epoch"];
  ASSERT_EQ(epoch.size(), 36u) << epoch;
  EXPECT_EQ(epoch[14], '7') << "a version-7 UUID: " << epoch;
  EXPECT_EQ(epoch, [&] {
    std::string lower = epoch;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
  }());

  const ordered_json& sys = ok["system"];
  EXPECT_EQ(keys_of(sys), (std::vector<std::string>{
                              "platform", "arch", "osName", "osVersion", "osLong", "kernelVersion",
                              "cpuBrand", "cpuVendor", "cpuFrequencyMhz", "physicalCores",
                              "logicalCores", "totalMemoryBytes", "uptimeSecs"}));
  EXPECT_EQ(sys["platform"], "linux");
  EXPECT_EQ(sys["osName"], "Linux");
  ASSERT_TRUE(sys["kernelVersion"].is_string());
  EXPECT_TRUE(sys["osVersion"].get<std::string>().ends_with(
      " (" + sys["kernelVersion"].get<std::string>() + ")"))
      << sys["osVersion"];
  EXPECT_GE(sys["logicalCores"].get<uint32_t>(), 1u);
  EXPECT_GT(sys["totalMemoryBytes"].get<uint64_t>(), 0u);
  EXPECT_GT(sys["uptimeSecs"].get<uint64_t>(), 0u);

  // A second connection: same run, same machine, next sink id.
  Client c2 = d.connect();
  const nlohmann::json ok2 = c2.hello();
  EXPECT_EQ(ok2["sinkId"], 2);
  EXPECT_EQ(ok2["epoch"], epoch);
  nlohmann::json a = sys, b = ok2["system"];
  a.erase("uptimeSecs");
  b.erase("uptimeSecs");
  EXPECT_EQ(a, b);
}

TEST(Handshake, RefusalsAreAnsweredThenClosed) {
  struct Case {
    const char* name;
    uint8_t tag;
    std::string body;
    std::string want;  // the exact Error body
  };
  const Case cases[] = {
      {"first frame is not Hello", kListPeers, R"({"id":3,"op":"x"})",
       R"({"id":0,"code":"protocol","msg":"expected Hello"})"},
      {"Hello without appPid", kHello, R"({"id":3,"op":"hello","proto":1})",
       R"({"id":0,"code":"protocol","msg":"bad Hello"})"},
      {"Hello that is not JSON", kHello, "hello",
       R"({"id":0,"code":"protocol","msg":"bad Hello"})"},
      {"Hello with a fractional proto", kHello, R"({"id":3,"op":"","proto":1.0,"appPid":1})",
       R"({"id":0,"code":"protocol","msg":"bad Hello"})"},
      {"protocol 2", kHello, R"({"id":9,"op":"hello","proto":2,"appPid":1})",
       R"({"id":9,"code":"proto","msg":"proto mismatch"})"},
  };
  Daemon d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = d.connect();
    ASSERT_TRUE(client.send_frame(
        c.tag, std::span(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size())));
    auto f = client.recv();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->tag, kError);
    EXPECT_EQ(body_text(*f), c.want);
    EXPECT_TRUE(client.wait_closed());
  }
  // Failed handshakes used sink ids 1..5; the next connection is 6.
  Client ok = d.connect();
  EXPECT_EQ(ok.hello()["sinkId"], std::size(cases) + 1);
}

TEST(Handshake, FailedHandshakeStillTakesASinkId) {
  Daemon d;
  {
    Client bad = d.connect();
    bad.send_json(9, {{"id", 1}, {"op", "list"}});
    EXPECT_EQ(bad.recv_json(kError)["msg"], "expected Hello");
    EXPECT_TRUE(bad.wait_closed());
  }
  Client good = d.connect();
  EXPECT_EQ(good.hello()["sinkId"], 2);
}

TEST(Handshake, UnreadableFirstFrameClosesSilently) {
  Daemon d;
  Client c = d.connect();
  const uint8_t unknown_tag[] = {0, 0, 0, 1, 0x0f};
  c.send_raw(unknown_tag);
  EXPECT_TRUE(c.wait_closed());
  EXPECT_FALSE(c.recv(100ms));
}

TEST(Dispatch, TagsAnsweredByTheConnection) {
  struct Case {
    const char* name;
    uint8_t tag;
    std::string body;
    uint8_t want_tag;
    std::string want;
  };
  const Case cases[] = {
      {"unassigned 14", 14, R"({"id":5,"op":"x"})", kError,
       R"({"id":0,"code":"protocol","msg":"unexpected tag"})"},
      {"unassigned 16", 16, "", kError, R"({"id":0,"code":"protocol","msg":"unexpected tag"})"},
      {"a reply tag", 128, "{}", kError, R"({"id":0,"code":"protocol","msg":"unexpected tag"})"},
      {"a second Hello", kHello, R"({"id":2,"op":"hello","proto":1,"appPid":1})", kError,
       R"({"id":0,"code":"protocol","msg":"unexpected tag"})"},
      {"reserved 11 with id 7", 11, R"({"id":7,"op":"x"})", kError,
       R"({"id":7,"code":"unimplemented","msg":"reserved for v2"})"},
      {"reserved 11 without a body", 11, "", kError,
       R"({"id":0,"code":"unimplemented","msg":"reserved for v2"})"},
      {"reserved 12", 12, R"({"id":12,"op":"","extra":[1,{"a":null}]})", kError,
       R"({"id":12,"code":"unimplemented","msg":"reserved for v2"})"},
      {"Pair", 13, R"({"id":4,"op":"pair"})", kError,
       R"({"id":4,"code":"unsupported","msg":"pairing is not supported on the local Windows daemon"})"},
      {"Pair without op", 13, R"({"id":4})", kError,
       R"({"id":0,"code":"unsupported","msg":"pairing is not supported on the local Windows daemon"})"},
      {"ListPeers", kListPeers, R"({"id":77,"op":"peers"})", kPeerStatus,
       R"({"id":77,"peers":[]})"},
      {"ListPeers undecodable", kListPeers, R"({"id":-1,"op":"peers"})", kPeerStatus,
       R"({"id":0,"peers":[]})"},
      {"ListPeers not JSON", kListPeers, "][", kPeerStatus, R"({"id":0,"peers":[]})"},
  };
  Daemon d;
  Client c = d.connect();
  c.hello();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(c.send_frame(
        k.tag, std::span(reinterpret_cast<const uint8_t*>(k.body.data()), k.body.size())));
    auto f = c.recv();
    ASSERT_TRUE(f) << "connection closed: " << c.closed();
    EXPECT_EQ(f->tag, k.want_tag);
    EXPECT_EQ(body_text(*f), k.want);
  }
  // Every refusal left the connection open.
  c.send_json(kListPeers, {{"id", 1}, {"op", ""}});
  EXPECT_EQ(c.recv_json(kPeerStatus)["id"], 1);
}

TEST(Dispatch, MalformedFrameEndsOnlyItsConnection) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"unknown tag 0x0f", {0, 0, 0, 3, 0x0f, '{', '}'}},
      {"unknown tag 0x8e", {0, 0, 0, 1, 0x8e}},
      {"zero length", {0, 0, 0, 0}},
      {"over MAX_FRAME", {0x01, 0x00, 0x00, 0x01, 24}},
  };
  Daemon d;
  Client bystander = d.connect();
  bystander.hello();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c = d.connect();
    c.hello();
    c.send_raw(k.bytes);
    EXPECT_TRUE(c.wait_closed());
    bystander.send_json(kListPeers, {{"id", 3}, {"op", ""}});
    EXPECT_EQ(bystander.recv_json(kPeerStatus)["id"], 3);
  }
}

TEST(Endpoint, SecondDaemonOfTheSameHomeLeavesSilently) {
  Daemon d;
  Client c = d.connect();
  c.hello();
  const RunResult second = d.run({"--no-relay"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  c.send_json(kListPeers, {{"id", 8}, {"op", ""}});
  EXPECT_EQ(c.recv_json(kPeerStatus)["id"], 8);
  EXPECT_EQ(d.connect().hello()["sinkId"], 2);
}

TEST(Endpoint, StaleSocketDoesNotStopANewDaemon) {
  Daemon::Options opts;
  opts.wait_for_socket = false;
  TempDir sock_dir;
  const fs::path sock = sock_dir.path() / "d.sock";
  ::close(bind_socket(sock, /*listen=*/false));  // what a daemon that died leaves behind
  opts.env = {{"BRENK_SOCKET", sock.string()}};
  Daemon d(opts);
  ASSERT_TRUE(d.wait_listening()) << d.stderr_text();
  EXPECT_EQ(d.connect().hello()["sinkId"], 1);
  EXPECT_EQ(mode_of(sock), 0600u);
}

// A daemon that could not create its endpoint never served: it says why and
// ends with status 1, and whatever occupies the path is left as it was.
TEST(Endpoint, EndpointThatCannotBeCreatedEndsWithStatusOne) {
  TempDir sock_dir;
  const fs::path file = sock_dir.path() / "file.sock";
  std::ofstream(file) << "not a socket";
  // A live socket of another user (the owner does not matter to the daemon:
  // anything that answers is somebody else's server).
  const fs::path live = sock_dir.path() / "live.sock";
  const int live_fd = bind_socket(live, /*listen=*/true);
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown(live.c_str(), 65534, 65534), 0);
  }
  // One byte longer than sun_path can hold with its terminating NUL.
  const fs::path too_long = sock_dir.path() / std::string(sizeof(sockaddr_un{}.sun_path), 'x');

  const std::string in_use =
      "brenkd: create named pipe instance failed: Address already in use (os error 98)\n";
  const struct {
    const char* name;
    fs::path path;
    std::string want;
  } cases[] = {
      {"regular file", file, in_use},
      {"live socket of another user", live, in_use},
      {"over-long path", too_long,
       "brenkd: create named pipe instance failed: File name too long (os error 36)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon::Options opts;
    opts.wait_for_socket = false;
    opts.env = {{"BRENK_SOCKET", c.path.string()}};
    Daemon d(opts);
    EXPECT_EQ(d.wait_exit(10s), 1);
    EXPECT_EQ(d.stderr_text(), c.want);
  }
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not a socket");
  EXPECT_TRUE(socket_listening(live));
  EXPECT_FALSE(fs::exists(too_long));
  ::close(live_fd);
}

TEST(Endpoint, SocketAndStateDirAreOwnerOnly) {
  Daemon d;
  EXPECT_EQ(mode_of(d.state_dir()), 0700u);
  EXPECT_EQ(mode_of(d.socket_path()), 0600u);
  EXPECT_EQ(mode_of(d.state_dir() / "brenkd.lock"), 0600u);
  struct stat st {};
  ASSERT_EQ(::lstat(d.socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// Runs `fn` in a child that has switched to uid/gid 65534 and returns its exit
// status.
template <class Fn>
int as_nobody(Fn fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects as another user and reports what it saw: 0 closed with nothing
// received, 1 connect failed with EACCES, 2 bytes received, 3 still open
// after 5 s, 4 other connect failure.
int probe_as_nobody(const fs::path& sock) {
  return as_nobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return errno == EACCES ? 1 : 4;
    }
    const char hello[] = "\0\0\0\x2a\x01{\"id\":1,\"op\":\"h\",\"proto\":1,\"appPid\":1}";
    (void)::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) return 2;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 3;
    return 0;
  });
}

TEST(Endpoint, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Daemon d;
  // The file modes alone keep the other user out.
  EXPECT_EQ(probe_as_nobody(d.socket_path()), 1);

  // With the modes opened up, the credential check still closes the client
  // before a byte is read or written.
  for (const fs::path& p : {d.root(), d.home(), d.state_dir()}) ::chmod(p.c_str(), 0711);
  ::chmod(d.socket_path().c_str(), 0666);
  EXPECT_EQ(probe_as_nobody(d.socket_path()), 0);

  // The refused client never became a connection.
  EXPECT_EQ(d.connect().hello()["sinkId"], 1);
}

TEST(Endpoint, AtMost254ConnectionsAndServingGoesOn) {
  Daemon d;
  std::vector<Client> open;
  for (int i = 1; i <= 254; ++i) {
    open.push_back(d.connect());
    ASSERT_EQ(open.back().hello()["sinkId"], i);
  }
  // The 255th is accepted and closed at once, without an answer.
  Client extra = d.connect();
  extra.send_json(kHello, {{"id", 1}, {"op", ""}, {"proto", 1}, {"appPid", 1}});
  EXPECT_TRUE(extra.wait_closed());
  EXPECT_FALSE(extra.recv(50ms));

  // Once one closes, a new client is served again (the slot frees when the
  // closed connection's thread has finished).
  open.front().close();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    auto c = Client::try_connect(d.socket_path());
    ASSERT_TRUE(c);
    c->send_json(kHello, {{"id", 1}, {"op", ""}, {"proto", 1}, {"appPid", 1}});
    if (auto f = c->recv(2s); f && f->tag == kHelloOk) {
      served = true;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(served);
  // The other connections were never disturbed.
  open.back().send_json(kListPeers, {{"id", 254}, {"op", ""}});
  EXPECT_EQ(open.back().recv_json(kPeerStatus)["id"], 254);
}

// Connections that never complete Hello must not hold the slots for good: each
// is closed at the Hello deadline (shortened here through the daemon's test
// knob), however it spends the time (silent, half a frame, one byte at a time),
// while a connection that completed Hello is never closed by it.
TEST(Endpoint, ConnectionsWithoutHelloAreClosedAtTheDeadline) {
  constexpr auto kDeadline = 1500ms;
  Daemon::Options opts;
  opts.env = {{"BRENK_HELLO_DEADLINE_MS", std::to_string(kDeadline.count())}};
  Daemon d(opts);
  const auto start = std::chrono::steady_clock::now();
  Client greeted = d.connect();
  greeted.hello();

  // A Hello long enough that sending it one byte at a time outlasts the
  // deadline many times over.
  const std::string padded_hello =
      R"({"id":1,"op":")" + std::string(400, 'x') + R"(","proto":1,"appPid":1})";
  std::vector<uint8_t> trickle(4 + 1 + padded_hello.size());
  const uint32_t len = static_cast<uint32_t>(padded_hello.size() + 1);
  trickle[0] = static_cast<uint8_t>(len >> 24);
  trickle[1] = static_cast<uint8_t>(len >> 16);
  trickle[2] = static_cast<uint8_t>(len >> 8);
  trickle[3] = static_cast<uint8_t>(len);
  trickle[4] = kHello;
  std::copy(padded_hello.begin(), padded_hello.end(), trickle.begin() + 5);

  std::vector<Client> silent;
  for (int i = 0; i < 253; ++i) {
    silent.push_back(d.connect());
    if (i % 3 == 1) {
      const uint8_t half[] = {0, 0, 0, 0x40, kHello, '{', '"'};
      silent.back().send_raw(half);
    }
  }
  Client& trickler = silent.front();
  size_t sent = 0;

  // While the slots are full, a new client is closed unanswered; once the
  // deadline has passed for the others, a new client is served. A client
  // served earlier than one deadline after the first silent connection would
  // mean a slot was freed without cause.
  bool served = false;
  for (int attempt = 0; attempt < 400 && !served; ++attempt) {
    if (sent < trickle.size() && !trickler.closed()) {
      trickler.send_raw(std::span(trickle).subspan(sent, 1));
      ++sent;
    }
    auto c = Client::try_connect(d.socket_path());
    ASSERT_TRUE(c) << "the daemon stopped accepting";
    c->send_json(kHello, {{"id", 1}, {"op", ""}, {"proto", 1}, {"appPid", 1}});
    // A refused client is closed at once; one that took a freed slot may be
    // answered slowly (sanitizer builds with 254 connection threads).
    if (auto f = c->recv(5s); f && f->tag == kHelloOk) {
      served = true;
      EXPECT_GE(std::chrono::steady_clock::now() - start, kDeadline)
          << "a client was served while every slot was held";
    } else {
      EXPECT_TRUE(c->wait_closed(5s));
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(served) << "connections without Hello kept every slot";

  // Every one of them was closed without an answer, the trickler before its
  // Hello was complete.
  size_t still_open = 0;
  for (Client& c : silent) {
    if (!c.wait_closed(still_open == 0 ? 10s : 10ms)) ++still_open;
  }
  EXPECT_EQ(still_open, 0u) << "connections without Hello were left open";
  EXPECT_LT(sent, trickle.size());

  // The greeted connection sat idle through the deadline and is still served.
  ASSERT_FALSE(greeted.closed());
  greeted.send_json(kListPeers, {{"id", 31}, {"op", ""}});
  EXPECT_EQ(greeted.recv_json(kPeerStatus)["id"], 31);
}

}  // namespace
}  // namespace brenk::testing
