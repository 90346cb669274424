#pragma once
// Lexical path rules shared by the file requests, and the conversion of file
// system bytes to reply text. Nothing here touches the file system: paths are
// taken exactly as the client sent them (no normalisation, no "~").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace brenk::files {

// The system's path syntax (posix/ and win32/ folders). Here "/" is the one
// separator and a path that starts with it is rooted there; Windows also
// takes "\\" and roots a path at a drive ("C:\\" or "C:") or a share
// ("\\\\server\\share\\").
bool is_separator(char c);
// The length of the root at the start of `path` (its separators included),
// 0 for a relative path.
size_t root_length(std::string_view path);
// The separator join_path puts between a directory and a name.
char preferred_separator();

// The path without its last component, computed from the text alone:
// "/" and "" have none (nullopt); "docs" gives ""; "/docs" gives "/";
// "a/b/" and "a/b/." give "a"; "a/.." gives "a"; "./x" gives ".".
std::optional<std::string> parent_path(std::string_view path);

// The last component when it is a plain name; otherwise (a root, "", "."
// or a path ending in "..") the whole path text.
std::string name_or_path(std::string_view path);

// The directory entry a path names, split into the directory that holds it
// and its name. Trailing separators and "." components only re-enter that
// entry (and through a link they would lead past it to the link's target),
// so they are dropped: "a/link/", "a/link/." and "a/link/./" all name "link"
// in "a". `dir` is "" for a single relative component (the working
// directory). nullopt when the path names no entry by a name of its own:
// "", a root, ".", or a path ending in "..".
struct NamedEntry {
  std::string dir;
  std::string name;
  bool spelt_as_dir = false;  // something was dropped: the path asked for a directory
};
std::optional<NamedEntry> named_entry(std::string_view path);

// Why `path` cannot be handed to the system as it stands, or nullopt. The
// system's path calls end a path at its first NUL, so "a\0/b" would act on
// "a": such a path is refused instead.
std::optional<std::string> unusable_path(std::string_view path);

// `dir` joined with `name`: no separator is added when `dir` is empty or
// already ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per
// maximal ill-formed subpart (the Unicode recommended practice).
using util::lossy_utf8;

}  // namespace brenk::files
