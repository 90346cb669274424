#include "files/path_ops.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "files/enumerate.h"
#include "files/fs.h"
#include "files/listing_order.h"
#include "files/path_text.h"
#include "platform/file_copy.h"
#include "platform/os_error.h"

namespace brenk::files {
namespace {

using platform::os_error_text;

bool is_directory(const std::string& path) {
  auto m = fs::read_meta(path, fs::Follow::Links);
  return m && m->kind == PathKind::Directory;
}

// Creates `path` and its missing ancestors without recursion, so a path of
// any depth cannot exhaust the stack. Returns the system error code.
fs::OsStatus make_dirs(const std::string& path) {
  std::vector<std::string> missing;  // deepest first
  std::string cur = path;
  for (;;) {
    auto made = fs::make_dir(cur);
    if (made) break;
    if (!fs::is_not_found(made.error())) {
      if (is_directory(cur)) break;
      return made;
    }
    std::optional<std::string> parent = parent_path(cur);
    if (!parent || parent->empty()) return made;
    missing.push_back(std::move(cur));
    cur = std::move(*parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs::make_dir(*it);
    if (!made && !is_directory(*it)) return made;
  }
  return {};
}

// True when `dst` names `src` itself or a place inside it, judged on the
// resolved paths so that links and "." or ".." cannot hide it.
bool inside_tree(const std::string& src, const std::string& dst) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(src, ec);
  if (ec) return false;
  std::filesystem::path target = std::filesystem::weakly_canonical(dst, ec);
  if (ec) return false;
  const std::string& r = root.native();
  const std::string& t = target.native();
  if (t == r) return true;
  if (t.size() <= r.size() || t.compare(0, r.size(), r) != 0) return false;
  return r.back() == kSeparator || t[r.size()] == kSeparator;
}

// One recursive copy. It remembers every destination directory it has
// made or merged into; meeting one of them again as a source means the copy
// is feeding on its own output (a tree reached again through a mount), and
// it stops rather than descend without end.
class TreeCopy {
 public:
  Status copy(const std::string& src, const std::string& dst) {
    auto meta = fs::read_meta(src, fs::Follow::NoLinks);
    if (!meta) return failed(meta.error());
    if (meta->kind != PathKind::Directory) return copy_one_file(src, dst);

    if (auto made = make_dirs(dst); !made) return failed(made.error());
    if (auto dst_meta = fs::read_meta(dst, fs::Follow::Links)) {
      dst_dirs_.emplace(dst_meta->id.device, dst_meta->id.inode);
    }

    auto reader = fs::DirReader::open(src);
    if (!reader) return failed(reader.error());
    const fs::FileId src_id = reader->id();
    if (dst_dirs_.contains({src_id.device, src_id.inode})) return failed(EINVAL);
    for (;;) {
      auto item = reader->next();
      if (!item) return ok();
      if (!*item) return failed(item->error());
      const std::string& name = (*item)->name;
      if (auto st = copy(join_path(src, name), join_path(dst, name)); !st) return st;
    }
  }

 private:
  static Status failed(int code) { return fail("cannot copy: {}", os_error_text(code)); }

  static Status copy_one_file(const std::string& src, const std::string& dst) {
    std::optional<std::string> parent = parent_path(dst);
    if (parent && !parent->empty()) {
      if (auto made = make_dirs(*parent); !made) return failed(made.error());
    }
    if (auto st = platform::copy_file(src, dst); !st) return fail("cannot copy: {}", st.error());
    return ok();
  }

  std::set<std::pair<uint64_t, uint64_t>> dst_dirs_;  // (device, inode)
};

}  // namespace

Result<std::vector<Entry>> list_dir(const std::string& path) {
  auto reader = fs::DirReader::open(path);
  if (!reader) return fail("cannot list directory: {}", os_error_text(reader.error()));
  std::vector<Entry> entries;
  for_each_readable([&] { return reader->next(); },
                    [&](fs::DirItem item) {
                      std::string full = join_path(path, item.name);
                      Entry e;
                      e.name = lossy_utf8(item.name);
                      e.path = lossy_utf8(full);
                      if (auto m = fs::read_meta(full, fs::Follow::Links)) {
                        e.is_dir = m->kind == PathKind::Directory;
                        e.size = m->kind == PathKind::RegularFile ? m->size : 0;
                      } else {
                        // A dangling link, or an entry gone meanwhile: describe
                        // it by the type the listing gave it.
                        std::optional<PathKind> kind = item.kind;
                        if (!kind) {
                          if (auto own = fs::read_meta(full, fs::Follow::NoLinks)) kind = own->kind;
                        }
                        e.is_dir = kind == PathKind::Directory;
                      }
                      entries.push_back(std::move(e));
                    });
  sort_listing(entries);
  return entries;
}

Result<Entry> stat_path(const std::string& path) {
  auto meta = fs::read_meta(path, fs::Follow::Links);
  if (!meta) meta = fs::read_meta(path, fs::Follow::NoLinks);
  if (!meta) return fail("cannot stat path: {}", os_error_text(meta.error()));
  Entry e;
  e.name = name_or_path(path);
  e.path = path;
  e.is_dir = meta->kind == PathKind::Directory;
  e.size = meta->kind == PathKind::RegularFile ? meta->size : 0;
  return e;
}

Status mkdir_path(const std::string& path) {
  if (auto made = make_dirs(path); !made) {
    return fail("cannot create dir: {}", os_error_text(made.error()));
  }
  return ok();
}

Status remove_path(const std::string& path) {
  // The entry is picked from the spelling before anything is looked at: the
  // system resolves "link/" and "link/." to the link's target, and a removal
  // classified that way would empty the target.
  std::optional<NamedEntry> entry = named_entry(path);
  if (!entry) {
    if (path.empty()) return fail("cannot stat path: {}", os_error_text(ENOENT));
    return fail("cannot delete: {}", os_error_text(EINVAL));
  }
  auto removed = fs::remove_entry(entry->dir, entry->name, entry->spelt_as_dir);
  if (!removed) {
    const char* step = removed.error().step == fs::RemoveStep::Inspect ? "cannot stat path"
                                                                       : "cannot delete";
    return fail("{}: {}", step, os_error_text(removed.error().code));
  }
  return ok();
}

Status copy_path(const std::string& src, const std::string& dst) {
  auto meta = fs::read_meta(src, fs::Follow::NoLinks);
  if (!meta) return fail("cannot copy: {}", os_error_text(meta.error()));
  if (meta->kind == PathKind::Directory && inside_tree(src, dst)) {
    return fail("cannot copy: {}", os_error_text(EINVAL));
  }
  return TreeCopy().copy(src, dst);
}

Status move_path(const std::string& src, const std::string& dst) {
  if (auto moved = fs::rename_path(src, dst); !moved) {
    return fail("cannot rename: {}", os_error_text(moved.error()));
  }
  return ok();
}

std::string current_dir() {
  if (const char* home = std::getenv("HOME")) return lossy_utf8(home);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) return lossy_utf8(cwd.native());
  return "/";
}

}  // namespace brenk::files
