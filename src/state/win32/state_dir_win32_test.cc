// Where the state directory is on Windows: below USERPROFILE (or HOME), a
// directory whose access rules come from the profile.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/os_error.h"
#include "state/atomic_write.h"
#include "state/state_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::state {
namespace {

using testing::ScopedEnv;

// Both variables are put in place for each row, nullopt included, so the profile of whoever runs
// the tests does not decide a case.
TEST(StateDirWindows, FollowsAnAbsoluteProfileThenAnAbsoluteHome) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile, home;
    std::string want;  // empty: the error
  };
  const Case cases[] = {
      {"profile wins over home", "C:\\p\\user", "D:\\h\\user", "C:\\p\\user\\.brenk"},
      {"a share is absolute", "\\\\server\\share\\u", std::nullopt, "\\\\server\\share\\u\\.brenk"},
      {"empty profile is unset", "", "D:\\h\\user", "D:\\h\\user\\.brenk"},
      {"relative profile is unset", "p\\user", "D:\\h\\user", "D:\\h\\user\\.brenk"},
      {"drive-relative profile is unset", "C:p", "D:\\h\\user", "D:\\h\\user\\.brenk"},
      {"home when no profile", std::nullopt, "D:/h/user", "D:/h/user\\.brenk"},
      {"value used unnormalised", "C:\\p\\\\x\\..\\y\\", std::nullopt, "C:\\p\\\\x\\..\\y\\.brenk"},
      {"neither set", std::nullopt, std::nullopt, ""},
      {"rooted without a drive", std::nullopt, "\\h\\user", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv profile("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    auto dir = state_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir);
      // The message names USERPROFILE even when it was HOME that held an unusable value.
      EXPECT_EQ(dir.error(), "USERPROFILE is not set");
    } else {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(platform::utf8_path(*dir), c.want);
    }
  }
}

TEST(StateDirWindows, AFileInThePlaceOfTheDirectoryIsAnError) {
  testing::TempDir profile_dir;
  ScopedEnv profile("USERPROFILE", platform::utf8_path(profile_dir.path()));
  // A directory that does not exist yet is no error; the path is returned all the same.
  auto missing = state_dir();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, profile_dir.path() / ".brenk");

  // write_atomic makes the directory and its missing parents.
  ASSERT_TRUE(write_atomic(*missing / "sessions" / "x" / "meta.json", std::string_view("{}")));
  EXPECT_TRUE(std::filesystem::is_directory(*missing / "sessions" / "x"));
  EXPECT_TRUE(state_dir());

  // The directory has to go first, as a file cannot be created under its name. The temporary
  // stream closes at the end of its statement, before state_dir looks.
  std::filesystem::remove_all(*missing);
  std::ofstream(profile_dir.path() / ".brenk") << "x";
  auto on_file = state_dir();
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), platform::utf8_path(profile_dir.path() / ".brenk") + ": " +
                                 platform::os_error_text(ERROR_DIRECTORY));
}

}  // namespace
}  // namespace brenk::state
