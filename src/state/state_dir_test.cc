/*
 * Checks which of USERPROFILE and HOME decides the state directory, through a table of values and
 * the path or error each must give.
 */
#include "state/state_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace brenk::state {
namespace {

using testing::ScopedEnv;

TEST(StateDir, FollowsAnAbsoluteProfileThenAnAbsoluteHome) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile, home;
    std::string want;  // empty: the error
  };
  // The last four rows leave no usable value in either variable, and all must end in the same
  // error.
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
    // Both variables are set up for each row, so that the environment the test was started in
    // cannot decide the result.
    ScopedEnv profile("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    auto dir = state_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "HOME is not set");
    } else {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(dir->string(), c.want);
    }
  }
}

}  // namespace
}  // namespace brenk::state
