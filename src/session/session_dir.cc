/*
 * Turns session ids into directories below the state directory, writes the metadata file there and
 * deletes directories again. Writing and single removal both get their path from session_dir,
 * whose character check holds an id to one path component. The stale sweep does not use it: it
 * lists the sessions directory and picks entries by name and content. Writing reports errors,
 * while both removals drop them.
 */
#include "session/session_dir.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "state/atomic_write.h"
#include "state/state_dir.h"
#include "util/uuid.h"

namespace brenk::session {

Result<std::filesystem::path> session_dir(std::string_view id) {
  // An empty id would name the sessions directory itself, and remove_session_dir would then delete
  // every session's files.
  bool valid = !id.empty();
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    valid = valid && ok;
  }
  if (!valid) return fail("invalid brenk id");
  auto dir = state::state_dir();
  if (!dir) return fail(dir.error());
  return *dir / "sessions" / std::string(id);
}

std::string meta_json(const SessionMeta& m) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // text.
  nlohmann::ordered_json j;
  j["uuid"] = m.uuid;
  j["kind"] = m.kind;
  j["cwd"] = m.cwd ? nlohmann::ordered_json(*m.cwd) : nlohmann::ordered_json(nullptr);
  j["execCmd"] = m.exec_cmd ? nlohmann::ordered_json(*m.exec_cmd) : nlohmann::ordered_json(nullptr);
  j["shellPid"] =
      m.shell_pid ? nlohmann::ordered_json(*m.shell_pid) : nlohmann::ordered_json(nullptr);
  j["spawnedAt"] = m.spawned_at;
  if (m.brenk_id) j["brenkId"] = *m.brenk_id;
  if (m.wing_id) j["wingId"] = *m.wing_id;
  // Invalid UTF-8 is replaced rather than thrown on.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_session_meta(const SessionMeta& meta) {
  // The request may spell the UUID with braces or capitals. Parsing and printing it gives one
  // directory name per UUID, while the JSON keeps the spelling as sent.
  auto uuid = Uuid::parse(meta.uuid);
  if (!uuid) return fail("invalid brenk id");
  auto dir = session_dir(uuid->to_string());
  if (!dir) return fail(dir.error());
  return state::write_atomic(*dir / "meta.json", meta_json(meta));
}

namespace {

namespace fs = std::filesystem;

// symlink_status: the entry itself, never what a link points to.
fs::file_type own_type(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}

bool looks_like_session_dir(const fs::path& dir) {
  const std::string name = dir.filename().string();
  auto uuid = Uuid::parse(name);
  // A name that parses but is spelled differently from the canonical text, such as one in
  // capitals, is not taken for a session directory.
  return uuid && uuid->to_string() == name && own_type(dir) == fs::file_type::directory &&
         own_type(dir / "meta.json") == fs::file_type::regular;
}

}  // namespace

size_t remove_stale_session_dirs() {
  auto state = state::state_dir();
  if (!state) return 0;
  const fs::path sessions = *state / "sessions";
  if (own_type(sessions) != fs::file_type::directory) return 0;

  // Collected first, so that nothing is deleted from the directory while it is still being listed.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
    if (looks_like_session_dir(it->path())) stale.push_back(it->path());
  }
  size_t removed = 0;
  for (const auto& dir : stale) {
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (own_type(it->path()) != fs::file_type::directory) files.push_back(it->path());
    }
    // remove() unlinks a link itself; a sub-directory makes the last step fail.
    for (const auto& f : files) fs::remove(f, ec);
    // Errors from the loop above need no check: a file that could not be unlinked keeps the
    // directory non-empty, so this call fails and the directory is not counted.
    if (fs::remove(dir, ec)) ++removed;
  }
  return removed;
}

void remove_session_dir(std::string_view id) {
  auto dir = session_dir(id);
  if (!dir) return;
  std::error_code ec;
  // Unlike the sweep, this also descends into sub-directories.
  std::filesystem::remove_all(*dir, ec);
}

}  // namespace brenk::session
