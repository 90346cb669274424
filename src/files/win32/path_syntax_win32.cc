// Path syntax and the temporary directory on Windows.
#include <windows.h>

#include "files/path_text.h"
#include "files/transfer.h"
#include "platform/win32/wide.h"

namespace brenk::files {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the component that starts at `i`, and of the separators after it.
size_t past_component(std::string_view path, size_t i, bool with_separator) {
  while (i < path.size() && !is_separator(path[i])) ++i;
  if (with_separator && i < path.size()) ++i;
  return i;
}

// "C:\" (3), "C:" (2, relative to drive C's working directory), or 0.
size_t drive_root(std::string_view path, size_t at) {
  if (path.size() < at + 2 || !is_drive_letter(path[at]) || path[at + 1] != ':') return 0;
  return path.size() > at + 2 && is_separator(path[at + 2]) ? 3 : 2;
}

// "server\share\" after the leading separators of a network path.
size_t share_root(std::string_view path, size_t at) {
  return past_component(path, past_component(path, at, true), true);
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

size_t root_length(std::string_view path) {
  if (size_t d = drive_root(path, 0)) return d;
  if (path.empty() || !is_separator(path[0])) return 0;
  if (path.size() < 2 || !is_separator(path[1])) return 1;  // "\x": the current drive's root
  // "\\?\" and "\\.\" hand the rest to the system as it is: a drive, a
  // share ("UNC\server\share\") or a device name.
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
    if (size_t d = drive_root(path, 4)) return 4 + d;
    if (path.substr(4, 3) == "UNC" && path.size() > 7 && is_separator(path[7])) {
      return share_root(path, 8);
    }
    return past_component(path, 4, true);
  }
  return share_root(path, 2);  // "\\server\share\"
}

char preferred_separator() { return '\\'; }

std::string temp_dir() {
  // GetTempPath2W (newer systems) gives a process running as SYSTEM its own
  // folder; elsewhere it answers as GetTempPathW does, which older systems
  // and Wine have alone.
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const TempPathFn get_temp_path = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC newer = kernel != nullptr ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return newer != nullptr ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(newer))
                            : &::GetTempPathW;
  }();
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = get_temp_path(MAX_PATH + 1, buf);
  // The system's answer is at most MAX_PATH + 1 characters; it falls back to
  // the Windows folder itself, so a failure here is not expected.
  if (n == 0 || n > MAX_PATH + 1) return ".\\";
  return platform::from_wide(std::wstring_view(buf, n));
}

}  // namespace brenk::files
