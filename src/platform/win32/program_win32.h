#pragma once
// How a Windows command line is put together from separate arguments, for
// run_program and its tests, and the attribute list a started program gets
// (the handles it may inherit, its pseudo console).
#include <cstddef>
#include <cstdint>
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

// A list of one attribute for CreateProcessW's extended start-up information
// (STARTUPINFOEXW::lpAttributeList): `attribute` (a PROC_THREAD_ATTRIBUTE_*
// value) set to the `size` bytes at `value`, which must outlive the list.
class ProcessAttribute {
 public:
  static Result<ProcessAttribute> make(uintptr_t attribute, void* value, size_t size);
  ProcessAttribute(ProcessAttribute&& other) noexcept;
  ProcessAttribute& operator=(ProcessAttribute&&) = delete;
  ~ProcessAttribute();
  // The LPPROC_THREAD_ATTRIBUTE_LIST.
  void* list() { return buf_.data(); }

 private:
  ProcessAttribute() = default;
  std::vector<uint8_t> buf_;
  bool initialized_ = false;
};

}  // namespace brenk::platform::win32
