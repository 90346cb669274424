/*
 * Checks the loader against the real libcurl, then against a library that does not exist and one
 * that opens but lacks the functions.
 */
#include "account/posix/curl_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenk::account {
namespace {

TEST(CurlApi, LoadsAndNamesWhatIsMissing) {
  const Result<CurlApi>& api = curl_api();
  ASSERT_TRUE(api) << api.error();
  // A call through the table shows that the pointer really is bound.
  EXPECT_STREQ(api->easy_strerror(CURLE_OK), "No error");

  struct Case {
    std::string soname;
    std::vector<std::string> mentioned;
  };
  const std::vector<Case> cases = {
      {"libbrenk-no-such-library.so.0", {"libbrenk-no-such-library.so.0"}},
      {"libc.so.6", {"libc.so.6", "curl_global_init"}},  // lacks the functions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    auto loaded = load_curl_api(c.soname);
    ASSERT_FALSE(loaded);
    // libc.so.6 opens, so its failure comes from the first bind and has to name curl_global_init
    // as well.
    for (const std::string& m : c.mentioned) {
      EXPECT_NE(loaded.error().find(m), std::string::npos) << loaded.error();
    }
  }
}

}  // namespace
}  // namespace brenk::account
