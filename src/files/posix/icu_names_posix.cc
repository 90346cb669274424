// Where ICU is on Linux: the library of the version the program is built
// against, whose functions carry that version in their names.
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <type_traits>

#include "files/icu_api.h"

// ICU's headers rename every function to carry the version ("u_strToLower"
// is a macro for "u_strToLower_72", built with U_ICU_ENTRY_POINT_RENAME), so
// the spelled-out macro is exactly the symbol a direct call would link to.
#define BRENK_ICU_SYMBOL_TEXT(name) #name
#define BRENK_ICU_SYMBOL(name) BRENK_ICU_SYMBOL_TEXT(name)

namespace brenk::files {

// IcuApi declares ICU's types itself; they must be the ones of the headers.
static_assert(std::is_same_v<UChar, IcuChar>);
static_assert(std::is_same_v<UChar32, IcuChar32>);
static_assert(sizeof(UErrorCode) == sizeof(IcuErrorCode));
static_assert(U_ZERO_ERROR == kIcuZeroError && U_BUFFER_OVERFLOW_ERROR == kIcuBufferOverflowError);
static_assert(std::is_same_v<decltype(IcuApi::str_to_lower),
                             int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*,
                                         IcuErrorCode*)>);

IcuSymbols icu_symbols() {
  return {BRENK_ICU_SYMBOL(u_strFromUTF8WithSub), BRENK_ICU_SYMBOL(u_strToLower),
          BRENK_ICU_SYMBOL(u_strToUTF8WithSub)};
}

std::vector<std::string> icu_libraries() { return {"libicuuc.so." U_ICU_VERSION_SHORT}; }

std::string system_lower_key(std::string_view) { return {}; }

}  // namespace brenk::files
