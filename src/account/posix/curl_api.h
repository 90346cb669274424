#pragma once
// libcurl, opened on the first account request instead of at start-up: with
// its TLS and protocol chain it is the largest set of pages an idle daemon
// would otherwise carry. <curl/curl.h> supplies only types and constants here;
// every call goes through CurlApi.
#include <curl/curl.h>

#include <string>

#include "util/result.h"

namespace brenk::account {

// The library the client is built against (its ABI has been stable since 7.16;
// curl_multi_poll needs 7.66).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions the account client calls, with their own signatures.
// curl_easy_setopt and curl_easy_getinfo stay variadic: they take exactly the
// argument types a direct call would.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

// Opens `soname` and resolves every function of CurlApi; does not initialise
// the library. Fails with a text that names the library and, for a missing
// function, the function.
Result<CurlApi> load_curl_api(const std::string& soname);

// libcurl from kCurlLibrary, loaded and globally initialised on the first
// call; every later call returns the same outcome, a failure included.
// Thread-safe.
const Result<CurlApi>& curl_api();

}  // namespace brenk::account
