/*
 * Checks chunk arithmetic, the file reads and writes built on it, previews, paste naming and
 * pruning, and the loop that enumerates fallible items. Pure rules are checked with literal inputs
 * and results; the disk functions mostly work on files made in a temporary directory. Error cases
 * compare whole messages, often a fixed prefix for the failed step joined with text from
 * system_texts(), so the system's own wording is kept out of the tests.
 */
#include "files/transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/enumerate.h"
#include "files/system_texts_test.h"
#include "platform/file.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "util/result.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;

using testing::read_bytes;
using testing::write_bytes;

// The cap is 256 KiB (256 * 1024 = 262144). The pull tests size their buffers with this function,
// so even the largest 32-bit request allocates no more than that.
TEST(Chunk, LengthIsCappedAtMaxChunk) {
  EXPECT_EQ(chunk_len(0), 0u);
  EXPECT_EQ(chunk_len(1000), 1000u);
  EXPECT_EQ(chunk_len(262144), 262144u);
  EXPECT_EQ(chunk_len(1000000), 262144u);
  EXPECT_EQ(chunk_len(UINT32_MAX), 262144u);
}

// `n` is what was read, `wanted` the buffer size and `length` the size from the metadata. A short
// read sets the flag by itself, even at 10 of 1000 bytes; a full one sets it when offset + n
// reaches the length, as 900 + 100 does. A request for 0 bytes is never short, so there the offset
// alone decides.
TEST(Chunk, EndOfFileFlag) {
  struct Case {
    const char* name;
    uint64_t offset;
    size_t n, wanted;
    uint64_t length;
    bool want;
  };
  // In the last row the sum 2^64 - 2 + 5 would wrap to 3, far below the length, and a full read
  // would then look as if more data followed.
  const Case cases[] = {
      {"short read", 0, 10, 100, 1000, true},
      {"full read inside the file", 0, 100, 100, 1000, false},
      {"full read reaching the end", 900, 100, 100, 1000, true},
      {"offset at the length", 1000, 0, 100, 1000, true},
      {"len 0 inside the file", 10, 0, 0, 1000, false},
      {"len 0 at the length", 1000, 0, 0, 1000, true},
      {"len 0 beyond the length", 5000, 0, 0, 1000, true},
      {"offset + n saturates", UINT64_MAX - 1, 5, 5, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunk_reaches_eof(c.offset, c.n, c.wanted, c.length), c.want);
  }
}

class PullFileTest : public ::testing::Test {
 protected:
  // Byte i holds the low 8 bits of i * 7 + 3, a pattern that repeats only every 256 bytes, so data
  // from a slightly wrong offset is noticed. The name comes from the size: two calls with one size
  // write the same file.
  std::string file(size_t size) {
    std::string p = platform::utf8_path(dir_.path() / ("f" + std::to_string(size)));
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    write_bytes(p, bytes);
    return p;
  }
  testing::TempDir dir_;
};

TEST_F(PullFileTest, ChunkSizesAndFlags) {
  const std::string mb = file(1000000);
  const std::string exact = file(262144);
  struct Case {
    const char* name;
    std::string path;
    uint64_t offset;
    uint32_t len;
    size_t want_n;
    bool want_eof;
  };
  // 786432 is three full chunks, which leaves 1000000 - 786432 = 213568 bytes for the last. The
  // file of exactly 262144 bytes fills the buffer, so its end is known only from the length,
  // without another read.
  const Case cases[] = {
      {"len above MAX_CHUNK", mb, 0, 1000000, 262144, false},
      {"last partial chunk", mb, 786432, 262144, 213568, true},
      {"exactly MAX_CHUNK bytes", exact, 0, 262144, 262144, true},
      {"offset at the end", exact, 262144, 100, 0, true},
      {"offset beyond the end", exact, 999999, 100, 0, true},
      {"len 0 inside", exact, 0, 0, 0, false},
      {"len 0 at the end", exact, 262144, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pull_file takes no length: the size of the buffer is the request, and a `len` of 0 becomes
    // an empty buffer.
    std::vector<uint8_t> buf(chunk_len(c.len));
    auto r = pull_file(c.path, c.offset, buf);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->n, c.want_n);
    EXPECT_EQ(r->eof, c.want_eof);
  }
  // The table checks counts and flags only; this read checks that the bytes come from the
  // requested offset.
  std::vector<uint8_t> buf(16);
  auto r = pull_file(mb, 500000, buf);
  ASSERT_TRUE(r);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(buf[i], static_cast<uint8_t>((500000 + i) * 7 + 3));
}

