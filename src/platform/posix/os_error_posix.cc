#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace brenk::platform {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace brenk::platform
