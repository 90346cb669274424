/*
 * Checks how threads from start_thread end, joined or detached, using atomics and promises instead
 * of sleeps so that timing does not decide the result.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace brenk::platform {
namespace {

using namespace std::chrono_literals;

TEST(Thread, JoinedThreadRunsItsBodyBeforeJoinReturns) {
  std::atomic<bool> ran{false};
  auto t = start_thread("tst-joined", [&ran] { ran = true; }, ThreadEnd::Joined);
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->joinable());
  t->join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(t->joinable());
  t->join();  // a second join does nothing
}

TEST(Thread, DetachedThreadRunsOnItsOwn) {
  // The body owns move-only state, as a connection's thread owns its stream.
  auto owned = std::make_unique<int>(7);
  std::promise<int> seen;
  // Taken before the promise moves into the body, since a moved-from promise has no future to
  // give.
  auto got = seen.get_future();
  auto t = start_thread(
      "tst-detached",
      [owned = std::move(owned), seen = std::move(seen)]() mutable { seen.set_value(*owned); },
      ThreadEnd::Detached);
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->joinable());
  // The returned Thread is empty, so this future is the only sign that the body ran; the limit
  // turns a lost thread into a failure, not a hang.
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), 7);
}

TEST(Thread, DestructorAndMoveJoin) {
  std::atomic<int> ended{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    auto a = start_thread(nullptr, [&ended] { ended.fetch_add(1); }, ThreadEnd::Joined);
    ASSERT_TRUE(a) << a.error();
    Thread held = std::move(*a);
    EXPECT_FALSE(a->joinable());
    auto b = start_thread(
        nullptr,
        [&ended, released] {
          // Holds the second body back, so the count below is exactly 1, from the first thread
          // alone.
          released.wait();
          ended.fetch_add(1);
        },
        ThreadEnd::Joined);
    ASSERT_TRUE(b) << b.error();
    held = std::move(*b);  // joins the first before taking the second
    EXPECT_EQ(ended.load(), 1);
    // Must come before the scope ends: held's destructor joins the second thread, which would
    // otherwise wait forever.
    release.set_value();
  }  // joins the second
  EXPECT_EQ(ended.load(), 2);
}

}  // namespace
}  // namespace brenk::platform
