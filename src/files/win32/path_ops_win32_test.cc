// Path operations with Windows paths and semantics: backslashes and
// forward slashes, drive roots, read-only files, hidden files, links that
// are reparse points.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/path_ops.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"
#include "platform/win32/wine.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::files {
namespace {

namespace stdfs = std::filesystem;
using platform::from_wide;
using platform::to_wide;
using platform::win32::under_wine;

// The attributes are those of the link itself, not of its target. INVALID_FILE_ATTRIBUTES has
// every bit set, so without the first comparison a missing path would pass as a link.
bool is_reparse_point(const std::wstring& p) {
  const DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (a directory link any user may make) at `link` to the
// directory `target`; false when the system makes none.
bool make_junction(const std::wstring& target, const std::wstring& link) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to get a handle on a directory at all; the other flag opens the
  // directory itself instead of following a link.
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name is the one the system follows. It is an NT path, hence the prefix, and so
  // `target` must be absolute.
  const std::wstring substitute = L"\\??\\" + target;
  // The mount point layout: tag, lengths, then both names with their NULs.
  std::vector<BYTE> buf(8 + 8 + (substitute.size() + 1 + target.size() + 1) * 2);
  // Stores the low byte first, as the reparse buffer expects its 16-bit fields.
  auto put16 = [&](size_t at, size_t v) {
    buf[at] = static_cast<BYTE>(v);
    buf[at + 1] = static_cast<BYTE>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  // The data length leaves out the 8 header bytes. For the target C:\t the names have 4 and 8
  // units, the buffer is 16 + (9 + 5) * 2 = 44 bytes and this field is 36.
  put16(4, buf.size() - 8);
  // Name offsets count from byte 16, where the names begin, and the lengths exclude the NULs. For
  // C:\t the four fields are 0, 16, 18 and 8.
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, target.size() * 2);
  std::memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buf.data() + 16 + (substitute.size() + 1) * 2, target.c_str(),
              (target.size() + 1) * 2);
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                    static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  ::CloseHandle(h);
  // A reported success is checked against the attributes as well. If no link came of it, the plain
  // directory created above is removed, so that it cannot pass for a junction.
  if (!ok || !is_reparse_point(link)) {
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  return true;
}

// A symbolic link; false when the system makes none (Wine says it made one
// and makes nothing; Windows wants developer mode or the privilege).
bool make_symlink(const std::wstring& target, const std::wstring& link, bool dir) {
  const DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && is_reparse_point(link);
}

// Names are given relative to a temporary directory. Setup and checks use Win32 calls and the test
// support's byte helpers instead of the module, so an error in the module cannot hide itself;
// wide() serves those calls and text() the functions under test.
class PathOpsWindowsTest : public ::testing::Test {
 protected:
  std::wstring wide(const std::string& rel) const { return (dir_.path() / to_wide(rel)).native(); }
  // The path as the module takes it: UTF-8, with backslashes.
  std::string text(const std::string& rel) const { return from_wide(wide(rel)); }
  std::string root() const { return platform::utf8_path(dir_.path()); }
  void write(const std::string& rel, const std::string& bytes) const {
    testing::write_bytes(stdfs::path(wide(rel)), bytes);
  }
  std::string read(const std::string& rel) const { return testing::read_bytes(stdfs::path(wide(rel))); }
  // Looks at the name itself, so a link counts as present even when its target is gone.
  bool exists(const std::string& rel) const {
    return ::GetFileAttributesW(wide(rel).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  testing::TempDir dir_;
};

TEST_F(PathOpsWindowsTest, ListingJoinsWithABackslashAndShowsHiddenAndUnicodeNames) {
  write("b.txt", "12");
  write("A.txt", "1");
  write("hidden", "123");
  ASSERT_TRUE(::SetFileAttributesW(wide("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  write("Grüße 😀.txt", "1234");
  ASSERT_TRUE(::CreateDirectoryW(wide("z").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(wide("Y").c_str(), nullptr));

  // A trailing backslash in the request must not be doubled in the entries' paths; both spellings
  // have to give the same listing.
  for (const std::string& spelt : {root(), root() + "\\"}) {
    SCOPED_TRACE(spelt);
    auto entries = list_dir(spelt);
    ASSERT_TRUE(entries) << entries.error();
    std::set<std::string> got;
    for (const Entry& e : *entries) {
      SCOPED_TRACE(e.name);
      got.insert(e.name);
      EXPECT_EQ(e.path, root() + "\\" + e.name);
      EXPECT_EQ(e.is_dir, e.name == "z" || e.name == "Y");
    }
    EXPECT_EQ(got, (std::set<std::string>{"b.txt", "A.txt", "hidden", "Grüße 😀.txt", "z", "Y"}));
    // The size was read through the listed path.
    for (const Entry& e : *entries) {
      if (e.name == "Grüße 😀.txt") {
        EXPECT_EQ(e.size, 4u);
      } else if (e.name == "hidden") {
        EXPECT_EQ(e.size, 3u);
      }
    }
    // Ordered by ICU, or by the system's own mapping where it has none.
    std::vector<std::string> order;
    for (const Entry& e : *entries) order.push_back(e.name);
    // Directories come first, then files, each group without regard to case: "Y" before "z", and
    // "A.txt" before "b.txt".
    EXPECT_EQ(order,
              (std::vector<std::string>{"Y", "z", "A.txt", "b.txt", "Grüße 😀.txt", "hidden"}));
  }
  // A missing directory and an empty path both report path-not-found here, while remove_path
  // reports file-not-found for a missing name.
  auto missing = list_dir(text("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot list directory: " + platform::os_error_text(ERROR_PATH_NOT_FOUND));
  auto empty = list_dir("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot list directory: " + platform::os_error_text(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(list_dir(text("b.txt")));
}

TEST_F(PathOpsWindowsTest, StatOfADriveRootNamesTheWholePath) {
  wchar_t windows_dir[MAX_PATH];
  ASSERT_NE(::GetWindowsDirectoryW(windows_dir, MAX_PATH), 0u);
  const std::string drive = from_wide(std::wstring(windows_dir, 3));  // "C:\"
  auto e = stat_path(drive);
  ASSERT_TRUE(e) << e.error();
  // A drive root has no last component to use as a name, so the whole path stands in for it.
  EXPECT_EQ(e->name, drive);
  EXPECT_EQ(e->path, drive);
  EXPECT_TRUE(e->is_dir);
  EXPECT_EQ(e->size, 0u);

  write("f.txt", "12345");
  // The name has to be split off at either kind of separator; the second spelling mixes both in
  // one path.
  for (const std::string& spelt : {text("f.txt"), root() + "/f.txt"}) {
    SCOPED_TRACE(spelt);
    auto f = stat_path(spelt);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->name, "f.txt");
    EXPECT_FALSE(f->is_dir);
    EXPECT_EQ(f->size, 5u);
  }
}

TEST_F(PathOpsWindowsTest, RemoveTakesReadOnlyFilesAndWholeTrees) {
  write("ro.txt", "x");
  // Windows refuses to delete a file with this attribute, so the removal has to deal with it, for
  // a single file here and inside a tree below.
  ASSERT_TRUE(::SetFileAttributesW(wide("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(remove_path(text("ro.txt")));
  EXPECT_FALSE(exists("ro.txt"));

  // Creates the missing parents too, with both separators in one path.
  ASSERT_TRUE(mkdir_path(root() + "/tree\\a/b"));
  write("tree\\a\\b\\f", "f");
  write("tree\\a\\ro", "r");
  ASSERT_TRUE(::SetFileAttributesW(wide("tree\\a\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
  write("tree\\.hidden", "h");
  ASSERT_TRUE(::SetFileAttributesW(wide("tree\\.hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // A trailing backslash is accepted when the path is a directory. The same spelling of a file,
  // below, fails at the stat step, before anything is deleted.
  ASSERT_TRUE(remove_path(text("tree") + "\\"));
  EXPECT_FALSE(exists("tree"));

  write("file", "x");
  auto as_dir = remove_path(text("file") + "\\");
  ASSERT_FALSE(as_dir);
  EXPECT_EQ(as_dir.error(), "cannot stat path: " + platform::os_error_text(ERROR_DIRECTORY));
  EXPECT_TRUE(exists("file"));
  auto missing = remove_path(text("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot stat path: " + platform::os_error_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathOpsWindowsTest, LinksAreRemovedThemselvesAndTheirTargetsStay) {
  ASSERT_TRUE(::CreateDirectoryW(wide("outside").c_str(), nullptr));
  write("outside\\keep", "k");
  ASSERT_TRUE(mkdir_path(text("tree\\a")));
  // The first junction doubles as the probe: where none can be made the test is skipped, and from
  // here on a failure to make one is an error.
  if (!make_junction(wide("outside"), wide("tree\\a\\junction"))) {
    GTEST_SKIP() << (under_wine() ? "Wine makes no junctions" : "the system made no junction");
  }
  ASSERT_TRUE(make_junction(wide("outside"), wide("junction")));

  // A junction is listed as what it points to.
  auto entries = list_dir(text("tree\\a"));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_EQ((*entries)[0].size, 0u);

  // The single-file removal refuses a directory link: nothing goes.
  auto direct = remove_path(text("junction"));
  ASSERT_FALSE(direct);
  // rfind with position 0 tests for a prefix. Only the failing step is fixed here; the system's
  // text after it is left open.
  EXPECT_EQ(direct.error().rfind("cannot delete: ", 0), 0u) << direct.error();
  EXPECT_TRUE(is_reparse_point(wide("junction")));

  // Inside a tree it is removed itself, never entered.
  ASSERT_TRUE(remove_path(text("tree")));
  EXPECT_FALSE(exists("tree"));
  // The file behind the junction is the evidence: had the removal gone through the link, it would
  // be gone along with the tree.
  EXPECT_EQ(read("outside\\keep"), "k");

  // File links are optional, since making one may need a privilege; without one this part is
  // passed over and the junction checks still count.
  if (make_symlink(wide("outside\\keep"), wide("filelink"), false)) {
    ASSERT_TRUE(remove_path(text("filelink")));
    EXPECT_FALSE(exists("filelink"));
    EXPECT_EQ(read("outside\\keep"), "k");
  }
}

TEST_F(PathOpsWindowsTest, CopyOntoItselfKeepsTheDataAndIntoItsOwnTreeIsRefused) {
  write("f", "keep me");
  const std::string invalid = "cannot copy: " + platform::os_error_text(ERROR_INVALID_PARAMETER);
  // Three spellings of one file, and a hard link where the volume allows it. The hard link has a
  // different name altogether, so comparing normalised paths would not be enough to recognise the
  // source.
  std::vector<std::string> same = {text("f"), root() + "/f", root() + "\\.\\f"};
  if (::CreateHardLinkW(wide("hard").c_str(), wide("f").c_str(), nullptr)) {
    same.push_back(text("hard"));
  }
  for (const std::string& dst : same) {
    SCOPED_TRACE(dst);
    auto r = copy_path(text("f"), dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), invalid);
    // The error alone would not show the damage: opening the destination for writing empties it,
    // and here the destination is the source.
    EXPECT_EQ(read("f"), "keep me");
  }

  ASSERT_TRUE(mkdir_path(text("src\\sub")));
  write("src\\sub\\f", "x");
  // The tree onto itself, into a directory not yet there, and through dots that resolve to
  // src\copy. Each would have the copy meet its own output.
  for (const std::string& dst : {text("src"), text("src\\sub\\new"), root() + "/src/./sub/../copy"}) {
    SCOPED_TRACE(dst);
    auto r = copy_path(text("src"), dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), invalid);
  }
  // The refusal has to come before any directory is created, or a partial copy would be left
  // inside the source.
  EXPECT_FALSE(exists("src\\sub\\new"));
  EXPECT_FALSE(exists("src\\copy"));
  // "src2" begins with the text "src" but is a sibling. A test for containment that ignores
  // separators would refuse it.
  ASSERT_TRUE(copy_path(text("src"), text("src2")));
  EXPECT_EQ(read("src2\\sub\\f"), "x");
}

TEST_F(PathOpsWindowsTest, CopyMakesParentsAndMergesAndMoveReplacesFiles) {
  write("a.txt", "new");
  // Neither x nor x\y exists yet; the copy makes both.
  ASSERT_TRUE(copy_path(text("a.txt"), text("x\\y\\z.txt")));
  EXPECT_EQ(read("x\\y\\z.txt"), "new");

  ASSERT_TRUE(mkdir_path(text("from\\d")));
  write("from\\d\\one", "1");
  write("from\\top", "t");
  ASSERT_TRUE(mkdir_path(text("to\\d")));
  // Longer than its replacement, so a copy that did not truncate would leave the rest of the old
  // text. "other" has no counterpart in the source and must survive the merge.
  write("to\\d\\one", "old one, longer");
  write("to\\d\\other", "o");
  ASSERT_TRUE(copy_path(text("from"), text("to")));
  EXPECT_EQ(read("to\\d\\one"), "1");
  EXPECT_EQ(read("to\\d\\other"), "o");
  EXPECT_EQ(read("to\\top"), "t");

  write("m1", "moved");
  write("m2", "replaced");
  ASSERT_TRUE(move_path(text("m1"), root() + "/m2"));
  EXPECT_FALSE(exists("m1"));
  EXPECT_EQ(read("m2"), "moved");
  // A file takes the place of another file but not of a directory, and a refused move leaves the
  // source where it was.
  auto onto_dir = move_path(text("m2"), text("to"));
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().rfind("cannot rename: ", 0), 0u) << onto_dir.error();
  EXPECT_EQ(read("m2"), "moved");
}

// USERPROFILE is tried first, then HOME, then the process's working directory; a value that is not
// a full path is passed over for the next.
TEST(CurrentDirWindows, IsTheProfileElseTheWorkingDirectory) {
  testing::ScopedEnv profile("USERPROFILE", "C:\\Users\\someone");
  testing::ScopedEnv home("HOME", "D:\\home");
  EXPECT_EQ(current_dir(), "C:\\Users\\someone");
  // A relative value would make "~" depend on where the daemon started.
  profile.set("relative\\dir");
  EXPECT_EQ(current_dir(), "D:\\home");
  profile.set(std::nullopt);
  // Rooted but without a drive, this still depends on the current drive, so it counts as relative.
  // With USERPROFILE unset, only the working directory is left.
  home.set("\\no-drive");
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_NE(n, 0u);
  // On success the returned count excludes the NUL, so it is the exact length of the path.
  EXPECT_EQ(current_dir(), from_wide(std::wstring(cwd, n)));
}

}  // namespace
}  // namespace brenk::files
