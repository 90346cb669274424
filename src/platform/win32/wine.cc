/*
 * Tells Wine from Windows by looking up one export in the loaded ntdll.dll.
 */
#include "platform/win32/wine.h"

#include <windows.h>

namespace brenk::platform::win32 {

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace brenk::platform::win32
