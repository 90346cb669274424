#pragma once
// ICU's common library, opened the first time a listing is ordered instead of
// at start-up, so that an idle daemon does not carry its pages. The ICU
// headers supply only types and constants here; every call goes through
// IcuApi.
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <string>

#include "util/result.h"

namespace brenk::files {

// The ICU the program is built against: its functions carry the version in
// their names, so no other version would do.
inline constexpr const char* kIcuLibrary = "libicuuc.so." U_ICU_VERSION_SHORT;

// The ICU functions of the listing order, with their own signatures.
struct IcuApi {
  decltype(&::u_strFromUTF8WithSub) str_from_utf8_with_sub = nullptr;
  decltype(&::u_strToLower) str_to_lower = nullptr;
  decltype(&::u_strToUTF8WithSub) str_to_utf8_with_sub = nullptr;
};

// Opens `soname` and resolves every function of IcuApi by the names of the
// ICU version the program is built against. Fails with a text that names the
// library and, for a missing function, the function.
Result<IcuApi> load_icu_api(const std::string& soname);

// ICU from kIcuLibrary, loaded on the first call; every later call returns
// the same outcome, a failure included (logged once). Thread-safe.
const Result<IcuApi>& icu_api();

}  // namespace brenk::files