TEST_F(PullFileTest, Failures) {
  const std::string f = file(10);
  std::vector<uint8_t> buf(10);
  struct Case {
    const char* name;
    std::string path;
    uint64_t offset;
    std::string want;
  };
  // 2^63 is the first offset above INT64_MAX. Those rows need an existing file, because pull_file
  // opens and stats before it looks at the offset. For a directory the whole message is
  // system-specific, since the step that refuses it can differ.
  const Case cases[] = {
      {"missing file", platform::utf8_path(dir_.path() / "nope"), 0,
       "cannot open file: " + system_texts().missing},
      {"offset 2^63", f, uint64_t{1} << 63, "cannot seek file: " + system_texts().bad_position},
      {"offset 2^64-1", f, UINT64_MAX, "cannot seek file: " + system_texts().bad_position},
      {"a directory", platform::utf8_path(dir_.path()), 0, system_texts().pull_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pull_file(c.path, c.offset, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

class PushFileTest : public ::testing::Test {
 protected:
  // The span borrows the string. A temporary made from a literal lives until the end of the full
  // expression, long enough for the call but not for a stored span.
  static std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  testing::TempDir dir_;
};

// The steps share one file, and each expects the contents the step before it left.
TEST_F(PushFileTest, OffsetZeroCreatesOrEmptiesOtherOffsetsNeedTheFile) {
  const std::string p = platform::utf8_path(dir_.path() / "f");
  ASSERT_TRUE(push_file(p, 0, bytes("hello world")));
  // A non-zero offset opens without truncating, so "hello " stays in front of the new bytes.
  ASSERT_TRUE(push_file(p, 6, bytes("there")));
  EXPECT_EQ(read_bytes(p), "hello there");
  ASSERT_TRUE(push_file(p, 0, bytes("")));
  EXPECT_EQ(read_bytes(p), "");
  // Writing past the end of the emptied file leaves a gap of 4 bytes that reads as zeros.
  ASSERT_TRUE(push_file(p, 4, bytes("x")));
  EXPECT_EQ(read_bytes(p), std::string(4, '\0') + "x");

  auto missing = push_file(platform::utf8_path(dir_.path() / "missing"), 5, bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open file: " + system_texts().missing);
  EXPECT_FALSE(stdfs::exists(dir_.path() / "missing"));

  // The offset is checked after the open, but only offset 0 truncates, so the refusal leaves the
  // contents as they were.
  auto far = push_file(p, uint64_t{1} << 63, bytes("x"));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "cannot seek file: " + system_texts().bad_position);
  EXPECT_EQ(read_bytes(p), std::string(4, '\0') + "x");

  auto into_dir = push_file(platform::utf8_path(dir_.path()), 0, bytes("x"));
  ASSERT_FALSE(into_dir);
  EXPECT_EQ(into_dir.error(), system_texts().push_directory);
}

TEST(WriteFile, ReplacesContentsButMakesNoParents) {
  testing::TempDir dir;
  const std::string p = platform::utf8_path(dir.path() / "w.txt");
  // The old text is longer than the new, so a write without truncation would leave its tail
  // behind.
  write_bytes(p, "a much longer old text");
  ASSERT_TRUE(write_file(p, "new"));
  EXPECT_EQ(read_bytes(p), "new");
  auto r = write_file(platform::utf8_path(dir.path() / "no/such/file"), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write file: " + system_texts().missing_parent);
}

// 0 asks for the default, which is also the ceiling; other values are only ever lowered.
TEST(Preview, LimitTable) {
  EXPECT_EQ(preview_limit(0), kMaxPreview);
  EXPECT_EQ(preview_limit(1), 1u);
  EXPECT_EQ(preview_limit(100), 100u);
  EXPECT_EQ(preview_limit(kMaxPreview), kMaxPreview);
  EXPECT_EQ(preview_limit(kMaxPreview + 1), kMaxPreview);
  EXPECT_EQ(preview_limit(UINT64_MAX), kMaxPreview);
}

TEST(Preview, Classification) {
  EXPECT_EQ(classify_preview(5, "hello"), (Preview{"hello", 5, false, false}));
  EXPECT_EQ(classify_preview(5, std::string("he\0lo", 5)), (Preview{"", 5, false, true}));
  // The NUL test runs before decoding: invalid UTF-8 with a NUL is binary.
  EXPECT_EQ(classify_preview(3, std::string("\xE9\0x", 3)), (Preview{"", 3, false, true}));
  // The single byte E9 becomes the three bytes of U+FFFD, while the size stays at the 6 given.
  EXPECT_EQ(classify_preview(6, "caf\xE9 !"), (Preview{"caf\xEF\xBF\xBD !", 6, false, false}));
  // `size` is the metadata length, not the bytes read.
  EXPECT_EQ(classify_preview(99, "ab").size, 99u);
}

TEST(Preview, OnDisk) {
  testing::TempDir dir;
  const std::string big = platform::utf8_path(dir.path() / "big");
  {
    // Seeking to the last position and writing one byte gives the full length without writing the
    // rest. The block closes the stream before the size is read.
    std::ofstream out(big, std::ios::binary);
    out.seekp(3000000 - 1);
    out.put('x');
  }
  const std::string small = platform::utf8_path(dir.path() / "small");
  write_bytes(small, std::string(100, 'a'));

  auto r = preview_file(big, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Preview{"", 3000000, true, false}));
  r = preview_file(small, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Preview{std::string(100, 'a'), 100, false, false}));
  // A size equal to the limit still fits: 100 > 99 is too large, 100 > 100 is not.
  r = preview_file(small, 99);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Preview{"", 100, true, false}));
  r = preview_file(small, 100);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->too_large);

  auto missing = preview_file(platform::utf8_path(dir.path() / "nope"), 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot stat file: " + system_texts().missing);
  auto directory = preview_file(platform::utf8_path(dir.path()), 0);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), system_texts().preview_directory);
}

