/*
 * Checks lossy_utf8 against a table of well-formed and ill-formed byte strings, comparing whole
 * results so that the number of U+FFFD is tested too.
 */
#include "files/path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenk::files {
namespace {

TEST(PathText, LossyReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // Some literals are split before "a" because a hex escape swallows following hex digits: "\x80a"
  // would be read as one oversized escape.
  const Case cases[] = {
      {"valid text passes", "Grüße \xF0\x9F\x98\x80", "Grüße \xF0\x9F\x98\x80"},
      {"latin-1 byte", "caf\xE9!", "caf" + r + "!"},
      {"stray continuation",
       "\x80"
       "a",
       r + "a"},
      {"truncated sequence is one part",
       "\xE2\x82"
       "a",
       r + "a"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong lead stands alone", "\xC0\xAF", r + r},
      {"surrogate is three parts", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead bytes", "\xFF\xFE", r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace brenk::files
