#include "state/state_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brenk::state {
namespace {

// Sets or unsets one variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StateDir, FollowsProfileThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile, home;
    std::string want;  // empty: the error
  };
  const Case cases[] = {
      {"profile wins over home", "/p/user", "/h/user", "/p/user/.brenk"},
      {"empty profile is the relative dir", "", "/h/user", ".brenk"},
      {"home when no profile", std::nullopt, "/h/user", "/h/user/.brenk"},
      {"value used unnormalised", "/p//x/../y/", std::nullopt, "/p//x/../y/.brenk"},
      {"neither set", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv profile("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    auto dir = state_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "USERPROFILE is not set");
    } else {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(dir->string(), c.want);
    }
  }
}

}  // namespace
}  // namespace brenk::state
