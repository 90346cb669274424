// ICU as Windows has it: the system's own icu.dll (or icuuc.dll), with the
// plain function names. Wine has neither.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/icu_api.h"
#include "files/icu_test_support.h"
#include "files/listing_order.h"
#include "platform/win32/wine.h"

namespace brenk::files {

// Windows 10 1703 and later carry ICU; Wine does not.
bool icu_missing_is_expected() { return platform::win32::under_wine(); }

namespace {

TEST(IcuApi, TriesTheSystemsLibrariesInOrderAndNamesWhatIsMissing) {
  EXPECT_EQ(icu_libraries(), (std::vector<std::string>{"icu.dll", "icuuc.dll"}));
  const Result<IcuApi>& icu = icu_api();
  if (icu) {
    EXPECT_EQ(lower_key_with(&*icu, "ÀB"), "àb");
  } else {
    // Every library tried is named, so the log says what was looked for.
    EXPECT_NE(icu.error().find("icu.dll"), std::string::npos) << icu.error();
    EXPECT_NE(icu.error().find("icuuc.dll"), std::string::npos) << icu.error();
    if (!icu_missing_is_expected()) ADD_FAILURE() << "no ICU on Windows: " << icu.error();
  }

  struct Case {
    std::string soname;
    std::vector<std::string> mentioned;
  };
  const std::vector<Case> cases = {
      {"brenk-no-such-library.dll", {"brenk-no-such-library.dll"}},
      {"kernel32.dll", {"kernel32.dll", "u_strFromUTF8WithSub"}},  // lacks the functions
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

// Without ICU the system's simple mapping still orders names, so a listing
// is never left in the order the disk happens to deliver.
TEST(IcuApi, TheSystemsMappingOrdersNamesWithoutIcu) {
  EXPECT_EQ(system_lower_key("ÀB Ωmega"), "àb ωmega");
  EXPECT_EQ(system_lower_key("caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(system_lower_key(""), "");
  if (icu_api()) return;  // listings use ICU here; its cases are in listing_order_test
  std::vector<Entry> entries = {{"b.txt", "b.txt", false, 0},
                                {"z", "z", true, 0},
                                {"A.txt", "A.txt", false, 0},
                                {"Y", "Y", true, 0}};
  sort_listing(entries);
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Y", "z", "A.txt", "b.txt"}));
}

}  // namespace
}  // namespace brenk::files
