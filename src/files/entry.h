#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brenk::files {

// One described path, as listings and stat replies carry it. `name` and
// `path` are reply text (ill-formed UTF-8 replaced by U+FFFD).
struct Entry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;  // length of a regular file; 0 for directories and links

  friend bool operator==(const Entry&, const Entry&) = default;
};

// How a path is classified: a link is a symbolic link; a directory is a
// directory that is not a link; everything else counts as a regular file.
enum class PathKind { RegularFile, Directory, Link };

}  // namespace brenk::files
