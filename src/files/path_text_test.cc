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

// What RemovePath removes: the entry the path names, never the place a
// trailing "/" or "/." would lead to through a link; a root, "." and ".."
// name no entry (these cannot be tried end to end without risking the
// machine).
TEST(PathText, NamedEntryDropsTrailingSeparatorsAndDots) {
  struct Case {
    std::string path;
    std::optional<std::string> dir;  // nullopt: no entry
    std::string name;
    bool as_dir = false;
  };
  const Case cases[] = {
      {"/w/link", "/w", "link"},
      {"/w/link/", "/w", "link", true},
      {"/w/link//", "/w", "link", true},
      {"/w/link/.", "/w", "link", true},
      {"/w/link/./", "/w", "link", true},
      {"/w/link/././/.", "/w", "link", true},
      {"/w/./link/", "/w/.", "link", true},
      {"/w//link", "/w/", "link"},
      {"link/", "", "link", true},
      {"./link/.", ".", "link", true},
      {"/top/", "/", "top", true},
      {"//top", "/", "top"},
      {"/w/../x", "/w/..", "x"},
      {"", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"//", std::nullopt, ""},
      {"/.", std::nullopt, ""},
      {"/./", std::nullopt, ""},
      {".", std::nullopt, ""},
      {"./", std::nullopt, ""},
      {"..", std::nullopt, ""},
      {"/w/link/..", std::nullopt, ""},
      {"/w/link/../", std::nullopt, ""},
      {"/w/link/../.", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<NamedEntry> got = named_entry(c.path);
    ASSERT_EQ(got.has_value(), c.dir.has_value());
    if (!got) continue;
    EXPECT_EQ(got->dir, *c.dir);
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->spelt_as_dir, c.as_dir);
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
