#pragma once
// Sets or unsets one environment variable for the life of the object, then
// puts back what was there. Tests only: changing the environment is not safe
// while another thread reads it.
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"

namespace brenk::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the one from before the object is still what
  // comes back at the end.
  void set(const std::optional<std::string>& value) {
    if (value) {
      platform::set_env(name_, *value);
    } else {
      platform::unset_env(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace brenk::testing
