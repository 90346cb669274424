#pragma once
// The system's answers that the tests of this module expect, where the
// systems differ in what they say (posix/ and win32/ test files give them).
#include <string>

namespace brenk::files {

struct SystemTexts {
  std::string missing;         // a missing file in an existing directory
  std::string missing_parent;  // a path below a missing directory
  std::string bad_position;    // a file position of 2^63 or more
  std::string exists;          // a directory made where a file is
  std::string below_file;      // a directory made below a file
  std::string empty_path;      // "" as a path
  std::string pull_directory;  // the whole message of a pull from a directory
  std::string push_directory;  // the whole message of a push into a directory
  std::string preview_directory;  // the whole message of a preview of a directory
};

const SystemTexts& system_texts();

}  // namespace brenk::files
