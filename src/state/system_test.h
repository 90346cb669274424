#pragma once
// What the tests of this module expect where the systems differ (posix/ and
// win32/ test files answer).
#include <filesystem>
#include <string>

namespace brenk::state {

// The system's text for reading a directory as if it were a file.
std::string directory_read_text();

// Whether `p` is a state file, or a state directory, as private as this
// system makes them: mode 0600 or 0700 on POSIX. Windows has no mode bits:
// a new file or directory takes the access rules of the one it is made in.
bool is_private_file(const std::filesystem::path& p);
bool is_private_dir(const std::filesystem::path& p);

// Puts at `p` a file that reads without end; false where the system has
// nothing of the kind (Windows: its NUL device reads as empty).
bool make_endless_file(const std::filesystem::path& p);

}  // namespace brenk::state
