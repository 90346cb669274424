#include "platform/win32/endpoint_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/win32/wine.h"

namespace brenk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Status write_text(Stream& s, std::string_view text) {
  const std::array<std::span<const uint8_t>, 1> parts{bytes_of(text)};
  return s.write_all(parts);
}

// Reads until `want` bytes arrived or the stream ended (bounded by want).
std::string read_text(Stream& s, size_t want) {
  std::string got;
  std::vector<uint8_t> buf(65536);
  while (got.size() < want) {
    auto n = s.read_some(buf);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return got;
}

// A pipe name of its own for each test, so a running daemon of this user
// (or another test program) is never in the way.
fs::path test_pipe(std::string_view what) {
  return fs::path(L"\\\\.\\pipe\\brenk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::wstring(what.begin(), what.end()));
}

TEST(UserTag, KeepsLettersDigitsAndDashesAndReplacesEveryOtherCharacter) {
  struct Case {
    const char* name;
    std::wstring in;
    std::string want;
  };
  const Case cases[] = {
      {"plain SID", L"S-1-5-21-3623811015-3361044348-30300820-1013",
       "S-1-5-21-3623811015-3361044348-30300820-1013"},
      {"punctuation", L"a.b c_d/e\\f", "a_b_c_d_e_f"},
      {"accented letter", L"S\u00e9", "S_"},
      {"surrogate pair is one character", L"x\xD83D\xDE00y", "x_y"},
      {"unpaired high surrogate", L"x\xD800y", "x_y"},
      {"unpaired low surrogate", L"x\xDC00y", "x_y"},
      {"high surrogate at the end", L"x\xD800", "x_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::sanitize_user_tag(c.in), c.want);
  }
}

TEST(UserTag, NamesThePipeAndTheMutexAfterThisUsersSid) {
  const std::string tag = win32::user_tag();
  ASSERT_NE(tag, "default");
  EXPECT_EQ(tag.rfind("S-1-", 0), 0u) << tag;
  // Neither the state directory nor BRENK_SOCKET changes the names.
  set_env("BRENK_SOCKET", "C:\\elsewhere\\x.sock");
  const fs::path pipe = socket_path("C:\\a");
  unset_env("BRENK_SOCKET");
  EXPECT_EQ(pipe.wstring(), L"\\\\.\\pipe\\brenk-" + std::wstring(tag.begin(), tag.end()));
  EXPECT_EQ(socket_path("D:\\b"), pipe);
  EXPECT_EQ(instance_lock_name("C:\\a").wstring(),
            L"Local\\brenkd-" + std::wstring(tag.begin(), tag.end()));
}

TEST(PipeSecurity, GrantsAllAccessToThisUserAndNobodyElse) {
  auto sec = win32::build_pipe_security();
  ASSERT_TRUE(sec) << sec.error();
  auto sid = win32::current_user_sid();
  ASSERT_TRUE(sid) << sid.error();
  BOOL present = FALSE, defaulted = TRUE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(&(*sec)->descriptor, &present, &acl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(acl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags, 0);  // nothing inherits it
  EXPECT_EQ(allowed->Mask, 0x1F01FFu);
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid->data()));
  EXPECT_EQ((*sec)->attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE((*sec)->attributes.bInheritHandle);
}

TEST(InstanceLock, ASecondTakerOfTheSameNameFindsItHeld) {
  const fs::path name = L"Local\\brenkd-test-" + std::to_wstring(::GetCurrentProcessId());
  EXPECT_EQ(take_instance_lock(name), InstanceLock::Acquired);
  EXPECT_EQ(take_instance_lock(name), InstanceLock::HeldElsewhere);
}

TEST(PipeListener, IsNeverInherited) {
  auto inherited = Listener::inherited();
  ASSERT_TRUE(inherited);
  EXPECT_FALSE(inherited->has_value());
}

// The server accepts on its own thread; the client connects.
struct Connected {
  std::unique_ptr<Stream> server;
  std::unique_ptr<Stream> client;
};

// Waits (bounded) until an instance of the pipe `name` waits for a client.
bool wait_for_instance(const fs::path& name) {
  for (int i = 0; i < 500; ++i) {
    if (::WaitNamedPipeW(name.wstring().c_str(), 20)) return true;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) ::Sleep(5);
  }
  return false;
}

Connected connect_pair(Listener& listener, const fs::path& name) {
  auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
  EXPECT_TRUE(wait_for_instance(name));
  auto client = connect_socket(name);
  EXPECT_TRUE(client) << client.error();
  EXPECT_EQ(accepted.wait_for(10s), std::future_status::ready);
  auto server = accepted.get();
  EXPECT_TRUE(server) << server.error();
  Connected c;
  if (server) c.server = std::move(*server);
  if (client) c.client = std::move(*client);
  return c;
}

// One connection through a listener on a pipe of its own; the listener stays
// with it.
struct OneConnection {
  std::optional<Listener> listener;
  Connected c;
  bool ok() const { return c.server && c.client; }
};

OneConnection connect_one(std::string_view what) {
  const fs::path name = test_pipe(what);
  auto listener = Listener::bind(name);
  EXPECT_TRUE(listener) << listener.error();
  OneConnection one;
  if (!listener) return one;
  one.listener.emplace(std::move(*listener));
  one.c = connect_pair(*one.listener, name);
  return one;
}

TEST(PipeListener, CarriesBytesBothWaysAndEndsWhenThePeerCloses) {
  auto one = connect_one("both-ways");
  ASSERT_TRUE(one.ok());
  auto& c = one.c;

  // The server's reader waits while the writer sends on the same handle:
  // a pending read must not hold up the write.
  auto reading = std::async(std::launch::async, [&] { return read_text(*c.server, 5); });
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto client_reads =
      std::async(std::launch::async, [&] { return read_text(*c.client, big.size()); });
  ASSERT_TRUE(write_text(*c.server, big));
  EXPECT_EQ(client_reads.get(), big);
  ASSERT_TRUE(write_text(*c.client, "hello"));
  EXPECT_EQ(reading.get(), "hello");

  // Bytes written before the client closes are read, then the end.
  ASSERT_TRUE(write_text(*c.client, "last"));
  c.client.reset();
  EXPECT_EQ(read_text(*c.server, 100), "last");
  std::array<uint8_t, 16> buf{};
  auto n = c.server->read_some(buf);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0u);
}

TEST(PipeListener, BytesWrittenJustBeforeTheServerClosesStillReachTheClient) {
  auto one = connect_one("close-after-write");
  ASSERT_TRUE(one.ok());
  auto& c = one.c;
  ASSERT_TRUE(write_text(*c.server, "goodbye"));
  c.server.reset();
  EXPECT_EQ(read_text(*c.client, 100), "goodbye");
}

TEST(PipeStream, AReadPastItsDeadlineFailsAndThePipeStaysUsable) {
  auto one = connect_one("deadline");
  ASSERT_TRUE(one.ok());
  auto& c = one.c;

  c.server->set_read_deadline(Clock::now() + 100ms);
  std::array<uint8_t, 16> buf{};
  auto n = c.server->read_some(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), os_error_text(ERROR_TIMEOUT));

  // Bytes that are there are read even after the deadline.
  ASSERT_TRUE(write_text(*c.client, "late"));
  EXPECT_EQ(read_text(*c.server, 4), "late");
  c.server->set_read_deadline(std::nullopt);
  ASSERT_TRUE(write_text(*c.client, "more"));
  EXPECT_EQ(read_text(*c.server, 4), "more");
}

