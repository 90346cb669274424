// The Windows backend of files and state: UTF-16 conversion, the system's
// error texts, files, directories, the replacement and lock of state files.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_copy.h"
#include "platform/os_error.h"
#include "platform/profile_dir.h"
#include "platform/shared_library.h"
#include "platform/win32/wide.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::platform {
namespace {

namespace stdfs = std::filesystem;

// The span only borrows the string's storage. A temporary made from a literal lives until the end
// of the full call it is passed in, so use this directly as an argument and never keep the result.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Wide, ConvertsBothWaysAndReplacesWhatNoTextCanHold) {
  // Rows must be well-formed in both encodings, because the loop expects each one to survive both
  // directions. Ill-formed input converts one way only and is checked after the loop.
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"empty", "", std::wstring()},
      {"ASCII", "C:\\Users\\x", L"C:\\Users\\x"},
      {"Latin", "Grüße", L"Gr\u00FC\u00DFe"},
      {"outside the basic plane", "\xF0\x9F\x98\x80",
       std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"NUL inside", std::string("a\0b", 3), std::wstring{L'a', L'\0', L'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_wide(c.utf8), c.utf16);
    EXPECT_EQ(from_wide(c.utf16), c.utf8);
  }
  // U+FFFD as UTF-8 bytes. It is kept apart from the text around it because a "b" written straight
  // after \xBD in one literal would be read as another hex digit.
  const std::string fffd = "\xEF\xBF\xBD";
  // File names may hold unpaired surrogates; text cannot.
  EXPECT_EQ(from_wide(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a" + fffd + "b");
  // A low surrogate followed by a high one is no pair, so each half is replaced on its own.
  EXPECT_EQ(from_wide(std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}), fffd + fffd);
  // A high surrogate as the last unit has nothing after it to pair with. It must still give a
  // replacement and not vanish.
  EXPECT_EQ(from_wide(std::wstring{L'x', wchar_t(0xD83D)}), "x" + fffd);
  // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart.
  EXPECT_EQ(to_wide("caf\xE9"), L"caf\uFFFD");
  // These three bytes are a valid start of a four-byte sequence, so together they count as one
  // subpart and give one U+FFFD.
  EXPECT_EQ(to_wide("\xF0\x9F\x98"), L"\uFFFD");
  // 0xC0 can never begin a sequence, and 0xAF is then a stray continuation byte, hence two
  // replacements.
  EXPECT_EQ(to_wide("\xC0\xAF"), L"\uFFFD\uFFFD");
}

TEST(OsErrorWindows, TextIsTheSystemsMessageAndCodeOnOneLine) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                   ERROR_ALREADY_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE}) {
    SCOPED_TRACE(code);
    const std::string text = OsError(code).text();
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // Proves that some message stands before the suffix, and keeps the index arithmetic below from
    // wrapping under zero.
    ASSERT_GT(text.size(), suffix.size() + 1);
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    // System messages normally end in a line break, which has to be gone before the code is
    // appended.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // The suffix brings its own leading space, so one left over from the message would show up
    // doubled.
    EXPECT_NE(text[text.size() - suffix.size() - 1], ' ');
  }
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(last_os_error(), os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(OsErrorWindows, ConditionsMapOntoTheCodesWindowsAnswersWith) {
  // Here `made` is the one code that OsError::of picks, and `also` lists further codes that is()
  // must accept for the same condition. 336 is written as a number because os_error_win32.cc
  // defines a name for it only for itself, where the headers lack one.
  struct Case {
    OsCondition condition;
    int made;
    std::vector<int> also;
  } cases[] = {
      {OsCondition::NotFound,
       ERROR_FILE_NOT_FOUND,
       {ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME}},
      {OsCondition::Exists, ERROR_ALREADY_EXISTS, {ERROR_FILE_EXISTS}},
      {OsCondition::IsDirectory, 336, {}},
      {OsCondition::NotDirectory, ERROR_DIRECTORY, {}},
      {OsCondition::AccessDenied, ERROR_ACCESS_DENIED, {}},
      {OsCondition::Invalid, ERROR_INVALID_PARAMETER, {}},
      {OsCondition::Io, ERROR_WRITE_FAULT, {}},
      {OsCondition::TooLarge, ERROR_NEGATIVE_SEEK, {}},
      {OsCondition::BrokenPipe, ERROR_BROKEN_PIPE, {ERROR_NO_DATA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    const OsError made = OsError::of(c.condition);
    EXPECT_EQ(made.code(), c.made);
    // The code chosen for a condition must also be recognised as that condition; the two
    // directions are separate switches that can drift apart.
    EXPECT_TRUE(made.is(c.condition));
    EXPECT_EQ(made.text(), os_error_text(c.made));
    for (int code : c.also) EXPECT_TRUE(OsError(code).is(c.condition)) << code;
  }
  // is() must also say no: a refused access is not a missing file, and a missing file is not an
  // existing one.
  EXPECT_FALSE(OsError(ERROR_ACCESS_DENIED).not_found());
  EXPECT_FALSE(OsError(ERROR_FILE_NOT_FOUND).exists());
}

class FileWindowsTest : public ::testing::Test {
 protected:
  // Goes through to_wide because std::filesystem on Windows reads narrow strings in the active
  // code page, not as UTF-8. The result is UTF-8 again, the form the functions under test take.
  std::string path(const std::string& rel) const { return utf8_path(dir_.path() / to_wide(rel)); }
  testing::TempDir dir_;
};

TEST_F(FileWindowsTest, PositionedAndSequentialIoKeepTheirOwnPositions) {
  OpenOptions o;
  o.access = OpenOptions::Access::ReadWrite;
  o.create = true;
  auto f = File::open(path("f"), o);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->write_all(bytes("hello world")));
  // On a synchronous Windows handle, a write at a given offset also moves the file position. Were
  // it not kept, the "!" below would land at offset 1 and give "J!llo world".
  ASSERT_TRUE(f->write_all_at(0, bytes("J")));
  // The positioned write left the position after "world".
  ASSERT_TRUE(f->write_all(bytes("!")));
  uint8_t buf[32];
  auto n = f->read_some_at(0, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "Jello world!");
  // The file holds 12 bytes, so writing at 15 leaves 12 to 14 as the gap and makes the size 16.
  ASSERT_TRUE(f->write_all_at(15, bytes("x")));  // past the end: a gap of zeros
  EXPECT_EQ(f->stat()->size, 16u);
  // Reading exactly at the end is a success with 0 bytes, not an error.
  n = f->read_some_at(16, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  // 2^63 is one more than a signed 64-bit offset can hold. A read reports it as an invalid
  // argument, a write as too large.
  EXPECT_TRUE(f->read_some_at(uint64_t{1} << 63, buf).error().invalid());
  EXPECT_TRUE(f->write_all_at(uint64_t{1} << 63, bytes("x")).error().is(OsCondition::TooLarge));
  ASSERT_TRUE(f->truncate(3));
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(f->close());
  EXPECT_EQ(testing::read_bytes(dir_.path() / "f"), "Jel");

  // Reading from the current position goes to the end and then gives 0.
  auto r = File::open(path("f"), OpenOptions::read());
  ASSERT_TRUE(r);
  n = r->read_some(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(r->read_some(buf).value(), 0u);
}

TEST_F(FileWindowsTest, OpenCreatesExclusivelyTruncatesHiddenFilesAndReportsMissingOnes) {
  OpenOptions o;
  o.access = OpenOptions::Access::Write;
  o.create = true;
  o.exclusive = true;
  ASSERT_TRUE(File::open(path("new"), o));
  // The same options a second time: with `exclusive` set, an existing file is an error instead of
  // being opened.
  auto again = File::open(path("new"), o);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().exists()) << again.error().text();

  testing::write_bytes(dir_.path() / "hidden", "old contents");
  // CreateFileW with CREATE_ALWAYS is denied on an existing hidden file unless the hidden
  // attribute is passed too, so create plus truncate has to work without running into that.
  ASSERT_TRUE(::SetFileAttributesW((dir_.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  OpenOptions t;
  t.access = OpenOptions::Access::Write;
  t.create = true;
  t.truncate = true;
  auto h = File::open(path("hidden"), t);
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_TRUE(h->write_all(bytes("new")));
  ASSERT_TRUE(h->close());
  EXPECT_EQ(testing::read_bytes(dir_.path() / "hidden"), "new");

  auto missing = File::open(path("none"), OpenOptions::read());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  // Here a directory on the way is missing, for which Windows has a different code than for a
  // missing file. Both must count as not found.
  auto below = File::open(path("no\\such\\file"), OpenOptions::read());
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().not_found());
}

TEST_F(FileWindowsTest, WholeFileReadsStopAtTheCap) {
  testing::write_bytes(dir_.path() / "small", "12345");
  // The cap is inclusive: 5 bytes pass a cap of 5. With a cap of 4 the read fails as a whole and
  // does not return "1234".
  EXPECT_EQ(read_whole_file(path("small"), 5).value(), "12345");
  auto over = read_whole_file(path("small"), 4);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large());
  EXPECT_TRUE(read_whole_file(path("none"), 4).error().not_found());
}

TEST_F(FileWindowsTest, ReplaceLeavesTheOldFileOrTheNewOneAndNoTemporary) {
  const std::string dest = path("state.json");
  const std::string temp = path("state.tmp");
  // Longer than the replacement, so that any leftover tail would show.
  testing::write_bytes(dir_.path() / "state.json", "old, and longer than the new");
  ASSERT_TRUE(replace_file(dest, temp, bytes("new")));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "state.json"), "new");
  EXPECT_FALSE(stdfs::exists(dir_.path() / "state.tmp"));
  // A stale temporary, read-only or not, is emptied and reused.
  testing::write_bytes(dir_.path() / "state.tmp", "stale stale stale");
  ASSERT_TRUE(replace_file(dest, temp, bytes("")));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "state.json"), "");

  // A destination that cannot be replaced (a directory) keeps what it was.
  ASSERT_TRUE(::CreateDirectoryW((dir_.path() / "dir").c_str(), nullptr));
  auto onto_dir = replace_file(path("dir"), path("dir.tmp"), bytes("x"));
  ASSERT_FALSE(onto_dir);
  // The temporary could be written here, so the step reported is the rename. In the next case the
  // missing directory already stops the writing of the temporary.
  EXPECT_EQ(onto_dir.error().step, ReplaceStep::Rename);
  EXPECT_TRUE(stdfs::is_directory(dir_.path() / "dir"));
  auto no_dir = replace_file(path("none\\x"), path("none\\x.tmp"), bytes("x"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().step, ReplaceStep::Write);
  EXPECT_TRUE(no_dir.error().error.not_found());
}

TEST_F(FileWindowsTest, TheExclusiveLockKeepsOutOtherHoldersUntilClosed) {
  OpenOptions o;
  o.access = OpenOptions::Access::ReadWrite;
  o.create = true;
  auto first = File::open(path("lock"), o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->lock_exclusive());

  // Another handle, as another process has: it cannot take the lock now.
  HANDLE other = ::CreateFileW((dir_.path() / "lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  // The second open must succeed: it shows that the lock, and not the sharing mode of the first
  // handle, keeps others out.
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  // Asks for the largest range from offset 0 and fails at once instead of waiting, since a
  // blocking call would hang the test while `first` holds the lock.
  EXPECT_FALSE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                            MAXDWORD, &ov));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));

  // A waiting holder gets it once the first one closes.
  std::atomic<bool> held{false};
  // The thread may ask for the lock before or after the close below; either order must end with
  // the lock held.
  std::thread waiter([&] {
    auto second = File::open(path("lock"), o);
    if (second && second->lock_exclusive()) held = true;
  });
  ASSERT_TRUE(first->close());
  // Joining comes before `held` is read. If closing did not give up the lock, the test would hang
  // here.
  waiter.join();
  EXPECT_TRUE(held);
  ::CloseHandle(other);
}

