#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brenk::platform {
namespace {

// Sessions that end together each hand free memory back from their own
// thread. The first such call in a process must be safe from many threads at
// once (it once crashed the daemon under AddressSanitizer when two output
// pumps ended together).
TEST(ReleaseFreeMemory, ManyThreadsAtOnceAsTheProcessesFirstCall) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      // Bounded: every thread arrives within microseconds.
      for (int spin = 0; spin < 100000000 && ready.load() < kThreads; ++spin) {
      }
      release_free_memory();
    });
  }
  for (auto& t : threads) t.join();
  SUCCEED();
}

}  // namespace
}  // namespace brenk::platform
