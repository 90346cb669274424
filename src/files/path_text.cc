#include "files/path_text.h"

#include <cstdint>
#include <vector>

namespace brenk::files {
namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };

struct Component {
  Kind kind;
  size_t begin;
  size_t end;
};

// Splits a path into components the way the parent and name rules need them:
// a leading separator is the root; empty components and "." are dropped,
// except a "." that starts a relative path.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  size_t i = 0;
  if (const size_t root = root_length(path); root > 0) {
    out.push_back({Kind::Root, 0, root});
    i = root;
    while (i < path.size() && is_separator(path[i])) ++i;
  }
  bool first = true;
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      if (first && out.empty()) out.push_back({Kind::CurDir, i, end});
    } else if (part == "..") {
      out.push_back({Kind::ParentDir, i, end});
    } else if (!part.empty()) {
      out.push_back({Kind::Normal, i, end});
    }
    if (!part.empty()) first = false;
    i = end;
    while (i < path.size() && is_separator(path[i])) ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> parent_path(std::string_view path) {
  std::vector<Component> comps = components(path);
  if (comps.empty() || comps.back().kind == Kind::Root) return std::nullopt;
  if (comps.size() == 1) return std::string();
  return std::string(path.substr(0, comps[comps.size() - 2].end));
}

std::string name_or_path(std::string_view path) {
  std::vector<Component> comps = components(path);
  if (!comps.empty() && comps.back().kind == Kind::Normal) {
    const Component& c = comps.back();
    return std::string(path.substr(c.begin, c.end - c.begin));
  }
  return std::string(path);
}

std::optional<NamedEntry> named_entry(std::string_view path) {
  const size_t spelt_size = path.size();
  const size_t root = root_length(path);
  for (;;) {
    size_t end = path.size();
    while (end > root && is_separator(path[end - 1])) --end;
    if (end <= root) return std::nullopt;  // "" or a root
    path = path.substr(0, end);
    // A last component "." re-enters the directory before it; alone (".",
    // or "." right after the root) it names no entry of its own.
    if (path.back() != '.') break;
    if (path.size() - 1 == root) return std::nullopt;
    if (!is_separator(path[path.size() - 2])) break;
    path.remove_suffix(1);
  }
  const bool spelt_as_dir = path.size() != spelt_size;
  size_t slash = path.size();
  while (slash > root && !is_separator(path[slash - 1])) --slash;
  // path[slash, end) is the name; what comes before it, less the separator,
  // is the directory (the root keeps its own separator).
  std::string_view name = path.substr(slash);
  if (name == "..") return std::nullopt;
  std::string_view dir = slash <= root ? path.substr(0, root) : path.substr(0, slash - 1);
  return NamedEntry{std::string(dir), std::string(name), spelt_as_dir};
}

std::optional<std::string> unusable_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return "path contains a NUL character";
  return std::nullopt;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && !is_separator(dir.back())) out.push_back(preferred_separator());
  out.append(name);
  return out;
}

}  // namespace brenk::files
