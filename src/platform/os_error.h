#pragma once
#include <string>

namespace brenk::platform {

// The operating system's text for an error number, in the form every message
// of this program uses: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error();

}  // namespace brenk::platform
