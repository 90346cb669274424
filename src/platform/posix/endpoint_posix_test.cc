#include "platform/endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace brenk::platform {
namespace {

namespace fs = std::filesystem;

TEST(SocketPath, EnvironmentWinsWhenNotEmpty) {
  const char* old = std::getenv("BRENK_SOCKET");
  const std::string saved = old ? old : "";
  ::setenv("BRENK_SOCKET", "/run/x.sock", 1);
  EXPECT_EQ(socket_path("/h/.brenk"), fs::path("/run/x.sock"));
  ::setenv("BRENK_SOCKET", "", 1);
  EXPECT_EQ(socket_path("/h/.brenk"), fs::path("/h/.brenk/daemon.sock"));
  ::unsetenv("BRENK_SOCKET");
  EXPECT_EQ(socket_path("/h/.brenk"), fs::path("/h/.brenk/daemon.sock"));
  if (old) ::setenv("BRENK_SOCKET", saved.c_str(), 1);
}

TEST(Listener, RefusesPathsThatDoNotFit) {
  // sun_path holds 108 bytes including the NUL: 107 characters fit.
  testing::TempDir tmp;
  const std::string base = tmp.path().string() + "/";
  const fs::path fits = base + std::string(107 - base.size(), 's');
  const fs::path too_long = base + std::string(108 - base.size(), 's');
  auto ok = Listener::bind(fits);
  EXPECT_TRUE(ok) << ok.error();
  auto bad = Listener::bind(too_long);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "File name too long (os error 36)");
  EXPECT_FALSE(fs::exists(too_long));
}

TEST(Listener, ExistingPaths) {
  testing::TempDir tmp;
  const fs::path sock = tmp.path() / "d.sock";

  {
    auto first = Listener::bind(sock);
    ASSERT_TRUE(first) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A live server keeps its socket.
    auto second = Listener::bind(sock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use (os error 98)");
  }
  // Its owner has gone without removing it: the stale socket is taken over.
  ASSERT_TRUE(fs::exists(sock));
  auto third = Listener::bind(sock);
  ASSERT_TRUE(third) << third.error();
  auto client = connect_socket(sock);
  EXPECT_TRUE(client) << client.error();

  // Anything that is not a socket is never removed.
  const fs::path file = tmp.path() / "f.sock";
  std::ofstream(file) << "keep";
  auto on_file = Listener::bind(file);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "Address already in use (os error 98)");
  EXPECT_EQ(fs::file_size(file), 4u);
}

TEST(Listener, AcceptsAndStreamsBothWays) {
  testing::TempDir tmp;
  const fs::path sock = tmp.path() / "d.sock";
  auto listener = Listener::bind(sock);
  ASSERT_TRUE(listener) << listener.error();
  auto client = connect_socket(sock);
  ASSERT_TRUE(client) << client.error();
  auto server = listener->accept();
  ASSERT_TRUE(server) << server.error();

  const uint8_t ping[] = {'p', 'i', 'n', 'g'};
  const std::span<const uint8_t> parts[] = {ping};
  ASSERT_TRUE((*client)->write_all(parts));
  uint8_t buf[8];
  auto n = (*server)->read_some(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, buf + *n), "ping");

  client->reset();
  auto eof = (*server)->read_some(buf);
  ASSERT_TRUE(eof);
  EXPECT_EQ(*eof, 0u);
}

// Many parts (more than one sendmsg takes) and more bytes than the socket
// buffer holds, so partial sends happen; the reader must see every byte in
// order.
TEST(Stream, WriteAllSendsEveryPartInOrder) {
  auto pair = stream_pair();
  ASSERT_TRUE(pair) << pair.error();
  auto& [a, b] = *pair;

  std::vector<std::vector<uint8_t>> chunks;
  size_t total = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> c(static_cast<size_t>(i % 7 == 0 ? 0 : 1 + (i * 37) % 3000));
    for (size_t j = 0; j < c.size(); ++j) c[j] = static_cast<uint8_t>(total + j);
    total += c.size();
    chunks.push_back(std::move(c));
  }
  std::vector<std::span<const uint8_t>> parts(chunks.begin(), chunks.end());

  std::vector<uint8_t> got;
  std::thread reader([&, &b = b] {
    uint8_t buf[65536];
    while (got.size() < total) {
      auto n = b->read_some(buf);
      if (!n || *n == 0) return;
      got.insert(got.end(), buf, buf + *n);
    }
  });
  auto st = a->write_all(parts);
  reader.join();
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(got.size(), total);
  for (size_t i = 0; i < total; ++i) {
    ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << "at byte " << i;
  }
}

TEST(Stream, WriteToAClosedPeerFailsWithoutSignal) {
  auto pair = stream_pair();
  ASSERT_TRUE(pair);
  pair->second.reset();
  const uint8_t byte[] = {1};
  const std::span<const uint8_t> parts[] = {byte};
  auto st = pair->first->write_all(parts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Broken pipe (os error 32)");
}

// A read deadline bounds the wait for bytes, not the reading of bytes that
// arrived in time; lifting it makes reads wait again.
TEST(Stream, ReadDeadline) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto pair = stream_pair();
  ASSERT_TRUE(pair);
  Stream& reader = *pair->first;
  Stream& writer = *pair->second;
  const uint8_t bytes[] = {1, 2, 3};
  const std::span<const uint8_t> parts[] = {bytes};
  uint8_t buf[8];

  const auto start = Clock::now();
  reader.set_read_deadline(start + 200ms);
  auto r = reader.read_some(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connection timed out (os error 110)");
  EXPECT_GE(Clock::now() - start, 200ms);

  ASSERT_TRUE(writer.write_all(parts));  // after the deadline, before the read
  r = reader.read_some(buf);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 3u);

  reader.set_read_deadline(std::nullopt);
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(writer.write_all(parts));
  });
  r = reader.read_some(buf);  // waits for the late write
  late.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 3u);
}

TEST(InstanceLock, SecondTakerIsTurnedAway) {
  testing::TempDir tmp;
  const fs::path lock = tmp.path() / "brenkd.lock";
  EXPECT_EQ(take_instance_lock(lock), InstanceLock::Acquired);
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // flock locks belong to the open file: another open, even in this process,
  // is a second taker.
  EXPECT_EQ(take_instance_lock(lock), InstanceLock::HeldElsewhere);
  EXPECT_EQ(take_instance_lock(tmp.path() / "missing" / "brenkd.lock"), InstanceLock::Unavailable);
}

}  // namespace
}  // namespace brenk::platform
