#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace brenk::platform {
namespace {

int code_of(OsCondition condition) {
  switch (condition) {
    case OsCondition::NotFound:
      return ENOENT;
    case OsCondition::Exists:
      return EEXIST;
    case OsCondition::IsDirectory:
      return EISDIR;
    case OsCondition::NotDirectory:
      return ENOTDIR;
    case OsCondition::AccessDenied:
      return EACCES;
    case OsCondition::Invalid:
      return EINVAL;
    case OsCondition::Io:
      return EIO;
    case OsCondition::TooLarge:
      return EFBIG;
    case OsCondition::BrokenPipe:
      return EPIPE;
  }
  return EINVAL;
}

}  // namespace

OsError OsError::last() { return OsError(errno); }

OsError OsError::of(OsCondition condition) { return OsError(code_of(condition)); }

bool OsError::is(OsCondition condition) const {
  // EPERM is what some file systems answer where others say EACCES.
  if (condition == OsCondition::AccessDenied && code_ == EPERM) return true;
  return code_ == code_of(condition);
}

std::string OsError::text() const { return os_error_text(code_); }

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace brenk::platform
