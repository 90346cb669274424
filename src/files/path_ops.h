#pragma once
// The requests that work on paths rather than on contents. Paths are used as
// the client sent them: absolute ones as they are, relative ones against the
// daemon's working directory, nothing expanded, normalised or confined.
// Every failure text is the reply message: a prefix naming the step that
// failed, then the system's text ("No such file or directory (os error 2)").
// Stateless; safe to call from any number of threads at once.
#include <optional>
#include <string>
#include <vector>

#include "files/entry.h"
#include "util/result.h"

namespace brenk::files {

// The entries of the directory `path` in listing order (directories first,
// then by lower-cased name). Links are described by what they point to; a
// link whose target cannot be read is listed with is_dir false and size 0.
// Entries the system fails to deliver are skipped; when it keeps failing the
// listing ends there. Fails with "cannot list directory: {e}".
Result<std::vector<Entry>> list_dir(const std::string& path);

// `path` described following links, or, when that fails, the link itself.
// Fails with "cannot stat path: {e}" (the error of the second attempt).
Result<Entry> stat_path(const std::string& path);

// Creates `path` and every missing ancestor; an existing directory is
// success. Fails with "cannot create dir: {e}".
Status mkdir_path(const std::string& path);

// Removes the entry `path` names: a file or link (never a link's target,
// however the path is spelt: "link/" and "link/." name the link), or a
// directory with everything below it (links inside are removed, not
// followed). A path that names no entry of its own (a root, ".", or one
// ending in "..") is refused with "cannot delete: Invalid argument". Fails
// with "cannot stat path: {e}" or "cannot delete: {e}"; a tree stays partly
// removed.
Status remove_path(const std::string& path);

// Copies `src` to `dst` recursively, creating missing parents and merging
// into existing directories; files are replaced and keep their permission
// bits; links are copied as what they point to. A copy into the source's own
// tree is refused. Stops at the first failure with "cannot copy: {e}",
// leaving what was already copied.
Status copy_path(const std::string& src, const std::string& dst);

// Renames `src` to `dst` in one step, replacing an existing file.
// Fails with "cannot rename: {e}".
Status move_path(const std::string& src, const std::string& dst);

// Where a client should start browsing: the profile directory
// (platform::profile_dir) when there is one, else the daemon's working
// directory, else "/". Never fails.
std::string current_dir();

}  // namespace brenk::files
