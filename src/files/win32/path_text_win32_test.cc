// The lexical path rules with Windows paths: "\" and "/" both separate,
// drives and shares are roots.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/path_text.h"

namespace brenk::files {
namespace {

TEST(PathTextWindows, ParentIsLexical) {
  struct Case {
    std::string path;
    // nullopt means the path has no parent, as for a root or an empty path. An empty string is the
    // parent of a relative path with one component, such as "docs".
    std::optional<std::string> parent;
  } cases[] = {
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"C:/", std::nullopt},
      {"\\", std::nullopt},
      {"", std::nullopt},
      {"\\\\server\\share\\", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\?\\C:\\", std::nullopt},
      {"docs", ""},
      {"C:\\docs", "C:\\"},
      {"C:docs", "C:"},
      {"C:\\Users\\u\\docs", "C:\\Users\\u"},
      {"C:/Users/u/docs", "C:/Users/u"},
      {"C:\\Users/u\\docs\\", "C:\\Users/u"},
      {"a\\b\\.", "a"},
      {"a\\..", "a"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both sides are optionals, so a result of "" does not pass where nullopt is expected.
    EXPECT_EQ(parent_path(c.path), c.parent);
  }
}

// A root has no last component, so the whole path stands in for its name, and a path ending in
// ".." is treated the same way. In "C:notes.txt" the root is the two characters "C:", which leaves
// "notes.txt".
TEST(PathTextWindows, NameOfARootIsTheWholePath) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"C:\\Users\\u\\notes.txt", "notes.txt"},
      {"C:/Users/u/notes.txt", "notes.txt"},
      {"C:notes.txt", "notes.txt"},
      {"docs\\", "docs"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a\\..", "a\\.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(name_or_path(c.path), c.name);
  }
}

TEST(PathTextWindows, NamedEntrySplitsAtEitherSeparator) {
  struct Case {
    std::string path;
    // nullopt marks a path that names no entry: a root, a root followed by ".", or a path ending
    // in "..".
    std::optional<std::string> dir;
    std::string name;
    // Set for a trailing separator or a final "." component. The dot in "file." belongs to the
    // name, so that case stays false.
    bool spelt_as_dir = false;
  } cases[] = {
      {"C:\\w\\link", "C:\\w", "link"},
      {"C:\\w\\link\\", "C:\\w", "link", true},
      {"C:/w/link/.", "C:/w", "link", true},
      {"C:\\w/link\\.\\", "C:\\w", "link", true},
      {"C:\\top", "C:\\", "top"},
      {"C:top", "C:", "top"},
      {"\\top\\", "\\", "top", true},
      {"\\\\server\\share\\x", "\\\\server\\share\\", "x"},
      {"C:\\", std::nullopt, ""},
      {"C:", std::nullopt, ""},
      {"C:.", std::nullopt, ""},
      {"C:\\.", std::nullopt, ""},
      {"\\\\server\\share\\", std::nullopt, ""},
      {"C:\\w\\..", std::nullopt, ""},
      {"file.", "", "file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto e = named_entry(c.path);
    if (!c.dir) {
      // The streamed text is evaluated only when the check fails, which is when e holds a value to
      // print.
      EXPECT_FALSE(e) << e->dir << " | " << e->name;
      continue;
    }
    // Stops the test here on failure, because the checks below dereference e.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dir, *c.dir);
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->spelt_as_dir, c.spelt_as_dir);
  }
}

// "C:/Users/" already ends in a separator, so its slash is kept and nothing is added. An empty
// directory adds none either, or "x" would become "\x", a path from the drive's root.
TEST(PathTextWindows, JoinUsesABackslashUnlessOneIsThere) {
  EXPECT_EQ(join_path("C:\\Users", "u"), "C:\\Users\\u");
  EXPECT_EQ(join_path("C:\\", "x"), "C:\\x");
  EXPECT_EQ(join_path("C:/Users/", "u"), "C:/Users/u");
  EXPECT_EQ(join_path("", "x"), "x");
}

}  // namespace
}  // namespace brenk::files
