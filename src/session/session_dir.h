#pragma once
// The on-disk trace of a live session: {StateDir}/sessions/{uuid}/meta.json.
// Nothing reads it back; it documents the session and goes when it ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brenk::session {

struct SessionMeta {
  std::string uuid;  // the Spawn request's text, as sent
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> exec_cmd;
  std::optional<uint32_t> shell_pid;
  int64_t spawned_at = 0;
  std::optional<std::string> brenk_id;
  std::optional<std::string> wing_id;
};

// {StateDir}/sessions/{id}; the id must be non-empty ASCII letters, digits and
// "-", otherwise "invalid brenk id".
Result<std::filesystem::path> session_dir(std::string_view id);

// meta.json's text: two-space pretty JSON, keys uuid, kind, cwd, execCmd,
// shellPid, spawnedAt, then brenkId and wingId only when present; no newline
// after the closing brace.
std::string meta_json(const SessionMeta& meta);

// Writes meta.json (mode 0600, atomically) into the directory named by the
// canonical form of meta.uuid.
Status write_session_meta(const SessionMeta& meta);

// Deletes the session's directory and everything in it; every failure
// (also an invalid id) is ignored.
void remove_session_dir(std::string_view id);

// Removes the directories that sessions of an earlier daemon run left behind
// when that daemon was killed: every entry of {StateDir}/sessions that is a
// directory (not a link) named by a lower-case hyphenated UUID and holding a
// meta.json file. Only the files directly inside are unlinked (links
// themselves, never what they point to) before the directory is removed; a
// directory holding anything else stays. A "sessions" that is a link is left
// alone. Call it only while holding the single-instance lock and before any
// session is spawned: every such directory then belongs to no live daemon.
// Failures are ignored. Returns how many directories were removed.
size_t remove_stale_session_dirs();

}  // namespace brenk::session
