#include "files/path_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;

void write_bytes(const stdfs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PathOpsTest : public ::testing::Test {
 protected:
  stdfs::path at(const std::string& rel) const { return dir_.path() / rel; }
  testing::TempDir dir_;
};

TEST_F(PathOpsTest, ListingShowsInvalidNamesWithReplacementCharacter) {
  write_bytes(at("caf\xE9.txt"), "1234");
  auto entries = list_dir(dir_.path());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ((*entries)[0].path, (dir_.path() / "caf\xEF\xBF\xBD.txt").string());
  // The metadata was read through the real name, not the shown one.
  EXPECT_EQ((*entries)[0].size, 4u);
}

TEST_F(PathOpsTest, CopyOntoItselfKeepsTheData) {
  write_bytes(at("f"), "keep me");
  ASSERT_EQ(link(at("f").c_str(), at("hard").c_str()), 0);
  stdfs::create_symlink(at("f"), at("soft"));
  for (const char* dst : {"f", "hard", "soft"}) {
    SCOPED_TRACE(dst);
    auto r = copy_path(at("f"), at(dst));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
    EXPECT_EQ(read_bytes(at("f")), "keep me");
  }
}

TEST_F(PathOpsTest, CopyIntoOwnTreeIsRefusedBeforeAnythingIsMade) {
  stdfs::create_directories(at("src/sub"));
  write_bytes(at("src/sub/f"), "x");
  stdfs::create_symlink(at("src"), at("alias"));
  const std::string dsts[] = {at("src").string(), at("src/sub/new").string(),
                              at("src/./sub/../copy").string(), at("alias/deeper/x").string()};
  for (const std::string& dst : dsts) {
    SCOPED_TRACE(dst);
    auto r = copy_path(at("src"), dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
  }
  EXPECT_FALSE(stdfs::exists(at("src/sub/new")));
  EXPECT_FALSE(stdfs::exists(at("src/copy")));
  EXPECT_FALSE(stdfs::exists(at("src/deeper")));
  // A sibling whose name merely starts with the source's is fine.
  ASSERT_TRUE(copy_path(at("src"), at("src2")));
  EXPECT_EQ(read_bytes(at("src2/sub/f")), "x");
}

TEST_F(PathOpsTest, CopyGivesTheSourcePermissionBits) {
  write_bytes(at("run.sh"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(at("run.sh").c_str(), 0751), 0);
  write_bytes(at("old"), "old text that is longer");
  ASSERT_EQ(chmod(at("old").c_str(), 0600), 0);
  const mode_t old_mask = umask(022);
  auto fresh = copy_path(at("run.sh"), at("copy.sh"));
  auto replaced = copy_path(at("run.sh"), at("old"));
  umask(old_mask);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE(replaced) << replaced.error();
  for (const char* name : {"copy.sh", "old"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(stat(at(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    EXPECT_EQ(read_bytes(at(name)), "#!/bin/sh\n");
  }
}

TEST_F(PathOpsTest, CopyRefusesSpecialFilesWithoutBlocking) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  auto r = copy_path(at("fifo"), at("out"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
}

TEST_F(PathOpsTest, CopyOfLargeFileIsExact) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  write_bytes(at("big"), big);
  ASSERT_TRUE(copy_path(at("big"), at("x/y/big")));
  EXPECT_EQ(read_bytes(at("x/y/big")), big);
}

TEST_F(PathOpsTest, MkdirMakesDeepTreesAndReportsFiles) {
  std::string deep = dir_.path().string();
  for (int i = 0; i < 200; ++i) deep += "/d";
  ASSERT_TRUE(mkdir_path(deep));
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_TRUE(mkdir_path(deep));

  write_bytes(at("file"), "");
  auto on_file = mkdir_path(at("file"));
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "cannot create dir: File exists (os error 17)");
  auto under_file = mkdir_path(at("file/sub"));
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

  ASSERT_TRUE(remove_path(at("tree")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(at("tree"))));
  ASSERT_TRUE(remove_path(at("dirlink")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(at("dirlink"))));
  EXPECT_EQ(read_bytes(at("outside/keep")), "k");
}

TEST(CurrentDir, IsHomeWhenSetElseWorkingDirectory) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(current_dir(), "/some/where");
  unsetenv("HOME");
  EXPECT_EQ(current_dir(), stdfs::current_path().string());
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace brenk::files
