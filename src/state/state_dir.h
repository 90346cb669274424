#pragma once
// Where the node keeps everything between runs: one per-user directory.
#include <filesystem>

#include "util/result.h"

namespace brenk::state {

// The state directory, {platform::profile_dir()}/.brenk, once it is safe to use. When it
// exists it must be a directory (not a symbolic link, wherever that points)
// owned by the effective user; one that group or others may use is tightened
// to 0700. Errors: that of profile_dir() ("HOME is not set"), "{dir}: state directory is a
// symbolic link; it must be a directory of this user", "{dir}: state
// directory owned by uid {n}, not by this user (uid {m})", or "{dir}: {os
// error}" (e.g. "Not a directory (os error 20)"). A missing directory is
// not an error and is not created here.
Result<std::filesystem::path> state_dir();

// Creates `dir` and every missing ancestor, each with mode 0700 (the state
// directory holds secrets and the daemon's socket). Existing directories are
// left as they are. The error is the operating system's text, e.g.
// "Permission denied (os error 13)"; a component that is not a directory gives
// "Not a directory (os error 20)".
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace brenk::state
