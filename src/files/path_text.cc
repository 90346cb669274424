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
  if (!path.empty() && path[0] == kSeparator) {
    out.push_back({Kind::Root, 0, 1});
    while (i < path.size() && path[i] == kSeparator) ++i;
  }
  bool first = true;
  while (i < path.size()) {
    size_t end = path.find(kSeparator, i);
    if (end == std::string_view::npos) end = path.size();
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
    while (i < path.size() && path[i] == kSeparator) ++i;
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
  for (;;) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == kSeparator) --end;
    if (end == 0) return std::nullopt;  // "" or a root
    path = path.substr(0, end);
    if (path == ".") return std::nullopt;
    if (!path.ends_with("/.")) break;
    path.remove_suffix(1);
  }
  const bool spelt_as_dir = path.size() != spelt_size;
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) {
    if (path == "..") return std::nullopt;
    return NamedEntry{std::string(), std::string(path), spelt_as_dir};
  }
  std::string_view name = path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  std::string_view dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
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
  if (!dir.empty() && dir.back() != kSeparator) out.push_back(kSeparator);
  out.append(name);
  return out;
}

}  // namespace brenk::files
