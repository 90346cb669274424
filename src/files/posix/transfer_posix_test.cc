// The POSIX side of the file transfers: a FIFO, and the paste files' modes,
// owners and times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "files/transfer.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// The non-blocking open succeeds without a writer, and the positioned read then fails because a
// FIFO cannot seek. The error text therefore shows that the call got past the open.
TEST(PullFilePosix, FifoWithoutWriterDoesNotBlock) {
  testing::TempDir dir;
  const stdfs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> buf(10);
  auto r = pull_file(fifo.string(), 0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot read file: Illegal seek (os error 29)");
}

// Points TMPDIR at a fresh directory, so pastes land there and pruning sees only what the test
// made. dir_ must stay declared before tmpdir_, whose initializer uses its path.
class WriteTempFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> pastes() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (n.starts_with("brenk-paste-")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  // The path the next paste will get, found by making one paste.
  stdfs::path next_paste_path(const std::string& ext) {
    auto p = write_temp_file(bytes("probe"), ext);
    EXPECT_TRUE(p);
    std::string name = stdfs::path(*p).filename().string();
    // For "brenk-paste-1234-7.txt" the last dash and dot enclose 7, so the next name ends in
    // "-8.txt". The guess holds only while no other paste is made in between.
    size_t dash = name.rfind('-'), dot = name.rfind('.');
    uint64_t seq = std::stoull(name.substr(dash + 1, dot - dash - 1));
    // The probe is removed so that it does not count among the pastes.
    stdfs::remove(*p);
    return dir_.path() / (name.substr(0, dash + 1) + std::to_string(seq + 1) + "." + ext);
  }

  testing::TempDir dir_;
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

// The extension goes in as ".JPEG" and comes out as "jpeg": the dot is dropped and the letters
// lower-cased.
TEST_F(WriteTempFileTest, WritesPrivateFileNamedByPidSeqAndExtension) {
  auto p = write_temp_file(bytes("abc"), ".JPEG");
  ASSERT_TRUE(p) << p.error();
  const std::string prefix =
      (dir_.path() / ("brenk-paste-" + std::to_string(getpid()) + "-")).string();
  EXPECT_TRUE(p->starts_with(prefix)) << *p;
  EXPECT_TRUE(p->ends_with(".jpeg")) << *p;
  EXPECT_EQ(read_bytes(*p), "abc");
  struct stat st;
  ASSERT_EQ(stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WriteTempFileTest, KeepsTwentyNewestOwnPastes) {
  std::vector<std::string> made;
  // Twenty is exactly the number kept, so nothing is pruned yet and the next paste pushes out one
  // file.
  for (int i = 0; i < 20; ++i) {
    auto p = write_temp_file(bytes("x"), "txt");
    ASSERT_TRUE(p);
    made.push_back(*p);
  }
  // Distinct times, oldest = the 6th paste, so that neither listing order nor
  // name order can pass for modification order.
  for (int i = 0; i < 20; ++i) {
    // Only the modification time is set. Paste i gets 1000000 + i seconds, but i == 5 gets 999500
    // and becomes the oldest; the later paste has the current time and is the newest.
    timespec times[2] = {{0, UTIME_OMIT}, {1000000 + (i == 5 ? -500 : i), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, made[i].c_str(), times, 0), 0);
  }
  // Files that merely look alike are not pastes of this program's format.
  write_bytes(dir_.path() / "brenk-pasta-1-1.png", "x");
  auto p = write_temp_file(bytes("x"), "txt");
  ASSERT_TRUE(p);
  EXPECT_EQ(pastes().size(), 20u);
  EXPECT_FALSE(stdfs::exists(made[5]));
  EXPECT_TRUE(stdfs::exists(*p));
  EXPECT_TRUE(stdfs::exists(dir_.path() / "brenk-pasta-1-1.png"));
}

// Unlike an entry of another user, a link owned by this user is replaced under the same
// predictable name, and its target keeps its contents.
TEST_F(WriteTempFileTest, PlantedLinkOfOwnUserIsReplacedNotFollowed) {
  const stdfs::path target = dir_.path() / "target";
  write_bytes(target, "precious");
  const stdfs::path next = next_paste_path("txt");
  stdfs::create_symlink(target, next);
  auto p = write_temp_file(bytes("pasted"), "txt");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, next.string());
  EXPECT_EQ(read_bytes(target), "precious");
  EXPECT_FALSE(stdfs::is_symlink(next));
  EXPECT_EQ(read_bytes(next), "pasted");
}

TEST_F(WriteTempFileTest, EntryOfAnotherUserIsNeitherWrittenNorPrunedAndThePasteGoesElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const uid_t other = 65534;
  const stdfs::path target = dir_.path() / "target";
  write_bytes(target, "precious");
  const stdfs::path next = next_paste_path("txt");
  stdfs::create_symlink(target, next);
  // lchown changes the owner of the link itself; chown would follow it and give away the target.
  ASSERT_EQ(lchown(next.c_str(), other, other), 0);

  // The paste goes to an unpredictable name of the same pattern instead.
  auto p = write_temp_file(bytes("pasted"), "txt");
  ASSERT_TRUE(p) << p.error();
  const std::string stem = next.stem().string();
  const std::string name = stdfs::path(*p).filename().string();
  EXPECT_TRUE(name.starts_with(stem + "-")) << name;
  EXPECT_TRUE(name.ends_with(".txt")) << name;
  // The additional 17 characters are one dash and 16 hex digits.
  EXPECT_EQ(name.size(), next.filename().string().size() + 17) << name;
  EXPECT_EQ(read_bytes(*p), "pasted");
  EXPECT_TRUE(stdfs::is_symlink(next));
  EXPECT_EQ(read_bytes(target), "precious");

  // Pruning counts and removes only this user's pastes.
  std::vector<std::string> theirs;
  // There are more of these than the 20 kept, and their times lie near 1970. If pruning counted
  // them, they would be the first to go.
  for (int i = 0; i < 25; ++i) {
    stdfs::path q = dir_.path() / ("brenk-paste-1-" + std::to_string(i) + ".png");
    write_bytes(q, "theirs");
    ASSERT_EQ(chown(q.c_str(), other, other), 0);
    timespec times[2] = {{0, UTIME_OMIT}, {1000 + i, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, q.c_str(), times, 0), 0);
    theirs.push_back(q);
  }
  ASSERT_TRUE(write_temp_file(bytes("mine"), "png"));
  for (const auto& q : theirs) EXPECT_TRUE(stdfs::exists(q)) << q;
}

}  // namespace
}  // namespace brenk::files
