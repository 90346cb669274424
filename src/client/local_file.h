#pragma once
// Local files for transfers, on the platform's file interface.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/file.h"
#include "util/result.h"

namespace brenk::client {

class LocalFile {
 public:
  // An existing regular file, for reading. Errors name the path:
  // "{path}: No such file or directory (os error 2)", "{path}: not a regular file".
  static Result<LocalFile> open_read(const std::filesystem::path& path);

  // The file a transfer writes into, created with mode 0666 less the umask.
  // Emptied first unless `keep` (resuming). A symbolic link in its place is
  // refused, so a planted link cannot redirect the data.
  static Result<LocalFile> open_part(const std::filesystem::path& path, bool keep);

  LocalFile(LocalFile&&) noexcept = default;
  LocalFile& operator=(LocalFile&&) noexcept = default;

  Result<uint64_t> size() const;
  // Fills as much of `buf` as the file holds from `offset`; fewer bytes only
  // at its end.
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> buf) const;
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes) const;
  // Forces the data to the disk before the file takes its final name.
  Status sync() const;
  // Shortens (or lengthens) the file to `length` bytes.
  Status truncate(uint64_t length) const;

 private:
  explicit LocalFile(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
};

// The size of a regular file at `path` (not following a final link), nullopt
// when nothing is there. A directory or other kind of file is an error.
Result<std::optional<uint64_t>> regular_file_size(const std::filesystem::path& path);

bool is_directory(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to`. Error: "rename {from} to {to}: {os text}".
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brenk::client
