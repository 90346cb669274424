/*
 * Checks the ring's retained bytes and absolute offsets, and the replay window that attach_window
 * computes from a ring. Hand-written tables pin the boundary cases, a random run compares the ring
 * with a string that keeps everything, and further tests cover storage growth and size caps. Each
 * test builds its own ring, appends first and reads afterwards, so no state passes between tests.
 */
#include "session/output_ring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session/control.h"

namespace brenk::session {
namespace {

// The span borrows the string's memory. Passing a temporary is fine within one append call,
// because the temporary lives until the full expression ends and append copies the bytes; a stored
// span would dangle.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(OutputRing, ReadSinceFollowsTheOffsetRules) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<std::string> appends;
    int64_t since;
    uint64_t want_from, want_to;
    std::string want_bytes;
  };
  // The wrapped row, traced: "abc" allocates 5 bytes. "def" drops one byte, writes "de" at indexes
  // 3 and 4 and "f" at 0. "gh" drops two more and lands at 1 and 2. Storage is then "fghde" with
  // the head at 3, and a read has to join "de" and "fgh".
  const Case cases[] = {
      {"empty ring", 8, {}, 0, 0, 0, ""},
      {"everything from 0", 8, {"abc", "de"}, 0, 0, 5, "abcde"},
      {"from the middle", 8, {"abc", "de"}, 2, 2, 5, "cde"},
      {"at the end", 8, {"abc"}, 3, 3, 3, ""},
      {"past the end", 8, {"abc"}, 9, 3, 3, ""},
      {"negative: live only", 8, {"abc"}, -1, 3, 3, ""},
      {"most negative", 8, {"abc"}, INT64_MIN, 3, 3, ""},
      {"below base starts at base", 4, {"abcdef"}, 0, 2, 6, "cdef"},
      {"ring of one byte", 1, {"a", "b", "c", "d", "e"}, 0, 4, 5, "e"},
      {"limit 0 is raised to 1", 0, {"xyz"}, 0, 2, 3, "z"},
      {"wrapped storage joined in order", 5, {"abc", "def", "gh"}, 0, 3, 8, "defgh"},
      {"one append larger than the limit", 3, {"ab", "cdefgh"}, 1, 5, 8, "fgh"},
      {"exactly the limit", 4, {"ab", "cd"}, 0, 0, 4, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputRing ring(c.limit);
    for (const auto& a : c.appends) ring.append(bytes(a));
    auto s = ring.read_since(c.since);
    EXPECT_EQ(s.from, c.want_from);
    EXPECT_EQ(s.to, c.want_to);
    EXPECT_EQ(text(s.bytes), c.want_bytes);
    EXPECT_EQ(ring.total_written(), ring.base() + ring.size());
  }
}

TEST(OutputRing, MatchesAKeepEverythingModelUnderRandomAppends) {
  // The fixed seed makes a failing sequence repeat on the next run.
  std::mt19937 rng(7);
  // Pieces are 1 to 9000 bytes long, so the small limits are mostly overwritten whole by one
  // append, 5000 mixes both append paths, and 70000 holds several pieces and wraps.
  for (uint64_t limit : {1u, 7u, 100u, 5000u, 70000u}) {
    SCOPED_TRACE(limit);
    OutputRing ring(limit);
    // Nothing is ever dropped here, so an absolute ring offset is also an index into this string.
    std::string all;
    for (int step = 0; step < 400; ++step) {
      size_t n = 1 + rng() % 9000;
      std::string piece(n, '\0');
      for (auto& ch : piece) ch = static_cast<char>('a' + rng() % 26);
      ring.append(bytes(piece));
      all += piece;
      // Invariants after every append.
      ASSERT_EQ(ring.total_written(), all.size());
      ASSERT_LE(ring.size(), limit);
      ASSERT_EQ(ring.base() + ring.size(), ring.total_written());
      ASSERT_LE(ring.capacity(), limit);
      // The range runs to nine past the total, so offsets at and beyond the end are drawn too.
      int64_t since = static_cast<int64_t>(rng() % (all.size() + 10));
      auto s = ring.read_since(since);
      uint64_t start = std::max<uint64_t>(since, ring.base());
      if (start >= all.size()) {
        ASSERT_EQ(s.from, all.size());
        ASSERT_TRUE(s.bytes.empty());
      } else {
        ASSERT_EQ(s.from, start);
        ASSERT_EQ(text(s.bytes), all.substr(start));
      }
    }
  }
}

TEST(OutputRing, ReservesNothingUpFrontAndGrowsWithOutput) {
  // Hundreds of sessions may sit idle: one that has printed nothing holds no
  // storage, one that has printed a prompt a small block.
  OutputRing big(512 * 1024 * 1024ull);
  EXPECT_EQ(big.capacity(), 0u);
  auto none = big.read_since(0);
  EXPECT_EQ(none.from, 0u);
  EXPECT_EQ(none.to, 0u);
  EXPECT_TRUE(none.bytes.empty());
  big.append(bytes("$ "));
  EXPECT_EQ(big.capacity(), 1024u);
  EXPECT_EQ(text(big.read_since(0).bytes), "$ ");

  OutputRing tiny(10);
  EXPECT_EQ(tiny.capacity(), 0u);
  tiny.append(bytes("0123456789abc"));
  // The 1024-byte first block is cut to the limit of 10. The 13 new bytes exceed it, so the newest
  // ten stay and base becomes 3.
  EXPECT_EQ(tiny.capacity(), 10u);
  EXPECT_EQ(text(tiny.read_since(0).bytes), "3456789abc");
  EXPECT_EQ(tiny.base(), 3u);

  std::string kib(1024, 'x');
  for (int i = 0; i < 100; ++i) big.append(bytes(kib));
  // The ring now holds 2 + 102400 bytes; doubling from 1024 reaches 131072, which lies between the
  // two bounds.
  EXPECT_GE(big.capacity(), 100u * 1024);
  EXPECT_LT(big.capacity(), 1024u * 1024);  // grows with the output, not to the limit
}

TEST(OutputRing, ReadSinceCapsTheAmountToTheNewestBytes) {
  OutputRing ring(100);
  ring.append(bytes("0123456789"));
  // Eight bytes follow offset 2, more than the cap of 3, so the start moves to 10 - 3 = 7.
  auto s = ring.read_since(2, 3);
  EXPECT_EQ(s.from, 7u);
  EXPECT_EQ(s.to, 10u);
  EXPECT_EQ(text(s.bytes), "789");
  // A cap that is not reached changes nothing.
  s = ring.read_since(2, 8);
  EXPECT_EQ(s.from, 2u);
  EXPECT_EQ(text(s.bytes), "23456789");
}

TEST(AttachWindow, ComputesResetAndDroppedBytes) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::string output;
    int64_t since;
    uint64_t max_replay;
    uint64_t from, to;
    bool reset;
    uint64_t dropped;
    std::string replay;
  };
  // A dropped count is the gap between the requested offset and the replay's start: asking for 1
  // when the replay starts at 2 gives 1. Reset is expected only where the client claims an offset
  // beyond the total; a negative offset is no such claim.
  const Case cases[] = {
      {"one-byte ring after five bytes", 1, "abcde", 0, kMaxReplayBytes, 4, 5, false, 4, "e"},
      {"negative: live output only", 8, "abc", -1, kMaxReplayBytes, 3, 3, false, 0, ""},
      {"all retained", 8, "abc", 1, kMaxReplayBytes, 1, 3, false, 0, "bc"},
      {"at the end", 8, "abc", 3, kMaxReplayBytes, 3, 3, false, 0, ""},
      {"claims more than produced", 8, "abc", 4, kMaxReplayBytes, 3, 3, true, 0, ""},
      {"older than retained", 4, "abcdef", 1, kMaxReplayBytes, 2, 6, false, 1, "cdef"},
      {"replay capped", 100, "abcdefghij", 0, 4, 6, 10, false, 6, "ghij"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputRing ring(c.limit);
    ring.append(bytes(c.output));
    auto w = attach_window(ring, c.since, c.max_replay);
    EXPECT_EQ(w.from, c.from);
    EXPECT_EQ(w.to, c.to);
    EXPECT_EQ(w.reset, c.reset);
    EXPECT_EQ(w.dropped_bytes, c.dropped);
    EXPECT_EQ(text(w.bytes), c.replay);
  }
}

