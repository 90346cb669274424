// Where ICU is on Windows: the system's own copy, whose functions have their
// plain names (one library since Windows 10 1903, the common part alone in
// the releases before). Without either (older systems, Wine), names are
// ordered by the system's own simple lower-case mapping.
#include <windows.h>

#include <climits>

#include "files/icu_api.h"
#include "platform/win32/wide.h"

namespace brenk::files {

IcuSymbols icu_symbols() { return {"u_strFromUTF8WithSub", "u_strToLower", "u_strToUTF8WithSub"}; }

std::vector<std::string> icu_libraries() { return {"icu.dll", "icuuc.dll"}; }

std::string system_lower_key(std::string_view name) {
  const std::wstring wide = platform::to_wide(name);
  if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return {};
  // Simple lower-casing keeps the length in UTF-16 units.
  std::wstring lower(wide.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                static_cast<int>(wide.size()), lower.data(),
                                static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (n <= 0) return {};
  lower.resize(static_cast<size_t>(n));
  return platform::from_wide(lower);
}

}  // namespace brenk::files
