/*
 * Gives the POSIX answers to questions shared tests ask about the system: an error text, private
 * modes and a file without end.
 */
#include "state/system_test.h"

namespace brenk::state {

namespace fs = std::filesystem;

std::string directory_read_text() { return "Is a directory (os error 21)"; }

// The mask includes the set-user, set-group and sticky bits, so these must be clear as well.
bool is_private_file(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::mask) == fs::perms(0600);
}

bool is_private_dir(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::mask) == fs::perms(0700);
}

bool make_endless_file(const fs::path& p) {
  std::error_code ec;
  fs::create_symlink("/dev/zero", p, ec);
  return !ec;
}

}  // namespace brenk::state