TEST_F(FileWindowsTest, StatTellsKindsSizesTimesOwnerAndIdentity) {
  testing::write_bytes(dir_.path() / "f", "12345");
  ASSERT_TRUE(make_dir(path("d")));
  auto f = stat_path(path("f"), Follow::NoLinks);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->kind, FileKind::Regular);
  EXPECT_EQ(f->size, 5u);
  EXPECT_TRUE(f->mine);
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Ten minutes of slack absorbs clock differences, yet still catches a wrong unit or epoch:
  // Windows file times count 100 ns steps from 1601, while this value is nanoseconds from 1970.
  EXPECT_LT(std::llabs(f->mtime_ns - now_ns), int64_t{600} * 1000000000);
  auto d = stat_path(path("d"), Follow::Links);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, FileKind::Directory);
  // One object, spelt with either separator, is one identity.
  auto other_spelling = stat_path(utf8_path(dir_.path()) + "/f", Follow::Links);
  ASSERT_TRUE(other_spelling);
  EXPECT_EQ(other_spelling->id, f->id);
  // Guards against an identity that is constant or names only the volume, which the check above
  // would let through.
  EXPECT_FALSE(d->id == f->id);
  EXPECT_TRUE(stat_path(path("none"), Follow::Links).error().not_found());
  EXPECT_TRUE(stat_path("", Follow::Links).error().not_found());
}

