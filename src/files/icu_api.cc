/*
 * Binds ICU's functions at run time: the cached accessor tries the candidate libraries in turn,
 * and the loader accepts one only when all its symbols resolve.
 */
#include "files/icu_api.h"

#include "platform/shared_library.h"
#include "util/log.h"

namespace brenk::files {

Result<IcuApi> load_icu_api(const std::string& soname) {
  auto lib = platform::SharedLibrary::open(soname);
  if (!lib) return fail("cannot load {}: {}", soname, lib.error());
  const IcuSymbols names = icu_symbols();
  IcuApi api;
  // All three binds run before any result is checked; the loop then reports the first failure in
  // this order, and the partly filled table is dropped.
  const Status bound[] = {
      lib->bind(names.str_from_utf8_with_sub, api.str_from_utf8_with_sub),
      lib->bind(names.str_to_lower, api.str_to_lower),
      lib->bind(names.str_to_utf8_with_sub, api.str_to_utf8_with_sub),
  };
  for (const Status& st : bound) {
    if (!st) return fail("cannot load {}: {}", soname, st.error());
  }
  return api;
}

const Result<IcuApi>& icu_api() {
  // A function-local static: loaded once, by whichever thread comes first.
  static const Result<IcuApi> api = []() -> Result<IcuApi> {
    std::string why;
    for (const std::string& soname : icu_libraries()) {
      auto loaded = load_icu_api(soname);
      if (loaded) return loaded;
      // Two failures join as "cannot load A: x; cannot load B: y"; a later success discards them.
      why += why.empty() ? loaded.error() : "; " + loaded.error();
    }
    log::daemon().warn("directory listings keep the system's order of names: {}", why);
    return fail(std::move(why));
  }();
  return api;
}

}  // namespace brenk::files
