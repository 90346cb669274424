#include "session/output_ring.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace brenk::session {
namespace {

// The daemon's address space in bytes (/proc/self/statm counts pages).
uint64_t address_space_bytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Fills a ring whose limit is far more than the memory it can get, in a
// process whose address space is capped a little above what it uses, so the
// allocation really fails without touching the machine's memory. The exit
// status: 0 when the ring behaved as a full ring.
int fill_a_ring_beyond_memory() {
  constexpr uint64_t kHeadroom = 64ull << 20;
  const uint64_t cap = address_space_bytes() + kHeadroom;
  struct rlimit lim {};
  lim.rlim_cur = lim.rlim_max = cap;
  if (::setrlimit(RLIMIT_AS, &lim) != 0) return 3;
  OutputRing ring(UINT64_MAX);
  constexpr uint64_t kOutput = 4 * kHeadroom;
  std::vector<uint8_t> chunk(4096);
  for (uint64_t written = 0; written < kOutput; written += chunk.size()) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>((written + i) % 251);
    ring.append(chunk);
  }
  bool good = ring.total_written() == kOutput && ring.size() < kOutput &&
              ring.size() <= ring.capacity() && ring.size() > 4096 &&
              ring.base() + ring.size() == kOutput;
  auto tail = ring.read_since(static_cast<int64_t>(kOutput - 100));
  good = good && tail.from == kOutput - 100 && tail.bytes.size() == 100;
  for (size_t i = 0; good && i < tail.bytes.size(); ++i) {
    good = tail.bytes[i] == static_cast<uint8_t>((tail.from + i) % 251);
  }
  // More output after the ring stopped growing keeps it at its size.
  const uint64_t held = ring.size();
  ring.append(chunk);
  return good && ring.size() == held ? 0 : 1;
}

// A ring that cannot grow behaves as a full ring: the oldest bytes are
// dropped, offsets stay exact, and nothing is thrown that would end the
// daemon with every other session.
TEST(OutputRingDeathTest, ARingThatCannotGrowDropsItsOldestBytesInsteadOfEndingTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers map their shadow memory as the process grows; under a cap
  // on the address space they fail themselves before the ring ever does.
  GTEST_SKIP() << "needs an address-space cap, which the sanitizers' shadow memory cannot live "
                  "under; the plain build runs it";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(fill_a_ring_beyond_memory()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brenk::session
