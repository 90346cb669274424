#pragma once
// Reading a whole state file.
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace brenk::state {

// The most a configuration or peers file may hold. What the node writes is a
// few kilobytes; this leaves room for any account data while an endless
// device or a runaway file cannot make a reader grow without end.
inline constexpr size_t kMaxStateFileBytes = size_t{1} << 20;

struct ReadFailure {
  bool not_found = false;  // the file (or a directory above it) does not exist
  bool too_large = false;  // it holds more than the cap
  std::string text;        // the operating system's text, or "larger than {cap} bytes";
                           // without the path
};

// Reads every byte of `path`, which must hold at most `max_bytes`: at most
// max_bytes + 1 bytes are ever read (a size reported by the file system is
// not trusted; /dev/zero reports 0), and more is the failure "larger than
// {max_bytes} bytes". The file is opened without blocking, so a FIFO planted
// in place of a state file reads as empty instead of hanging.
Expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path,
                                                       size_t max_bytes = kMaxStateFileBytes);

}  // namespace brenk::state
