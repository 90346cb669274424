#pragma once
// Files owned by another user, for the tests of what the daemon does when it
// meets one. Only a test running with the system's full rights can make them.
#include <filesystem>

namespace brenk::testing {

// True when this process may give its files to another user.
bool can_give_files_away();

// Gives `p` itself (a link, not what it points to) to an unprivileged
// account of the system; false when that fails.
bool give_to_another_user(const std::filesystem::path& p);

}  // namespace brenk::testing
