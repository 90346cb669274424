// Where ICU is on Windows: the system's own copy, whose functions have their
// plain names (one library since Windows 10 1903, the common part alone in
// the releases before).
#include "files/icu_api.h"

namespace brenk::files {

IcuSymbols icu_symbols() { return {"u_strFromUTF8WithSub", "u_strToLower", "u_strToUTF8WithSub"}; }

std::vector<std::string> icu_libraries() { return {"icu.dll", "icuuc.dll"}; }

}  // namespace brenk::files
