#pragma once
// The permission bits of a file, for the tests of the modes this system
// gives what it creates.
#include <sys/stat.h>

#include <filesystem>

namespace brenk::testing {

// The permission bits (set-id and sticky bits included) of `p` itself, not
// of what a link points to; 0 when it cannot be looked at.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace brenk::testing
