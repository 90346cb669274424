/*
 * Checks that the real libcrypto loads with its functions found, and that a failed load names the
 * library and, where one is missing, the function.
 */
#include "state/posix/crypto_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenk::state {
namespace {

TEST(CryptoApi, LoadsAndNamesWhatIsMissing) {
  const Result<CryptoApi>& api = crypto_api();
  ASSERT_TRUE(api) << api.error();

  struct Case {
    std::string soname;
    std::vector<std::string> mentioned;
  };
  const std::vector<Case> cases = {
      {"libbrenk-no-such-library.so.0", {"libbrenk-no-such-library.so.0"}},
      {"libc.so.6", {"libc.so.6", "ERR_get_error"}},  // lacks the functions
  };
  // libc.so.6 does open, so its failure comes from the first name bound, ERR_get_error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    auto loaded = load_crypto_api(c.soname);
    ASSERT_FALSE(loaded);
    for (const std::string& m : c.mentioned) {
      EXPECT_NE(loaded.error().find(m), std::string::npos) << loaded.error();
    }
  }
}

}  // namespace
}  // namespace brenk::state
