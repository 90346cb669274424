#include "files/path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenk::files {
namespace {

TEST(PathText, ParentIsLexical) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/", std::nullopt}, {"", std::nullopt}, {"//", std::nullopt},
      {"docs", ""},        {"/docs", "/"},     {"/home/u/docs", "/home/u"},
      {"a/b/", "a"},       {"a/b/.", "a"},     {"a//b", "a"},
      {"a/..", "a"},       {"..", ""},         {".", ""},
      {"./x", "."},        {"/a/./b", "/a"},   {"no such/dir", "no such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_path(c.path), c.want);
  }
}

TEST(PathText, NameIsLastPlainComponentElseWholePath) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/home/u/notes.txt", "notes.txt"},
      {"docs", "docs"},
      {"docs/", "docs"},
      {"a/.", "a"},
      {"/", "/"},
      {"", ""},
      {"a/..", "a/.."},
      {"..", ".."},
      {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(name_or_path(c.path), c.want);
  }
}

TEST(PathText, JoinAddsOneSeparatorOnlyWhenNeeded) {
  EXPECT_EQ(join_path("/", "etc"), "/etc");
  EXPECT_EQ(join_path("/tmp/", "x"), "/tmp/x");
  EXPECT_EQ(join_path("a", "x"), "a/x");
  EXPECT_EQ(join_path("", "x"), "x");
}

TEST(PathText, LossyReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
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
