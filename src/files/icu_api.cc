#include "files/icu_api.h"

#include "platform/shared_library.h"
#include "util/log.h"

// ICU's headers rename every function to carry the version ("u_strToLower"
// is a macro for "u_strToLower_72", built with U_ICU_ENTRY_POINT_RENAME), so
// the spelled-out macro is exactly the symbol a direct call would link to.
#define BRENK_ICU_SYMBOL_TEXT(name) #name
#define BRENK_ICU_SYMBOL(name) BRENK_ICU_SYMBOL_TEXT(name)

namespace brenk::files {

Result<IcuApi> load_icu_api(const std::string& soname) {
  auto lib = platform::SharedLibrary::open(soname);
  if (!lib) return fail("cannot load {}: {}", soname, lib.error());
  IcuApi api;
  const Status bound[] = {
      lib->bind(BRENK_ICU_SYMBOL(u_strFromUTF8WithSub), api.str_from_utf8_with_sub),
      lib->bind(BRENK_ICU_SYMBOL(u_strToLower), api.str_to_lower),
      lib->bind(BRENK_ICU_SYMBOL(u_strToUTF8WithSub), api.str_to_utf8_with_sub),
  };
  for (const Status& st : bound) {
    if (!st) return fail("cannot load {}: {}", soname, st.error());
  }
  return api;
}

const Result<IcuApi>& icu_api() {
  // A function-local static: loaded once, by whichever thread comes first.
  static const Result<IcuApi> api = [] {
    auto loaded = load_icu_api(kIcuLibrary);
    if (!loaded) {
      log::daemon().warn("directory listings keep the system's order of names: {}", loaded.error());
    }
    return loaded;
  }();
  return api;
}

}  // namespace brenk::files
