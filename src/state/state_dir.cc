#include "state/state_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"

namespace brenk::state {

Result<std::filesystem::path> state_dir() {
  // USERPROFILE wins even when empty, so one variable places the state of
  // both this build and a Windows build; HOME is the usual source here.
  const char* base = std::getenv("USERPROFILE");
  if (base == nullptr) base = std::getenv("HOME");
  if (base == nullptr) return fail("USERPROFILE is not set");
  return std::filesystem::path(base) / ".brenk";
}

Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : dir) {
    built /= part;
    if (part.empty() || part == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return fail(platform::os_error_text(err));
    struct stat st {};
    if (::stat(built.c_str(), &st) != 0) return fail(platform::last_os_error());
    if (!S_ISDIR(st.st_mode)) return fail(platform::os_error_text(ENOTDIR));
  }
  return ok();
}

}  // namespace brenk::state