TEST_F(FileWindowsTest, ListingsHoldEveryNameOnceWithItsKind) {
  testing::write_bytes(dir_.path() / "f", "x");
  ASSERT_TRUE(make_dir(path("d")));
  testing::write_bytes(dir_.path() / to_wide("Ωmega"), "x");
  auto reader = DirReader::open(utf8_path(dir_.path()));
  ASSERT_TRUE(reader) << reader.error().text();
  std::map<std::string, std::optional<FileKind>> seen;
  // The bound keeps a reader that never reports its end from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    auto item = reader->next();
    // An empty item means the end of the listing; an item that is present may still hold an error,
    // which the next line rules out.
    if (!item) break;
    ASSERT_TRUE(*item);
    // emplace refuses a name already in the map, so a repeated entry fails here.
    EXPECT_TRUE(seen.emplace((*item)->name, (*item)->kind).second) << (*item)->name;
  }
  // Comparing the whole map also proves that "." and "..", which Windows lists in a directory, are
  // left out.
  EXPECT_EQ(seen, (std::map<std::string, std::optional<FileKind>>{{"f", FileKind::Regular},
                                                                  {"d", FileKind::Directory},
                                                                  {"Ωmega", FileKind::Regular}}));
  EXPECT_EQ(reader->id(), stat_path(utf8_path(dir_.path()), Follow::Links)->id);

  auto empty = DirReader::open(path("d"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->next());
  EXPECT_EQ(DirReader::open("").error().code(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DirReader::open(path("f")));
}

TEST_F(FileWindowsTest, PrivateDirectoriesAndFiles) {
  // Mixes both separators, and none of the three levels exists yet.
  const std::string deep = utf8_path(dir_.path()) + "/a\\b/c";
  ASSERT_TRUE(create_private_dirs(deep));
  EXPECT_TRUE(stdfs::is_directory(dir_.path() / "a" / "b" / "c"));
  // Directories that already exist are a success, so callers may repeat the call.
  EXPECT_TRUE(create_private_dirs(deep));
  testing::write_bytes(dir_.path() / "file", "x");
  // A regular file stands where a parent directory is needed.
  auto under_file = create_private_dirs(path("file\\sub"));
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().not_directory()) << under_file.error().text();

  // A directory that does not exist yet passes the check; only something present and unsuitable is
  // refused.
  EXPECT_TRUE(check_private_dir(path("missing"), "state directory"));
  EXPECT_TRUE(check_private_dir(deep, "state directory"));
  auto on_file = check_private_dir(path("file"), "state directory");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), path("file") + ": " + os_error_text(ERROR_DIRECTORY));

  // A stale entry of this user is replaced; a directory of the name stays.
  ASSERT_TRUE(write_private_file(path("file"), bytes("fresh")));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "file"), "fresh");
  auto onto_dir = write_private_file(path("a"), bytes("x"));
  ASSERT_FALSE(onto_dir);
  EXPECT_TRUE(onto_dir.error().exists());
  EXPECT_TRUE(stdfs::is_directory(dir_.path() / "a"));
}

