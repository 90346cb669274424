/*
 * Exercises SharedLibrary against the real C and math libraries, then checks secure_wipe on a
 * filled and an empty buffer. The library tests go from opening by soname to looking up a symbol,
 * and check both the addresses found and the error texts. Each test opens the libraries it needs,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/secure_wipe.h"
#include "platform/shared_library.h"

namespace brenk::platform {
namespace {

TEST(SharedLibrary, ResolvesAndCallsAFunction) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  EXPECT_EQ(libc->soname(), "libc.so.6");
  // The declared type must match strlen exactly: the loader supplies a bare address, so a wrong
  // signature would go unnoticed until the call.
  std::size_t (*length)(const char*) = nullptr;
  auto st = libc->bind("strlen", length);
  ASSERT_TRUE(st) << st.error();
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("brenk"), 5u);
}

TEST(SharedLibrary, FailuresNameWhatIsMissing) {
  auto missing = SharedLibrary::open("libbrenk-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libbrenk-no-such-library.so.0"), std::string::npos)
      << missing.error();

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  int (*fn)(int) = nullptr;
  auto st = libc->bind("brenk_no_such_function", fn);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("brenk_no_such_function"), std::string::npos) << st.error();
  EXPECT_EQ(fn, nullptr);  // untouched on failure

  // A failed lookup leaves no stale text behind for the next, successful one.
  auto found = libc->symbol("strlen");
  EXPECT_TRUE(found) << found.error();
}

TEST(SharedLibrary, OpeningFromManyThreadsGivesOneLibrary) {
  constexpr int kThreads = 8;
  std::vector<void*> addresses(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // the joins make the writes visible to the checks.
    threads.emplace_back([&addresses, i] {
      auto lib = SharedLibrary::open("libm.so.6");
      // A failed open or lookup leaves the slot null, which the main thread reports after joining.
      if (!lib) return;
      if (auto address = lib->symbol("cos"); address) addresses[i] = *address;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(addresses[i], nullptr);
    EXPECT_EQ(addresses[i], addresses[0]);
  }
}

TEST(SecureWipe, ZeroesTheBytesAndAcceptsAnEmptyBuffer) {
  std::vector<unsigned char> secret = {1, 2, 3, 4, 5};
  secure_wipe(secret.data(), secret.size());
  EXPECT_EQ(secret, std::vector<unsigned char>(5, 0));

  std::vector<unsigned char> empty;
  secure_wipe(empty.data(), empty.size());  // null data, size 0: nothing to do
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace brenk::platform
