// OsError for Windows: the code is the system's error number (GetLastError).
#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

// Newer than the headers of some toolchains.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace brenk::platform {
namespace {

// The code a made error carries: the one the system itself reports for the
// condition, so that its text reads as the system's would.
int code_of(OsCondition condition) {
  switch (condition) {
    case OsCondition::NotFound:
      return ERROR_FILE_NOT_FOUND;
    case OsCondition::Exists:
      return ERROR_ALREADY_EXISTS;
    case OsCondition::IsDirectory:
      return ERROR_DIRECTORY_NOT_SUPPORTED;
    case OsCondition::NotDirectory:
      return ERROR_DIRECTORY;
    case OsCondition::AccessDenied:
      return ERROR_ACCESS_DENIED;
    case OsCondition::Invalid:
      return ERROR_INVALID_PARAMETER;
    case OsCondition::Io:
      return ERROR_WRITE_FAULT;
    case OsCondition::TooLarge:
      return ERROR_NEGATIVE_SEEK;
    case OsCondition::BrokenPipe:
      return ERROR_BROKEN_PIPE;
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

OsError OsError::last() { return OsError(static_cast<int>(::GetLastError())); }

OsError OsError::of(OsCondition condition) { return OsError(code_of(condition)); }

bool OsError::is(OsCondition condition) const {
  // Windows answers one condition with several codes, depending on which
  // part of a path was missing or which call noticed.
  switch (condition) {
    case OsCondition::NotFound:
      // The file, a directory on the way, the drive or the network share.
      return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND ||
             code_ == ERROR_INVALID_DRIVE || code_ == ERROR_BAD_NETPATH ||
             code_ == ERROR_BAD_NET_NAME;
    case OsCondition::Exists:
      return code_ == ERROR_ALREADY_EXISTS || code_ == ERROR_FILE_EXISTS;
    case OsCondition::AccessDenied:
      return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_PRIVILEGE_NOT_HELD;
    case OsCondition::BrokenPipe:
      // A pipe whose other end closed, before or while it is being closed.
      return code_ == ERROR_BROKEN_PIPE || code_ == ERROR_NO_DATA;
    case OsCondition::TooLarge:
      return code_ == ERROR_NEGATIVE_SEEK || code_ == ERROR_FILE_TOO_LARGE;
    default:
      return code_ == code_of(condition);
  }
}

std::string OsError::text() const { return os_error_text(code_); }

std::string os_error_text(int err) { return windows_error_text(static_cast<unsigned long>(err)); }

std::string last_os_error() { return OsError::last().text(); }

}  // namespace brenk::platform
