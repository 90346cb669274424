/*
 * Works on path text alone and never asks a file system, so "." and ".." inside a path stay as
 * they are.
 */
#include "client/remote_path.h"

namespace brenk::client {

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  // "/srv/" and "/x" give "/srv/x": the directory keeps its slash and the name loses its own.
  if (out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out += name;
  return out;
}

std::string resolve_remote(std::string_view path, std::string_view home) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) return join_path(home, path.substr(2));
  if (path.empty()) return std::string(home);
  // "~bob/x" also ends up here and becomes a plain name under home.
  return join_path(home, path);
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b//" has become "/a/b" and gives "b". "/" keeps its only slash, and nothing follows it.
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return std::string(name);
}

std::string part_name(std::string_view path) { return std::string(path) + ".brenk-part"; }

}  // namespace brenk::client
