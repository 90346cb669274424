/*
 * Runs copy_path and mkdir_path against a real temporary directory and checks the resulting bytes,
 * directories and exact error texts. The expected system wording comes from system_texts(), so the
 * assertions carry only the prefix themselves.
 */
#include "files/path_ops.h"
#include "files/system_texts_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/file_bytes.h"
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

TEST_F(PathOpsTest, CopyOfLargeFileIsExact) {
  // The 17 bytes past 3 MiB keep the size off any round block boundary, so a copy that loses its
  // short last block shows up.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  write_bytes(at("big"), big);
  ASSERT_TRUE(copy_path(text("big"), text("x/y/big")));
  EXPECT_EQ(read_bytes(at("x/y/big")), big);
}

TEST_F(PathOpsTest, MkdirMakesDeepTreesAndReportsFiles) {
  // Two hundred levels, none of them present yet, go through the loop in make_dirs that collects
  // missing ancestors.
  std::string deep = platform::utf8_path(dir_.path());
  for (int i = 0; i < 200; ++i) deep += "/d";
  ASSERT_TRUE(mkdir_path(deep));
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_TRUE(mkdir_path(deep));

  write_bytes(at("file"), "");
  auto on_file = mkdir_path(text("file"));
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "cannot create dir: " + system_texts().exists);
  auto under_file = mkdir_path(text("file/sub"));
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "cannot create dir: " + system_texts().below_file);
  // An empty path has no parent to fall back on, so the error of the first attempt comes back.
  auto empty = mkdir_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot create dir: " + system_texts().empty_path);
}

}  // namespace
}  // namespace brenk::files
