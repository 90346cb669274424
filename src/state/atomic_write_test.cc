/*
 * Checks how the temporary path is derived and that write_atomic swaps in complete content, using
 * real files in a temporary directory. The threaded case writes two destinations that differ only
 * in extension, so both go through one temporary path and depend on the lock inside write_atomic.
 */
#include "state/atomic_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;

using testing::read_bytes;

TEST(TempPathFor, ReplacesTheLastExtension) {
  struct Case {
    const char* dest;
    const char* want;
  };
  const Case cases[] = {
      {"/s/brenkd.json", "/s/brenkd.tmp"},   {"/s/brenkd.key", "/s/brenkd.tmp"},
      {"/s/peers.json", "/s/peers.tmp"},     {"notes", "notes.tmp"},
      {"archive.tar.gz", "archive.tar.tmp"}, {"/s/.profile", "/s/.profile.tmp"},
      {"a/meta.json", "a/meta.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(temp_path_for(c.dest).string(), c.want);
  }
}

TEST(WriteAtomic, ReplacesWholeFileAndWritesEmpty) {
  testing::TempDir tmp;
  const fs::path dest = tmp.path() / "notes";
  // The first content is longer than the second, so an overwrite without truncation would leave a
  // tail after "new".
  ASSERT_TRUE(write_atomic(dest, std::string_view("a much longer old content")));
  ASSERT_TRUE(write_atomic(dest, std::string_view("new")));
  EXPECT_EQ(read_bytes(dest), "new");
  ASSERT_TRUE(write_atomic(dest, std::span<const uint8_t>()));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
  // The rename consumes the temporary, so nothing is left beside the file after success.
  EXPECT_FALSE(fs::exists(tmp.path() / "notes.tmp"));
}

// brenkd.json and brenkd.key share brenkd.tmp; writers in one process must
// never see one file end up with the other's bytes.
TEST(WriteAtomic, WritersSharingATemporaryStayApart) {
  testing::TempDir tmp;
  const fs::path json = tmp.path() / "brenkd.json";
  const fs::path key = tmp.path() / "brenkd.key";
  const std::string json_text(4096, 'j');
  const std::string key_text(32, 'k');
  auto writer = [](const fs::path& dest, const std::string& text, std::string& err) {
    for (int i = 0; i < 50 && err.empty(); ++i) {
      // The first error ends the loop and stays in err, which the main thread reads after join().
      if (auto st = write_atomic(dest, text); !st) err = st.error();
    }
  };
  std::string err1, err2;
  // std::thread copies its arguments; std::ref is what lets err bind to the caller's string.
  std::thread a(writer, std::cref(json), std::cref(json_text), std::ref(err1));
  std::thread b(writer, std::cref(key), std::cref(key_text), std::ref(err2));
  a.join();
  b.join();
  EXPECT_EQ(err1, "");
  EXPECT_EQ(err2, "");
  EXPECT_EQ(read_bytes(json), json_text);
  EXPECT_EQ(read_bytes(key), key_text);
}

}  // namespace
}  // namespace brenk::state
