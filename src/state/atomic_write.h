#pragma once
// Replacing a state file so that a reader sees either the old or the new
// content, never a partial file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "util/result.h"

namespace brenk::state {

// The sibling that write_atomic writes before the rename: the destination with
// its extension replaced by "tmp" (brenkd.json and brenkd.key -> brenkd.tmp,
// notes -> notes.tmp, archive.tar.gz -> archive.tar.tmp, .profile -> .profile.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& dest);

// Stores exactly `bytes` at `dest`:
//   1. creates the missing parent directories (mode 0700)
//      failure: "create {parent}: {os error}"
//   2. opens temp_path_for(dest) (created 0600, truncated, never through a
//      symbolic link) and writes every byte
//      failure: "write {temp}: {os error}"
//   3. flushes it to the storage device      failure: "fsync {temp}: {os error}"
//   4. renames it over dest                   failure: "rename to {dest}: {os error}"
//   5. flushes the directory entry, so the rename survives a crash too (the
//      new content is in place by then: a failure here is not reported)
// The destination is only ever replaced by the rename, so it is untouched by
// every failure; a failed write may leave the temporary file behind.
//
// Thread safety: writers inside this process whose destinations share a
// temporary path (brenkd.json and brenkd.key, or one file written by two
// threads) are serialised by a process-wide lock keyed by the temporary path,
// so one never truncates the other's half-written temporary. Nothing keeps
// separate processes apart: callers that write the same file from several
// processes hold their own cross-process lock.
Status write_atomic(const std::filesystem::path& dest, std::span<const uint8_t> bytes);
Status write_atomic(const std::filesystem::path& dest, std::string_view text);

}  // namespace brenk::state