TEST(AttachWindow, ReplayNeverExceedsTheFrameLimit) {
  // A ring allowed to hold more than one frame can carry: the replay keeps
  // the newest 16777199 bytes, and the offsets say what was left out.
  constexpr uint64_t kOutput = 16777199 + 5000;
  // The limit exceeds the output, so the ring itself drops nothing and the 5000 missing bytes come
  // from the replay cap alone.
  OutputRing ring(20'000'000);
  std::vector<uint8_t> chunk(4096);
  uint64_t written = 0;
  while (written < kOutput) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), kOutput - written));
    // Each value derives from the absolute offset, and 251 does not divide 4096, so a replay
    // shifted by a whole chunk would show different bytes.
    for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((written + i) % 251);
    ring.append({chunk.data(), n});
    written += n;
  }
  auto w = attach_window(ring, 0);
  EXPECT_EQ(kMaxReplayBytes, 16777199u);
  EXPECT_EQ(w.to, kOutput);
  EXPECT_EQ(w.from, kOutput - kMaxReplayBytes);
  EXPECT_EQ(w.dropped_bytes, kOutput - kMaxReplayBytes);
  ASSERT_EQ(w.bytes.size(), kMaxReplayBytes);
  // The replay starts at offset 5000, so its first byte is 5000 % 251 = 231.
  EXPECT_EQ(w.bytes.front(), static_cast<uint8_t>(w.from % 251));
  EXPECT_EQ(w.bytes.back(), static_cast<uint8_t>((kOutput - 1) % 251));
  EXPECT_EQ(w.bytes.size() + 16 + 1, wire::kMaxFrame);  // tag + UUID + bytes fills one frame
}

}  // namespace
}  // namespace brenk::session
