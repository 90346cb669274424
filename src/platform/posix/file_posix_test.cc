/*
 * Exercises error codes, file access, file replacement and private directories against the real
 * file system. Each file test works in its own temporary directory, so they share no state.
 * Failures are checked by the condition they report as well as by the missing result, and where a
 * refusal must leave other files alone, their contents are read back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace brenk::platform {
namespace {

namespace stdfs = std::filesystem;

// Each condition a caller asks about is the system's own code, so a made
// error reads exactly as the system's would.
TEST(OsError, MadeErrorsMatchTheSystemsCodesAndText) {
  struct Case {
    OsCondition condition;
    int code;
  } cases[] = {
      {OsCondition::NotFound, ENOENT},     {OsCondition::Exists, EEXIST},
      {OsCondition::IsDirectory, EISDIR},  {OsCondition::NotDirectory, ENOTDIR},
      {OsCondition::AccessDenied, EACCES}, {OsCondition::Invalid, EINVAL},
      {OsCondition::Io, EIO},              {OsCondition::TooLarge, EFBIG},
      {OsCondition::BrokenPipe, EPIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const OsError made = OsError::of(c.condition);
    // Code, condition and text are checked separately, so a wrong mapping shows up even if the
    // text happens to be consistent.
    EXPECT_EQ(made.code(), c.code);
    EXPECT_TRUE(made.is(c.condition));
    EXPECT_EQ(made.text(), os_error_text(c.code));
  }
  EXPECT_EQ(OsError::of(OsCondition::NotFound).text(), "No such file or directory (os error 2)");
  // EPERM is a different code from EACCES, the one AccessDenied maps to, yet must count as access
  // denied.
  EXPECT_TRUE(OsError(EPERM).access_denied());
  EXPECT_FALSE(OsError(ENOENT).exists());
}

TEST(File, ReadsWholeFilesUpToTheCapAndNeverWaitsOnAFifo) {
  testing::TempDir dir;
  const std::string small = (dir.path() / "small").string();
  std::ofstream(small) << "12345";
  // The cap is inclusive: five bytes fit a cap of 5, and a cap of 4 gives an error, not a
  // shortened text.
  EXPECT_EQ(read_whole_file(small, 5).value(), "12345");
  auto over = read_whole_file(small, 4);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large());

  auto missing = read_whole_file((dir.path() / "none").string(), 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());

  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no writer. A waiting open would hang the test here; a non-blocking one succeeds
  // and reads end of file at once.
  EXPECT_EQ(read_whole_file(fifo, 4).value(), "");
}

TEST(File, PositionsPastWhatTheSystemRepresentsAreRefused) {
  testing::TempDir dir;
  OpenOptions o;
  o.access = OpenOptions::Access::ReadWrite;
  o.create = true;
  auto f = File::open((dir.path() / "f").string(), o);
  ASSERT_TRUE(f);
  const uint8_t byte = 'x';
  // 2^63 is one more than INT64_MAX, the smallest position that must be refused.
  const uint64_t past = uint64_t{1} << 63;
  auto wrote = f->write_all_at(past, std::span<const uint8_t>(&byte, 1));
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().is(OsCondition::TooLarge));
  uint8_t buf[1];
  auto read = f->read_some_at(past, buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().invalid());
  // One byte at offset 3 makes the size 4, with a gap of zeros before it. It also shows that the
  // refusals left the file usable.
  ASSERT_TRUE(f->write_all_at(3, std::span<const uint8_t>(&byte, 1)));
  EXPECT_EQ(f->stat()->size, 4u);
}

TEST(File, ReplaceRefusesALinkAtTheTemporaryNameAndLeavesTheDestination) {
  testing::TempDir dir;
  const stdfs::path dest = dir.path() / "state.json";
  const stdfs::path temp = dir.path() / "state.tmp";
  const stdfs::path victim = dir.path() / "victim";
  std::ofstream(dest) << "old";
  std::ofstream(victim) << "keep";
  // Writing through this link would overwrite `victim`, which is why its content is read back
  // below.
  stdfs::create_symlink(victim, temp);
  const std::string text = "new";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());

  auto refused = replace_file(dest.string(), temp.string(), bytes);
  ASSERT_FALSE(refused);
  // The step shows that the failure came before the destination was replaced.
  EXPECT_EQ(refused.error().step, ReplaceStep::Write);
  EXPECT_EQ(read_whole_file(dest.string(), 16).value(), "old");
  EXPECT_EQ(read_whole_file(victim.string(), 16).value(), "keep");

  // Removes the link, not its target, so the same call can now succeed.
  stdfs::remove(temp);
  ASSERT_TRUE(replace_file(dest.string(), temp.string(), bytes));
  EXPECT_EQ(read_whole_file(dest.string(), 16).value(), "new");
  EXPECT_FALSE(stdfs::exists(temp));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The destination was created with ordinary permissions, so 0600 shows that it took on the mode
  // of the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(File, PrivateDirectoriesAreMadeForThisUserOnlyAndAFileInTheWayIsNamed) {
  testing::TempDir dir;
  const stdfs::path deep = dir.path() / "a" / "b";
  ASSERT_TRUE(create_private_dirs(deep.string()));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(create_private_dirs(deep.string()));  // existing: fine

  std::ofstream(dir.path() / "file") << "x";
  // "file" exists as a plain file, so the walk stops there with NotDirectory and never tries
  // "sub".
  auto blocked = create_private_dirs((dir.path() / "file" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().not_directory());
}

}  // namespace
}  // namespace brenk::platform
