#include <fmt/format.h>
#include <windows.h>

#include "platform/shared_library.h"
#include "platform/win32/wide.h"

namespace brenk::platform {

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  // The application's folder and System32 only: never the working directory
  // or PATH, where anyone who can write a folder could plant a library of the
  // same name. Loading a loaded library again returns the same module.
  HMODULE module =
      ::LoadLibraryExW(to_wide(soname).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    return fail("{}: cannot be loaded: {}", soname, windows_error_text(::GetLastError()));
  }
  return SharedLibrary(reinterpret_cast<void*>(module), soname);
}

Result<void*> SharedLibrary::symbol(const std::string& name) const {
  FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) {
    return fail("{}: symbol {} not found: {}", soname_, name, windows_error_text(::GetLastError()));
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace brenk::platform
