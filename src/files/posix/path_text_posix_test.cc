/*
 * Checks the textual path helpers against tables of POSIX spellings. The paths are plain strings
 * and no files are made for them, so the results depend on the text alone. Each table pairs a path
 * with its expected answer, and SCOPED_TRACE names the path when a row fails.
 */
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
  // An empty parent and no parent are different answers: "docs" has the parent "", while "/" and
  // "" have none. A ".." is cut off like a name and not resolved, so "a/.." gives "a".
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
  // Trimming touches only the end and the one separator before the name. "/w/./link/" keeps its
  // inner dot and gives "/w/.", and "/w//link" keeps one of its two slashes and gives "/w/".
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
    // This has to be an ASSERT: once it passes, a result that is present guarantees that c.dir may
    // be dereferenced below.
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
  // Trailing separators and dots are skipped to find a name, so "a/." gives "a". A path ending in
  // ".." has no plain last component and comes back whole.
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

// An empty directory adds no separator, since "/x" would turn a relative name into an absolute
// one.
TEST(PathText, JoinAddsOneSeparatorOnlyWhenNeeded) {
  EXPECT_EQ(join_path("/", "etc"), "/etc");
  EXPECT_EQ(join_path("/tmp/", "x"), "/tmp/x");
  EXPECT_EQ(join_path("a", "x"), "a/x");
  EXPECT_EQ(join_path("", "x"), "x");
}

}  // namespace
}  // namespace brenk::files
