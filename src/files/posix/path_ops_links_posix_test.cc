// Path operations where POSIX shows what Windows cannot here: names that are
// not UTF-8, symbolic links made by any user, and HOME as the place to start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/path_ops.h"
#include "platform/file.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;

using testing::read_bytes;
using testing::write_bytes;

class PathOpsLinksTest : public ::testing::Test {
 protected:
  stdfs::path at(const std::string& rel) const { return dir_.path() / rel; }
  // The same path as the module takes it: UTF-8 text.
  std::string text(const std::string& rel) const { return platform::utf8_path(at(rel)); }
  testing::TempDir dir_;
};

TEST_F(PathOpsLinksTest, ListingShowsInvalidNamesWithReplacementCharacter) {
  write_bytes(at("caf\xE9.txt"), "1234");
  auto entries = list_dir(platform::utf8_path(dir_.path()));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ((*entries)[0].path, (dir_.path() / "caf\xEF\xBF\xBD.txt").string());
  // The metadata was read through the real name, not the shown one.
  EXPECT_EQ((*entries)[0].size, 4u);
}

TEST_F(PathOpsLinksTest, CopyOntoItselfKeepsTheData) {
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

TEST_F(PathOpsLinksTest, CopyIntoOwnTreeIsRefusedBeforeAnythingIsMade) {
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

TEST_F(PathOpsLinksTest, RemoveNeverFollowsLinks) {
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