TEST_F(FileWindowsTest, RemovalsAndRenames) {
  testing::write_bytes(dir_.path() / "ro", "x");
  // DeleteFileW denies access to a read-only file, so remove_file has to deal with the attribute
  // for this to succeed.
  ASSERT_TRUE(::SetFileAttributesW((dir_.path() / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(remove_file(path("ro")));
  EXPECT_TRUE(remove_file(path("ro")).error().not_found());

  ASSERT_TRUE(create_private_dirs(path("t\\u")));
  testing::write_bytes(dir_.path() / "t" / "u" / "f", "x");
  // With false as the last argument, a directory goes together with what it holds. With true, as
  // below, the entry must be a directory, and a plain file is turned down at the inspect step.
  ASSERT_TRUE(remove_entry(utf8_path(dir_.path()), "t", false));
  EXPECT_FALSE(stdfs::exists(dir_.path() / "t"));
  testing::write_bytes(dir_.path() / "plain", "x");
  auto as_dir = remove_entry(utf8_path(dir_.path()), "plain", true);
  ASSERT_FALSE(as_dir);
  EXPECT_EQ(as_dir.error().step, RemoveStep::Inspect);
  EXPECT_TRUE(as_dir.error().error.not_directory());

  testing::write_bytes(dir_.path() / "from", "new");
  testing::write_bytes(dir_.path() / "to", "old");
  ASSERT_TRUE(rename_path(path("from"), path("to")));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "to"), "new");
  // The first rename moved the source away, so repeating it finds nothing.
  EXPECT_TRUE(rename_path(path("from"), path("to")).error().not_found());
}

TEST_F(FileWindowsTest, CopyReplacesAndRefusesItselfAndDirectories) {
  testing::write_bytes(dir_.path() / "src", "contents");
  testing::write_bytes(dir_.path() / "dst", "an older and longer file");
  ASSERT_TRUE(copy_file(path("src"), path("dst")));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "dst"), "contents");
  // The same file spelt with the other separator, so comparing path strings would not notice it.
  // The refusal has to come before the destination is emptied, or the source would be lost; the
  // contents are checked below.
  auto self = copy_file(path("src"), utf8_path(dir_.path()) + "/src");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), os_error_text(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "src"), "contents");
  ASSERT_TRUE(make_dir(path("d")));
  auto dir = copy_file(path("d"), path("x"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), OsError::of(OsCondition::IsDirectory).text());
  EXPECT_FALSE(copy_file(path("none"), path("y")));
}

