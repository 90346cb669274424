#pragma once
// Where the node keeps everything between runs: one per-user directory.
#include <filesystem>

#include "util/result.h"

namespace brenk::state {

// The state directory: $USERPROFILE/.brenk when USERPROFILE is set (an empty
// value gives the relative ".brenk"), else $HOME/.brenk, else the error
// "USERPROFILE is not set". Reads the environment on every call; the value is
// used as given, without normalisation. Does not create anything.
Result<std::filesystem::path> state_dir();

// Creates `dir` and every missing ancestor, each with mode 0700 (the state
// directory holds secrets and the daemon's socket). Existing directories are
// left as they are. The error is the operating system's text, e.g.
// "Permission denied (os error 13)"; a component that is not a directory gives
// "Not a directory (os error 20)".
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace brenk::state
