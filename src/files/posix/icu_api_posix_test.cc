// ICU as Linux has it: the library of the version the program is built
// against, which must be there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/icu_api.h"
#include "files/icu_test_support.h"
#include "files/listing_order.h"

namespace brenk::files {

bool icu_missing_is_expected() { return false; }

namespace {

TEST(IcuApi, LoadsTheBuiltAgainstVersionAndNamesWhatIsMissing) {
  const Result<IcuApi>& icu = icu_api();
  ASSERT_TRUE(icu) << icu.error();
  EXPECT_EQ(lower_key_with(&*icu, "ÀB"), "àb");

  struct Case {
    std::string soname;
    std::vector<std::string> mentioned;
  };
  const std::vector<Case> cases = {
      {"libbrenk-no-such-library.so.0", {"libbrenk-no-such-library.so.0"}},
      {"libc.so.6", {"libc.so.6", "u_strFromUTF8WithSub"}},  // lacks the functions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    auto loaded = load_icu_api(c.soname);
    ASSERT_FALSE(loaded);
    for (const std::string& m : c.mentioned) {
      EXPECT_NE(loaded.error().find(m), std::string::npos) << loaded.error();
    }
  }
}


}  // namespace
}  // namespace brenk::files
