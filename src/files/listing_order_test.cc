#include "files/listing_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/icu_api.h"
#include "files/icu_test_support.h"

namespace brenk::files {
namespace {

std::vector<std::string> sorted_names(std::vector<Entry> entries) {
  sort_listing(entries);
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.path);
  return names;
}

// A system without ICU orders no names; where that is a known gap of the
// system the tests run on, the cases that need names ordered are skipped
// with the reason. Anywhere else a missing ICU fails them.
#define BRENK_SKIP_WITHOUT_ICU()                                              \
  if (!icu_api() && icu_missing_is_expected())                                \
  GTEST_SKIP() << "this system has no ICU (Wine has no icu.dll): " << icu_api().error()

Entry file(std::string name) { return Entry{name, name, false, 0}; }
Entry dir(std::string name) { return Entry{name, name, true, 0}; }

// Holds with ICU and with a system's own fallback mapping alike.
TEST(ListingOrder, DirectoriesFirstThenCaseInsensitiveName) {
  EXPECT_EQ(sorted_names({file("b.txt"), dir("z"), file("A.txt"), dir("Y")}),
            (std::vector<std::string>{"Y", "z", "A.txt", "b.txt"}));
}

TEST(ListingOrder, Table) {
  BRENK_SKIP_WITHOUT_ICU();
  struct Case {
    std::string name;
    std::vector<Entry> in;  // listing order; `path` tells equal names apart
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"prefix comes first", {file("abc"), file("ab")}, {"ab", "abc"}},
      {"equal keys keep listing order",
       {Entry{"README", "1", false, 0}, Entry{"readme", "2", false, 0},
        Entry{"ReadMe", "3", false, 0}},
       {"1", "2", "3"}},
      // Compared as UTF-8 bytes after lower-casing: "é" (C3 A9) sorts after "f".
      {"non-ASCII after ASCII",
       {file("Étude"), file("fable"), file("eagle")},
       {"eagle", "fable", "Étude"}},
      // The full mapping lower-cases "İ" to "i" + U+0307, longer than "i";
      // the simple mapping would make the two keys equal and keep "İ" first.
      {"full lower-case mapping", {file("İ"), file("i")}, {"i", "İ"}},
      {"greek capitals", {file("Ωmega"), file("αlpha"), file("Beta")}, {"Beta", "αlpha", "Ωmega"}},
      {"replacement character sorts by its bytes",
       {file("\xEF\xBF\xBD"), file("z")},
       {"z", "\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted_names(c.in), c.want);
  }
}

TEST(ListingOrder, LowerKeyUsesRootLocale) {
  BRENK_SKIP_WITHOUT_ICU();
  // No Turkish dotless i: capital I lower-cases to plain i everywhere.
  EXPECT_EQ(lower_key("I"), "i");
  EXPECT_EQ(lower_key("ÀÉÎ"), "àéî");
  EXPECT_EQ(lower_key("ΣΑΣ"), "σας");  // final sigma in context
}

TEST(ListingOrder, LowerKeyCases) {
  BRENK_SKIP_WITHOUT_ICU();
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"every dotted capital I lengthens the text", "İİİ", "i̇i̇i̇"},
      {"sharp s capital", "ẞ", "ß"},
      {"title-case digraph", "ǅ", "ǆ"},
      {"final sigma per word", "ΌΣΟΣ ΑΣ", "όσος ας"},
      {"roman numeral", "Ⅻ", "ⅻ"},
      {"outside the basic plane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
      {"emoji and ASCII", "\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},
      {"NUL inside a name", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"U+FFFD itself", fffd, fffd},
      // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subsequence.
      {"stray byte", "\xFF", fffd},
      {"truncated two-byte sequence", "A\xC3", "a" + fffd},
      {"truncated four-byte sequence", "ab\xF0\x9F\x98", "ab" + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\x80", fffd + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lower_key(c.in), c.want);
  }
}

TEST(ListingOrder, WithoutIcuEveryKeyIsEmpty) {
  for (const char* name : {"", "ABC", "İ", "\xFF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lower_key_with(nullptr, name), "");
  }
}

}  // namespace
}  // namespace brenk::files
