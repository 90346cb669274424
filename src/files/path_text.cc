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

// Length of the well-formed UTF-8 sequence at `p[0..n)`, or, when it is
// ill-formed, the negated length of its maximal ill-formed subpart (>= 1).
int sequence_length(const uint8_t* p, size_t n) {
  uint8_t b = p[0];
  if (b < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<size_t>(k) >= n) return -k;
    uint8_t c = p[k];
    uint8_t min = k == 1 ? lo : 0x80;
    uint8_t max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return -k;
  }
  return need + 1;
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

std::string lossy_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  size_t run = 0;  // start of the current run of well-formed bytes
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int len = sequence_length(p + i, n - i);
    if (len > 0) {
      i += static_cast<size_t>(len);
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += static_cast<size_t>(-len);
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

}  // namespace brenk::files
