#pragma once
// How a Windows command line is put together from separate arguments, for
// run_program and its tests, and the list of the handles a started program
// may inherit.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::platform::win32 {

// `arg` quoted so that CommandLineToArgvW and the C runtime's parser give it
// back unchanged: as it is when it has no space, tab, newline, vertical tab
// or double quote and is not empty; otherwise in double quotes, with each
// double quote and the backslashes before it (or before the closing quote)
// escaped by a backslash. Works on UTF-8 (only ASCII bytes matter).
std::string quote_argument(std::string_view arg);

// The arguments quoted and joined by single spaces.
std::string command_line(const std::vector<std::string>& argv);

// The attribute list for STARTUPINFOEXW.lpAttributeList (with
// EXTENDED_STARTUPINFO_PRESENT) that lets a started program inherit exactly
// `handles` (each made inheritable by its creator), whatever else this
// process has open as inheritable. Not movable: the list points into it.
class InheritOnly {
 public:
  // Errors: the system's text.
  static Result<std::unique_ptr<InheritOnly>> make(std::vector<HANDLE> handles);
  ~InheritOnly();
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  InheritOnly() = default;
  std::vector<HANDLE> handles_;  // the list refers to this array
  std::vector<uint8_t> buffer_;
  bool initialised_ = false;
};

}  // namespace brenk::platform::win32
