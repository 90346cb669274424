// How the state directory's owner and mode bits are checked and tightened:
// the POSIX side of finding it (modes, uids, errno texts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "state/state_dir.h"
#include "support/posix/file_mode.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::state {
namespace {

using testing::mode_of;
using testing::ScopedEnv;

// Puts .brenk under a temporary home into one state after another and calls state_dir() on each.
// An own directory must come back with mode 0700; a link, a file or another user's directory must
// be refused with the exact text and left as it was.
TEST(StateDir, OwnDirectoryIsTightenedAndOthersAreRefused) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / ".brenk";
  // USERPROFILE wins over HOME, so it has to be unset for the lookup to reach the temporary
  // directory.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  const std::string euid = std::to_string(::geteuid());

  // Missing: nothing to check yet, and nothing is created.
  auto found = state_dir();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(fs::exists(dir));

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;  // empty: accepted as 0700
  };
  const Case cases[] = {
      {"owner-only stays",
       [&] {
         // The mode given at creation depends on the umask, so the cases that make a directory set
         // its bits with chmod afterwards.
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
       },
       ""},
      {"open to all is tightened",
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
       },
       ""},
      {"group-readable is tightened",
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0750);
       },
       ""},
      {"sticky and set-group bits go too",
       [&] {
         // 03777 is set-group (02000) and sticky (01000) on top of 0777.
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 03777);
       },
       ""},
      {"a link to an own directory",
       [&] {
         // The target is a directory of this user, so the link alone is the ground for refusal.
         fs::create_directory(tmp.path() / "real");
         ::chmod((tmp.path() / "real").c_str(), 0755);
         fs::create_directory_symlink(tmp.path() / "real", dir);
       },
       dir.string() + ": state directory is a symbolic link; it must be a directory of this user"},
      {"a dangling link", [&] { fs::create_directory_symlink(tmp.path() / "nowhere", dir); },
       dir.string() + ": state directory is a symbolic link; it must be a directory of this user"},
      {"a regular file", [&] { std::ofstream(dir) << "x"; },
       dir.string() + ": Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a link leaves its target in place, so "real" is removed separately. remove_all
    // takes a missing path as no error, which the first round needs.
    fs::remove_all(dir);
    fs::remove_all(tmp.path() / "real");
    c.make();
    auto r = state_dir();
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, dir);
      EXPECT_EQ(mode_of(dir), 0700u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.want);
      // A link's target is never changed.
      if (fs::exists(tmp.path() / "real")) {
        // Had the check followed the link and tightened what it found, this would read 0700.
        EXPECT_EQ(mode_of(tmp.path() / "real"), 0755u);
      }
    }
  }

  // Giving a directory to another uid takes root, so other users skip this part.
  if (::geteuid() == 0) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    // On an own directory 0777 would be tightened, so finding it unchanged below shows that the
    // owner is checked before the mode is touched.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    auto r = state_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        dir.string() + ": state directory owned by uid 65534, not by this user (uid " + euid + ")");
    EXPECT_EQ(mode_of(dir), 0777u);  // another user's directory is never changed
  }
}

// Checks how the path is put together from the two variables. It relies on directories such as
// /p/user/.brenk not existing, since state_dir() inspects one that does.
TEST(StateDir, FollowsAnAbsoluteProfileThenAnAbsoluteHome) {
  struct Case {
    const char* name;
    // nullopt leaves the variable unset, while "" sets it to an empty value; the lookup must pass
    // over both.
    std::optional<std::string> userprofile, home;
    std::string want;  // empty: the error
  };
  const Case cases[] = {
      {"profile wins over home", "/p/user", "/h/user", "/p/user/.brenk"},
      {"empty profile is unset", "", "/h/user", "/h/user/.brenk"},
      {"relative profile is unset", "p/user", "/h/user", "/h/user/.brenk"},
      {"home when no profile", std::nullopt, "/h/user", "/h/user/.brenk"},
      {"value used unnormalised", "/p//x/../y/", std::nullopt, "/p//x/../y/.brenk"},
      {"neither set", std::nullopt, std::nullopt, ""},
      {"empty home", std::nullopt, "", ""},
      {"relative home", std::nullopt, "h/user", ""},
      {"both empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv profile("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    auto dir = state_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "HOME is not set");
    } else {
      ASSERT_TRUE(dir) << dir.error();
      // Compared as text, because std::filesystem compares paths element by element and would not
      // notice a lost double slash.
      EXPECT_EQ(dir->string(), c.want);
    }
  }
}

}  // namespace
}  // namespace brenk::state
