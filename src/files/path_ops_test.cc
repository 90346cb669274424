#include "files/path_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;

using testing::read_bytes;
using testing::write_bytes;

class PathOpsTest : public ::testing::Test {
 protected:
  stdfs::path at(const std::string& rel) const { return dir_.path() / rel; }
  // The same path as the module takes it: UTF-8 text.
  std::string text(const std::string& rel) const { return platform::utf8_path(at(rel)); }
  testing::TempDir dir_;
};

TEST_F(PathOpsTest, ListingShowsInvalidNamesWithReplacementCharacter) {
  write_bytes(at("caf\xE9.txt"), "1234");
  auto entries = list_dir(platform::utf8_path(dir_.path()));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ((*entries)[0].path, (dir_.path() / "caf\xEF\xBF\xBD.txt").string());
  // The metadata was read through the real name, not the shown one.
  EXPECT_EQ((*entries)[0].size, 4u);
}

TEST_F(PathOpsTest, CopyOntoItselfKeepsTheData) {
  write_bytes(at("f"), "keep me");
  stdfs::create_hard_link(at("f"), at("hard"));
  stdfs::create_symlink(at("f"), at("soft"));
  for (const char* dst : {"f", "hard", "soft"}) {
    SCOPED_TRACE(dst);
    auto r = copy_path(text("f"), text(dst));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
    EXPECT_EQ(read_bytes(at("f")), "keep me");
  }
}

TEST_F(PathOpsTest, CopyIntoOwnTreeIsRefusedBeforeAnythingIsMade) {
  stdfs::create_directories(at("src/sub"));
  write_bytes(at("src/sub/f"), "x");
  stdfs::create_symlink(at("src"), at("alias"));
  const std::string dsts[] = {text("src"), text("src/sub/new"), text("src/./sub/../copy"),
                              text("alias/deeper/x")};
  for (const std::string& dst : dsts) {
    SCOPED_TRACE(dst);
    auto r = copy_path(text("src"), dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
  }
  EXPECT_FALSE(stdfs::exists(at("src/sub/new")));
  EXPECT_FALSE(stdfs::exists(at("src/copy")));
  EXPECT_FALSE(stdfs::exists(at("src/deeper")));
  // A sibling whose name merely starts with the source's is fine.
  ASSERT_TRUE(copy_path(text("src"), text("src2")));
  EXPECT_EQ(read_bytes(at("src2/sub/f")), "x");
}

TEST_F(PathOpsTest, CopyOfLargeFileIsExact) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  write_bytes(at("big"), big);
  ASSERT_TRUE(copy_path(text("big"), text("x/y/big")));
  EXPECT_EQ(read_bytes(at("x/y/big")), big);
}

TEST_F(PathOpsTest, MkdirMakesDeepTreesAndReportsFiles) {
  std::string deep = platform::utf8_path(dir_.path());
  for (int i = 0; i < 200; ++i) deep += "/d";
  ASSERT_TRUE(mkdir_path(deep));
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_TRUE(mkdir_path(deep));

  write_bytes(at("file"), "");
  auto on_file = mkdir_path(text("file"));
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "cannot create dir: File exists (os error 17)");
  auto under_file = mkdir_path(text("file/sub"));
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "cannot create dir: Not a directory (os error 20)");
  auto empty = mkdir_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot create dir: No such file or directory (os error 2)");
}

TEST_F(PathOpsTest, RemoveNeverFollowsLinks) {
  stdfs::create_directories(at("outside"));
  write_bytes(at("outside/keep"), "k");
  stdfs::create_directories(at("tree/a/b"));
  write_bytes(at("tree/a/b/f"), "f");
  stdfs::create_directory_symlink(at("outside"), at("tree/a/link"));
  stdfs::create_directory_symlink(at("outside"), at("dirlink"));

  ASSERT_TRUE(remove_path(text("tree")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(at("tree"))));
  ASSERT_TRUE(remove_path(text("dirlink")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(at("dirlink"))));
  EXPECT_EQ(read_bytes(at("outside/keep")), "k");
}

TEST(CurrentDir, IsHomeWhenSetElseWorkingDirectory) {
  testing::ScopedEnv home("HOME", "/some/where");
  EXPECT_EQ(current_dir(), "/some/where");
  home.set(std::nullopt);
  EXPECT_EQ(current_dir(), platform::utf8_path(stdfs::current_path()));
}

}  // namespace
}  // namespace brenk::files
