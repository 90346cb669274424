#pragma once
// Copying one file's bytes, the way the file requests copy: the kernel's
// fast path where it has one, the destination replaced, the source's
// permission bits kept.
#include <string>

#include "util/result.h"

namespace brenk::platform {

// Copies the contents of `src` (following links) to `dst` (created or
// replaced) and gives `dst` the permission bits (rwx for user, group, other)
// of `src`. Fails with the system's text: for a source that is a directory
// ("Is a directory (os error 21)") or not a regular file, and for a `dst`
// that is the very file `src` names ("Invalid argument (os error 22)"),
// which would otherwise be truncated before it is read.
Status copy_file(const std::string& src, const std::string& dst);

}  // namespace brenk::platform
