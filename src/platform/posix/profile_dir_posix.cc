#include <cstdlib>

#include "platform/profile_dir.h"

namespace brenk::platform {
namespace {

// The value of `name` when it is an absolute path, else nullptr.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> profile_dir() {
  // USERPROFILE first, so one variable places the state of both this build
  // and a Windows build; HOME is the usual source here.
  if (const char* p = absolute_env("USERPROFILE")) return std::filesystem::path(p);
  if (const char* h = absolute_env("HOME")) return std::filesystem::path(h);
  return fail("HOME is not set");
}

}  // namespace brenk::platform