// While every one of the 254 instances is connected, the listener waits for
// one to end instead of failing; the waiting client connects then.
TEST(PipeListener, AClientBeyondEveryInstanceWaitsAndIsServedOnceOneCloses) {
  const fs::path name = test_pipe("busy");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener) << listener.error();
  std::vector<Connected> open;
  for (int i = 0; i < 254; ++i) {
    auto c = connect_pair(*listener, name);
    ASSERT_TRUE(c.server && c.client) << "connection " << i;
    open.push_back(std::move(c));
  }
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  auto client = std::async(std::launch::async, [&] { return connect_socket(name); });
  // Neither can finish while all instances are taken.
  EXPECT_EQ(accepted.wait_for(300ms), std::future_status::timeout);
  open.front().client.reset();
  open.front().server.reset();
  ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
  auto server = accepted.get();
  ASSERT_TRUE(server) << server.error();
  auto connected = client.get();
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(write_text(**connected, "255th"));
  EXPECT_EQ(read_text(**server, 5), "255th");
}

TEST(PipeListener, ASecondPipeOfTheSameNameIsRefusedItsFirstInstance) {
  if (win32::under_wine()) GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  const fs::path name = test_pipe("first-instance");
  auto first = Listener::bind(name);
  ASSERT_TRUE(first);
  auto accepted = std::async(std::launch::async, [&] { return first->accept(); });
  ASSERT_TRUE(wait_for_instance(name));
  auto second = Listener::bind(name);
  ASSERT_TRUE(second);
  auto refused = second->accept();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "create named pipe instance failed: " + os_error_text(ERROR_ACCESS_DENIED));
  auto client = connect_socket(name);  // lets the first accept return
  ASSERT_TRUE(client);
  ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
}

TEST(PipeClient, NoServerIsTheSystemsNotFoundText) {
  auto client = connect_socket(test_pipe("nobody"));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), os_error_text(ERROR_FILE_NOT_FOUND));
  // The code itself tells the client that nobody serves (a daemon may be started).
  auto raw = win32::open_pipe_client(test_pipe("nobody").wstring());
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), DWORD{ERROR_FILE_NOT_FOUND});
}

// The client's check of who serves the pipe: this process serves it, so the
// same user. (A server of another user is refused; that needs a second
// account, see docs/windows.md.) A handle that is no pipe cannot be checked,
// and the check says so rather than passing.
TEST(PipeClient, ThePipesServerIsCheckedToBeOfThisUser) {
  const fs::path name = test_pipe("server-user");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener) << listener.error();
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  ASSERT_TRUE(wait_for_instance(name));
  auto pipe = win32::open_pipe_client(name.wstring());
  ASSERT_TRUE(pipe) << os_error_text(static_cast<int>(pipe.error()));
  const Status same = win32::check_pipe_server_user(*pipe);
  EXPECT_TRUE(same) << same.error();
  ::CloseHandle(*pipe);
  ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);

  HANDLE not_a_pipe = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(not_a_pipe, INVALID_HANDLE_VALUE);
  const Status refused = win32::check_pipe_server_user(not_a_pipe);
  ::CloseHandle(not_a_pipe);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot learn the pipe's server"), std::string::npos)
      << refused.error();
}

TEST(StreamPair, JoinsTwoEndsThatCarryBytesBothWays) {
  auto pair = stream_pair();
  ASSERT_TRUE(pair) << pair.error();
  auto& [a, b] = *pair;
  ASSERT_TRUE(write_text(*a, "ping"));
  EXPECT_EQ(read_text(*b, 4), "ping");
  ASSERT_TRUE(write_text(*b, "pong"));
  EXPECT_EQ(read_text(*a, 4), "pong");
  b.reset();
  std::array<uint8_t, 8> buf{};
  auto n = a->read_some(buf);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0u);
  // Pairs are independent of each other.
  auto other = stream_pair();
  ASSERT_TRUE(other) << other.error();
}

}  // namespace
}  // namespace brenk::platform
