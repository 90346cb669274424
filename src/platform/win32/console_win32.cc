#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/secure_wipe.h"
#include "platform/win32/wide.h"

namespace brenk::platform {
namespace {

HANDLE handle_of(StdStream s) {
  switch (s) {
    case StdStream::In:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Out:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Err:
      break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Input that ends here: a closed pipe reads as the end, not as a failure.
bool is_end_of_input(DWORD err) { return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF; }

// Wipes a buffer that held a typed line before its memory goes back.
template <class T>
struct WipeOnExit {
  std::vector<T>& buf;
  ~WipeOnExit() { secure_wipe(buf.data(), buf.capacity() * sizeof(T)); }
};

}  // namespace

bool is_terminal(StdStream s) { return is_console(handle_of(s)); }

// A console takes UTF-16 (WriteConsoleW), whatever its code page; files and
// pipes get the UTF-8 bytes as they are.
StdWrite write_standard(StdStream s, std::string_view text) {
  std::fflush(s == StdStream::Out ? stdout : stderr);
  const HANDLE h = handle_of(s);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return StdWrite::NotOpen;
  if (is_console(h)) {
    const std::wstring wide = to_wide(text);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      const DWORD len = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1u << 15));
      if (!::WriteConsoleW(h, wide.data() + done, len, &n, nullptr) || n == 0) {
        return StdWrite::Failed;
      }
      done += n;
    }
    return StdWrite::Written;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    if (!::WriteFile(h, text.data() + done, len, &n, nullptr)) {
      return ::GetLastError() == ERROR_INVALID_HANDLE ? StdWrite::NotOpen : StdWrite::Failed;
    }
    if (n == 0) return StdWrite::Failed;
    done += n;
  }
  return StdWrite::Written;
}

Result<std::optional<char>> read_stdin_byte() {
  const HANDLE h = handle_of(StdStream::In);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::optional<char>();
  char c = 0;
  DWORD n = 0;
  if (!::ReadFile(h, &c, 1, &n, nullptr)) {
    const DWORD err = ::GetLastError();
    if (is_end_of_input(err)) return std::optional<char>();
    return fail(windows_error_text(err));
  }
  if (n == 0) return std::optional<char>();
  return std::optional<char>(c);
}

// A console line is read as UTF-16 (so any typed character arrives intact)
// and given as UTF-8; other input is read a byte at a time up to the newline,
// so nothing after the line is taken from a shared input.
Result<std::optional<std::string>> read_stdin_line() {
  const HANDLE h = handle_of(StdStream::In);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::optional<std::string>();
  if (is_console(h)) {
    std::vector<wchar_t> wide(1024);
    WipeOnExit<wchar_t> wipe_wide{wide};
    DWORD n = 0;
    if (!::ReadConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &n, nullptr)) {
      return fail(windows_error_text(::GetLastError()));
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (n == 0 || wide[0] == 0x1A) return std::optional<std::string>();
    Result<std::optional<std::string>> line{std::optional<std::string>()};
    (*line).emplace(from_wide(std::wstring_view(wide.data(), n)));
    return line;
  }
  std::vector<char> bytes;
  bytes.reserve(256);
  WipeOnExit<char> wipe_bytes{bytes};
  for (;;) {
    char c = 0;
    DWORD n = 0;
    if (!::ReadFile(h, &c, 1, &n, nullptr)) {
      const DWORD err = ::GetLastError();
      if (!is_end_of_input(err)) return fail(windows_error_text(err));
      n = 0;
    }
    if (n == 0) break;
    if (bytes.size() == bytes.capacity()) {
      // Grown by hand so the old buffer is wiped before it is freed.
      std::vector<char> bigger;
      bigger.reserve(bytes.capacity() * 2);
      bigger.assign(bytes.begin(), bytes.end());
      secure_wipe(bytes.data(), bytes.capacity());
      bytes.swap(bigger);
    }
    bytes.push_back(c);
    if (c == '\n') break;
  }
  if (bytes.empty()) return std::optional<std::string>();
  // Built in place and returned as is: a moved short string would leave a
  // copy of its bytes behind.
  Result<std::optional<std::string>> line{std::optional<std::string>()};
  (*line).emplace(bytes.data(), bytes.size());
  return line;
}

}  // namespace brenk::platform
