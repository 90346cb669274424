#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_dir.h"

namespace brenk::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path that names one place whatever the working directory and drive:
// "C:\..." (drive and root) or "\\server\share..." (a network or device path).
// "\x" (the root of the current drive) and "C:x" (relative to drive C's
// working directory) are relative here.
bool is_absolute(std::wstring_view p) {
  if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
      p[1] == L':' && is_separator(p[2])) {
    return true;
  }
  return p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
}

// The value of `name` when it is an absolute path. Read from the process's
// environment block, which every way of setting a variable updates.
std::optional<std::filesystem::path> absolute_env(const wchar_t* name) {
  std::wstring value(260, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;  // unset or empty
    if (n < value.size()) {
      value.resize(n);
      if (!is_absolute(value)) return std::nullopt;
      return std::filesystem::path(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> profile_dir() {
  if (auto p = absolute_env(L"USERPROFILE")) return *p;
  if (auto h = absolute_env(L"HOME")) return *h;
  return fail("USERPROFILE is not set");
}

}  // namespace brenk::platform
