#pragma once
// Reading a whole state file.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace brenk::state {

struct ReadFailure {
  bool not_found = false;  // the file (or a directory above it) does not exist
  std::string text;        // the operating system's text, without the path
};

// Reads every byte of `path`. The file is opened without blocking, so a FIFO
// planted in place of a state file reads as empty instead of hanging.
tl::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

}  // namespace brenk::state
