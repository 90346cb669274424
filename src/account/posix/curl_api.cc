/*
 * Resolves libcurl's functions by name into a table of pointers and keeps one outcome for the
 * whole process. load_curl_api fills a new table on each call; curl_api runs it once for
 * kCurlLibrary, adds the global initialisation and hands out a reference to the stored Result.
 * Callers test that Result before they use a pointer from it.
 */
#include "account/posix/curl_api.h"

#include "platform/shared_library.h"

namespace brenk::account {

Result<CurlApi> load_curl_api(const std::string& soname) {
  auto lib = platform::SharedLibrary::open(soname);
  if (!lib) return fail("cannot load {}: {}", soname, lib.error());
  CurlApi api;
  // A braced list is evaluated in order and all binds run before any is examined, so the loop
  // below reports the first failure in this order.
  const Status bound[] = {
      lib->bind("curl_global_init", api.global_init),
      lib->bind("curl_easy_init", api.easy_init),
      lib->bind("curl_easy_setopt", api.easy_setopt),
      lib->bind("curl_easy_perform", api.easy_perform),
      lib->bind("curl_easy_getinfo", api.easy_getinfo),
      lib->bind("curl_easy_cleanup", api.easy_cleanup),
      lib->bind("curl_easy_strerror", api.easy_strerror),
      lib->bind("curl_slist_append", api.slist_append),
      lib->bind("curl_slist_free_all", api.slist_free_all),
      lib->bind("curl_url", api.url),
      lib->bind("curl_url_cleanup", api.url_cleanup),
      lib->bind("curl_url_set", api.url_set),
      lib->bind("curl_url_get", api.url_get),
      lib->bind("curl_url_strerror", api.url_strerror),
      lib->bind("curl_free", api.free),
      lib->bind("curl_multi_init", api.multi_init),
      lib->bind("curl_multi_add_handle", api.multi_add_handle),
      lib->bind("curl_multi_remove_handle", api.multi_remove_handle),
      lib->bind("curl_multi_perform", api.multi_perform),
      lib->bind("curl_multi_poll", api.multi_poll),
      lib->bind("curl_multi_info_read", api.multi_info_read),
      lib->bind("curl_multi_cleanup", api.multi_cleanup),
      lib->bind("curl_multi_strerror", api.multi_strerror),
  };
  for (const Status& st : bound) {
    if (!st) return fail("cannot load {}: {}", soname, st.error());
  }
  return api;
}

const Result<CurlApi>& curl_api() {
  // A function-local static: loaded once, by whichever thread comes first.
  static const Result<CurlApi> api = [] {
    auto loaded = load_curl_api(kCurlLibrary);
    // libcurl wants this before its other calls. Inside the static's initialiser it runs once,
    // before any caller can see the table.
    if (loaded) loaded->global_init(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return api;
}

}  // namespace brenk::account