TEST(ProfileDirWindows, TakesAnAbsoluteUserProfileThenHome) {
  testing::ScopedEnv profile("USERPROFILE", "C:\\Users\\me");
  testing::ScopedEnv home("HOME", "\\\\server\\share\\me");
  EXPECT_EQ(utf8_path(profile_dir().value()), "C:\\Users\\me");
  // None of these is absolute: the third lacks a drive, and the last depends on the current
  // directory of drive C. Each must fall through to HOME.
  for (const char* unusable : {"", "relative", "\\rooted-without-drive", "C:drive-relative"}) {
    SCOPED_TRACE(unusable);
    profile.set(std::string(unusable));
    EXPECT_EQ(utf8_path(profile_dir().value()), "\\\\server\\share\\me");
  }
  // nullopt leaves the variable unset, unlike the empty string tried above. With neither variable
  // usable, the error names USERPROFILE.
  profile.set(std::nullopt);
  home.set(std::nullopt);
  EXPECT_EQ(profile_dir().error(), "USERPROFILE is not set");
  // Forward slashes come back unchanged, and the non-ASCII letter must survive the way from the
  // environment to UTF-8.
  profile.set("C:/Users/Jörg");
  EXPECT_EQ(utf8_path(profile_dir().value()), "C:/Users/Jörg");
}

TEST(SharedLibraryWindows, LoadsSystemLibrariesAndNamesWhatIsMissing) {
  auto kernel = SharedLibrary::open("kernel32.dll");
  ASSERT_TRUE(kernel) << kernel.error();
  ULONGLONG (*tick)() = nullptr;
  // bind fills in the typed pointer, which the next line calls to prove that it leads to the real
  // function.
  ASSERT_TRUE(kernel->bind("GetTickCount64", tick));
  EXPECT_GT(tick(), 0u);
  auto missing_symbol = kernel->symbol("brenk_no_such_function");
  ASSERT_FALSE(missing_symbol);
  EXPECT_NE(missing_symbol.error().find("brenk_no_such_function"), std::string::npos);
  auto missing = SharedLibrary::open("brenk-no-such-library.dll");
  ASSERT_FALSE(missing);
  // The system's own text for a missing module does not say which one, so the error has to add the
  // name.
  EXPECT_NE(missing.error().find("brenk-no-such-library.dll"), std::string::npos);
}

}  // namespace
}  // namespace brenk::platform
