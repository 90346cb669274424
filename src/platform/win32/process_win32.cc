#include <malloc.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace brenk::platform {

void exit_process(int code) {
  std::fflush(nullptr);
  // Ends every thread at once: no static destructors, no DLL detach code
  // running beside threads that are still at work.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  // Not reached: TerminateProcess does not return for the calling process.
  ::_exit(code);
}

void release_free_memory() { (void)::_heapmin(); }

uint32_t current_pid() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

std::optional<std::string> host_name() {
  DWORD size = 0;
  (void)::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::nullopt;
  }
  name.resize(size);
  // A name that is not valid UTF-16 has no text to give.
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return from_wide(name);
}

// Through the C runtime, which keeps its own copies (narrow and wide) and
// passes the change on to the process environment that programs inherit.
std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  // The size asked for can grow between two calls if another thread sets the
  // variable; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return from_wide(value);
    }
    value.assign(n, L'\0');  // n counts the terminating NUL here
  }
  return std::nullopt;
}

void set_env(const std::string& name, const std::string& value) {
  (void)::_wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

void unset_env(const std::string& name) { (void)::_wputenv_s(to_wide(name).c_str(), L""); }

// Writes to a closed pipe fail with ERROR_NO_DATA; nothing ends the process.
void ignore_broken_pipes() {}

// The Windows heap has no such settings.
void tune_allocator(const AllocatorTuning& tuning) { (void)tuning; }

// Handles have no per-process soft limit to raise.
std::optional<uint64_t> raise_descriptor_limit() { return std::nullopt; }

// Windows accounts name no login shell; the shell is chosen from the
// environment and the system's own locations.
std::optional<std::string> login_shell() { return std::nullopt; }

}  // namespace brenk::platform
