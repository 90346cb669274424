// The POSIX side of copying: permission bits against the umask, and
// special files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files/path_ops.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

using testing::read_bytes;
using testing::write_bytes;

class PathOpsPosixTest : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  testing::TempDir dir_;
};

// Both copies must end as 0751. A new file made with the usual 0666 would come out as 0644 under
// this umask, and the overwritten one would stay 0600, so the bits can only have come from the
// source.
TEST_F(PathOpsPosixTest, CopyGivesTheSourcePermissionBits) {
  write_bytes(at("run.sh"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(at("run.sh").c_str(), 0751), 0);
  // The old text is longer than the 10-byte script, so a copy that failed to truncate would leave
  // a visible tail.
  write_bytes(at("old"), "old text that is longer");
  ASSERT_EQ(chmod(at("old").c_str(), 0600), 0);
  // The umask belongs to the whole process, so it is restored before an ASSERT can leave the test.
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

TEST_F(PathOpsPosixTest, CopyRefusesSpecialFilesWithoutBlocking) {
  // With no writer on the FIFO, a blocking open for reading would hang here.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  auto r = copy_path(at("fifo"), at("out"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot copy: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace brenk::files
