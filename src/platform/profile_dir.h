#pragma once
// The user's profile directory, the one lookup every part of the program
// uses for it (the state directory, a working directory of "~", the client).
#include <filesystem>

#include "util/result.h"

namespace brenk::platform {

// $USERPROFILE when it holds an absolute path, else $HOME when it holds one.
// An empty or relative value counts as unset: it would place what is kept
// there at "/" or below whatever directory a command was started in. Neither
// usable: the error "HOME is not set". Reads the environment on every call;
// the value is used as given, without normalisation.
Result<std::filesystem::path> profile_dir();

}  // namespace brenk::platform