// A size of 0 passes the limit check, so only the read loop can stop this: the buffer is 4096
// bytes from the start and the loop ends once n reaches 4096.
TEST(Preview, EndlessDeviceReadStopsAtTheLimit) {
  // Its metadata says 0 bytes, its content never ends.
  auto r = preview_file("/dev/zero", 4096);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->binary);
  EXPECT_EQ(r->size, 0u);
}

// Only ASCII letters and digits survive, lower-cased and cut to 8; when nothing is left the result
// is "png".
TEST(Paste, ExtensionRule) {
  struct Case {
    std::string ext, want;
  };
  const Case cases[] = {
      {".JPEG", "jpeg"},   {"", "png"},     {".,;!", "png"},   {"abcdefghijk", "abcdefgh"},
      {"tar.gz", "targz"}, {"ÄbC9", "bc9"}, {"a b\tc", "abc"}, {"12345678901", "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(paste_extension(c.ext), c.want);
  }
  EXPECT_EQ(paste_file_name(4242, 7, "png"), "brenk-paste-4242-7.png");
}

TEST(Paste, SequenceValuesAreUniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  // Sized before the threads start, so no thread moves another's vector. Each appends only to its
  // own, and the results are read after the joins.
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(next_paste_seq());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(Paste, PruneSelectsOldestBeyondTwenty) {
  std::vector<PasteFile> found;
  for (int i = 0; i < 20; ++i) found.push_back({"p" + std::to_string(i), 1000 + i});
  EXPECT_TRUE(pastes_to_prune(found).empty());

  // With 21 files one has to go. The result holds indexes into the listing, so the oldest is
  // reported as 13, not as 0.
  found[13].mtime_ns = 5;  // the oldest sits in the middle of the listing
  found.push_back({"new", 5000});
  EXPECT_EQ(pastes_to_prune(found), (std::vector<size_t>{13}));

  // Equal times keep listing order.
  std::vector<PasteFile> ties(23, PasteFile{"t", 7});
  // 23 - 20 = 3 files go, the first three listed.
  EXPECT_EQ(pastes_to_prune(ties), (std::vector<size_t>{0, 1, 2}));
}

TEST(Enumerate, SkipsAFailureAndEndsOnARepeatedOne) {
  using Item = std::optional<Result<int>>;
  // Plays the script, then either ends with nullopt or fails forever. In the second case only the
  // loop's own rule can end it.
  auto run = [](std::vector<Item> script, bool endless_failures) {
    size_t pos = 0;
    int calls = 0;
    std::vector<int> seen;
    for_each_readable(
        [&]() -> Item {
          ++calls;
          if (pos < script.size()) return script[pos++];
          if (endless_failures) return Item(Result<int>(fail("broken")));
          return std::nullopt;
        },
        [&](int v) { seen.push_back(v); });
    EXPECT_LT(calls, 100);
    return seen;
  };
  auto bad = Item(Result<int>(fail("x")));
  EXPECT_EQ(run({Item(1), bad, Item(2)}, false), (std::vector<int>{1, 2}));
  EXPECT_EQ(run({Item(1), Item(2)}, true), (std::vector<int>{1, 2}));
  // Two failures in a row end the loop, so 3 is never reached, whereas the single failure between
  // 1 and 2 above is stepped over.
  EXPECT_EQ(run({bad, bad, Item(3)}, false), (std::vector<int>{}));
}

}  // namespace
}  // namespace brenk::files
