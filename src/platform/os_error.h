#pragma once
// An operating-system error as a value: the system's own code, what callers
// need to ask of it, and the text every message of this program shows.
#include <string>

#include <tl/expected.hpp>

#include "util/result.h"

namespace brenk::platform {

// The conditions callers test for or report themselves; each maps onto the
// system's own code, so a made error renders as the system would have said it.
enum class OsCondition {
  NotFound,       // no such file or directory
  Exists,         // something already has that name
  IsDirectory,    // a directory where a file was needed
  NotDirectory,   // a file where a directory was needed
  AccessDenied,   // permission denied
  Invalid,        // invalid argument (a position out of range, a copy into itself)
  Io,             // input/output error (a write that accepted nothing)
  TooLarge,       // a file position past what the system represents
  BrokenPipe,     // the reading end of a pipe went away
};

class OsError {
 public:
  OsError() = default;
  // `code` is the system's own number (errno here).
  explicit OsError(int code) : code_(code) {}
  // The error of the last failed system call on this thread.
  static OsError last();
  static OsError of(OsCondition condition);

  int code() const { return code_; }
  bool is(OsCondition condition) const;
  bool not_found() const { return is(OsCondition::NotFound); }
  bool exists() const { return is(OsCondition::Exists); }
  bool is_directory() const { return is(OsCondition::IsDirectory); }
  bool not_directory() const { return is(OsCondition::NotDirectory); }
  bool access_denied() const { return is(OsCondition::AccessDenied); }
  bool invalid() const { return is(OsCondition::Invalid); }
  bool broken_pipe() const { return is(OsCondition::BrokenPipe); }

  // The system's text and code: "No such file or directory (os error 2)".
  std::string text() const;

  friend bool operator==(const OsError&, const OsError&) = default;

 private:
  int code_ = 0;
};

// A value or the system error that prevented it; as with Result, dropping
// one is a build error.
template <class T>
using OsResult = Expected<T, OsError>;
using OsStatus = OsResult<void>;

inline tl::unexpected<OsError> os_fail(OsError e) { return tl::unexpected<OsError>(e); }
inline tl::unexpected<OsError> os_fail(OsCondition c) { return os_fail(OsError::of(c)); }

// OsError(err).text(), for callers that hold the system's number.
std::string os_error_text(int err);

// OsError::last().text(), read at the moment of the call.
std::string last_os_error();

}  // namespace brenk::platform
