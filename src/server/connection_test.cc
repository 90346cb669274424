/*
 * Runs serve_connection over an in-process stream pair and checks when and how a connection ends.
 * The fixture serves one end on its own thread and keeps the other as the client, so a test can
 * send framed or raw bytes and read what comes back. The future of that thread tells a test that
 * the connection is over.
 */
#include "server/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/endpoint.h"
#include "util/uuid.h"
#include "wire/frame.h"

namespace brenk::server {
namespace {

using namespace std::chrono_literals;

wire::Frame json_frame(uint8_t tag, const std::string& text) {
  return wire::Frame{tag, wire::Bytes(text.begin(), text.end())};
}

std::string text_of(const wire::Frame& f) { return std::string(f.body.begin(), f.body.end()); }

// A connection served in-process over a socket pair; the test is the client.
class ConnectionTest : public ::testing::Test {
 protected:
  explicit ConnectionTest(std::chrono::milliseconds hello_deadline = kHelloDeadline) {
    // Has to be in place before SetUp starts the serving thread, because nothing guards this
    // field.
    state_.hello_deadline = hello_deadline;
  }

  void SetUp() override {
    state_.epoch = std::make_shared<const std::string>(Uuid::new_v7().to_string());
    auto pair = platform::stream_pair();
    ASSERT_TRUE(pair) << pair.error();
    client_ = std::move(pair->first);
    // The async policy forces a real thread; a deferred task would never report ready to wait_for.
    // The lambda is mutable so that the captured stream can be moved on into serve_connection.
    served_ = std::async(std::launch::async, [this, s = std::move(pair->second)]() mutable {
      serve_connection(std::move(s), state_);
    });
  }

  // serve_connection must return once the connection is over.
  bool finished() { return served_.wait_for(10s) == std::future_status::ready; }

  void TearDown() override {
    // Closing the client end comes first; an idle greeted connection would otherwise keep waiting
    // for a request and finished() would time out.
    client_.reset();
    // The future is not valid if SetUp failed before starting the thread, and waiting on it would
    // then be undefined.
    if (served_.valid()) {
      ASSERT_TRUE(finished());
    }
  }

  // Sends Hello and returns the HelloOk (an empty frame when none came).
  wire::Frame greet() {
    EXPECT_TRUE(wire::write_frame(*client_,
                                  json_frame(1, R"({"id":3,"op":"hello","proto":1,"appPid":1})")));
    auto ok = wire::read_frame(*client_);
    EXPECT_TRUE(ok) << ok.error();
    if (!ok) return {};
    EXPECT_EQ(ok->tag, 128);
    return std::move(*ok);
  }

  // A ListPeers request is answered.
  void expect_served() {
    ASSERT_TRUE(wire::write_frame(*client_, json_frame(24, R"({"id":9,"op":""})")));
    auto peers = wire::read_frame(*client_);
    ASSERT_TRUE(peers) << peers.error();
    EXPECT_EQ(text_of(*peers), R"({"id":9,"peers":[]})");
  }

  DaemonState state_;
  std::unique_ptr<platform::Stream> client_;
  // Declared last so that it is destroyed first: the destructor of a std::async future waits for
  // the task, which still uses state_.
  std::future<void> served_;
};

TEST_F(ConnectionTest, ServesRequestsUntilTheClientCloses) {
  const wire::Frame ok = greet();
  EXPECT_NE(text_of(ok).find("\"epoch\":\"" + *state_.epoch + "\""), std::string::npos);
  expect_served();

  client_.reset();
  EXPECT_TRUE(finished());
}

TEST_F(ConnectionTest, RefusedHandshakeIsWrittenBeforeTheClose) {
  ASSERT_TRUE(
      wire::write_frame(*client_, json_frame(1, R"({"id":5,"op":"hello","proto":7,"appPid":1})")));
  // The reply is read only after the server has returned, so it must have been written before the
  // stream closed.
  EXPECT_TRUE(finished());
  auto err = wire::read_frame(*client_);
  ASSERT_TRUE(err) << err.error();
  EXPECT_EQ(text_of(*err), R"({"id":5,"code":"proto","msg":"proto mismatch"})");
  auto eof = wire::read_frame(*client_);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), "early eof");
}

TEST_F(ConnectionTest, MalformedFrameEndsTheConnectionWithoutReply) {
  greet();
  const uint8_t zero_length[] = {0, 0, 0, 0};
  const std::span<const uint8_t> parts[] = {zero_length};
  ASSERT_TRUE(client_->write_all(parts));
  EXPECT_TRUE(finished());
  auto eof = wire::read_frame(*client_);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), "early eof");
}

class ShortHelloDeadline : public ConnectionTest {
 protected:
  ShortHelloDeadline() : ConnectionTest(500ms) {}
};

TEST_F(ShortHelloDeadline, SilentClientIsClosedWithoutReply) {
  EXPECT_TRUE(finished());
  auto eof = wire::read_frame(*client_);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), "early eof");
}

TEST_F(ShortHelloDeadline, HalfAHelloIsClosedAtTheDeadline) {
  // The prefix announces more than the four bytes that follow, which leaves the server waiting
  // inside a frame.
  const uint8_t half[] = {0, 0, 0, 0x30, 1, '{', '"', 'i'};
  const std::span<const uint8_t> parts[] = {half};
  ASSERT_TRUE(client_->write_all(parts));
  EXPECT_TRUE(finished());
  EXPECT_FALSE(wire::read_frame(*client_));
}

// The deadline is for the handshake only: a greeted connection may stay
// silent for as long as it likes.
TEST_F(ShortHelloDeadline, GreetedConnectionOutlivesTheDeadline) {
  greet();
  // A timeout is the wanted result: 1200 ms is well past the 500 ms deadline and serve_connection
  // is still running.
  EXPECT_EQ(served_.wait_for(1200ms), std::future_status::timeout) << "closed while idle";
  expect_served();
}

}  // namespace
}  // namespace brenk::server
