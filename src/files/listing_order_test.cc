#include "files/listing_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenk::files {
namespace {

std::vector<std::string> sorted_names(std::vector<Entry> entries) {
  sort_listing(entries);
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.path);
  return names;
}

Entry file(std::string name) { return Entry{name, name, false, 0}; }
Entry dir(std::string name) { return Entry{name, name, true, 0}; }

TEST(ListingOrder, DirectoriesFirstThenCaseInsensitiveName) {
  EXPECT_EQ(sorted_names({file("b.txt"), dir("z"), file("A.txt"), dir("Y")}),
            (std::vector<std::string>{"Y", "z", "A.txt", "b.txt"}));
}

TEST(ListingOrder, Table) {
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
  // No Turkish dotless i: capital I lower-cases to plain i everywhere.
  EXPECT_EQ(lower_key("I"), "i");
  EXPECT_EQ(lower_key("ÀÉÎ"), "àéî");
  EXPECT_EQ(lower_key("ΣΑΣ"), "σας");  // final sigma in context
}

}  // namespace
}  // namespace brenk::files
