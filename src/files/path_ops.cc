#include "files/path_ops.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "files/enumerate.h"
#include "files/listing_order.h"
#include "files/path_text.h"
#include "platform/file.h"
#include "platform/file_copy.h"
#include "platform/os_error.h"
#include "platform/profile_dir.h"

namespace brenk::files {
namespace {

namespace pf = platform;
using pf::Follow;
using pf::OsCondition;
using pf::OsError;

// Everything that is neither a link nor a directory counts as a regular file.
PathKind path_kind(pf::FileKind kind) {
  switch (kind) {
    case pf::FileKind::Directory:
      return PathKind::Directory;
    case pf::FileKind::Link:
      return PathKind::Link;
    default:
      return PathKind::RegularFile;
  }
}

bool is_directory(const std::string& path) {
  auto m = pf::stat_path(path, Follow::Links);
  return m && m->kind == pf::FileKind::Directory;
}

// Creates `path` and its missing ancestors without recursion, so a path of
// any depth cannot exhaust the stack. Returns the system error.
pf::OsStatus make_dirs(const std::string& path) {
  std::vector<std::string> missing;  // deepest first
  std::string cur = path;
  for (;;) {
    auto made = pf::make_dir(cur);
    if (made) break;
    if (!made.error().not_found()) {
      if (is_directory(cur)) break;
      return made;
    }
    std::optional<std::string> parent = parent_path(cur);
    if (!parent || parent->empty()) return made;
    missing.push_back(std::move(cur));
    cur = std::move(*parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = pf::make_dir(*it);
    if (!made && !is_directory(*it)) return made;
  }
  return {};
}

// True when `dst` names `src` itself or a place inside it, judged on the
// resolved paths so that links and "." or ".." cannot hide it.
bool inside_tree(const std::string& src, const std::string& dst) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(pf::path_from_utf8(src), ec);
  if (ec) return false;
  std::filesystem::path target = std::filesystem::weakly_canonical(pf::path_from_utf8(dst), ec);
  if (ec) return false;
  const std::string r = pf::utf8_path(root);
  const std::string t = pf::utf8_path(target);
  if (t == r) return true;
  if (t.size() <= r.size() || t.compare(0, r.size(), r) != 0) return false;
  return is_separator(r.back()) || is_separator(t[r.size()]);
}

// One recursive copy. It remembers every destination directory it has
// made or merged into; meeting one of them again as a source means the copy
// is feeding on its own output (a tree reached again through a mount), and
// it stops rather than descend without end.
class TreeCopy {
 public:
  Status copy(const std::string& src, const std::string& dst) {
    auto meta = pf::stat_path(src, Follow::NoLinks);
    if (!meta) return failed(meta.error());
    if (meta->kind != pf::FileKind::Directory) return copy_one_file(src, dst);

    if (auto made = make_dirs(dst); !made) return failed(made.error());
    if (auto dst_meta = pf::stat_path(dst, Follow::Links)) {
      dst_dirs_.emplace(dst_meta->id.device, dst_meta->id.inode);
    }

    auto reader = pf::DirReader::open(src);
    if (!reader) return failed(reader.error());
    const pf::FileId src_id = reader->id();
    if (dst_dirs_.contains({src_id.device, src_id.inode})) {
      return failed(OsError::of(OsCondition::Invalid));
    }
    for (;;) {
      auto item = reader->next();
      if (!item) return ok();
      if (!*item) return failed(item->error());
      const std::string& name = (*item)->name;
      if (auto st = copy(join_path(src, name), join_path(dst, name)); !st) return st;
    }
  }

 private:
  static Status failed(const OsError& e) { return fail("cannot copy: {}", e.text()); }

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
  auto reader = pf::DirReader::open(path);
  if (!reader) return fail("cannot list directory: {}", reader.error().text());
  std::vector<Entry> entries;
  for_each_readable([&] { return reader->next(); },
                    [&](pf::DirItem item) {
                      std::string full = join_path(path, item.name);
                      Entry e;
                      e.name = lossy_utf8(item.name);
                      e.path = lossy_utf8(full);
                      if (auto m = pf::stat_path(full, Follow::Links)) {
                        e.is_dir = m->kind == pf::FileKind::Directory;
                        e.size = path_kind(m->kind) == PathKind::RegularFile ? m->size : 0;
                      } else {
                        // A dangling link, or an entry gone meanwhile: describe
                        // it by the type the listing gave it.
                        std::optional<pf::FileKind> kind = item.kind;
                        if (!kind) {
                          if (auto own = pf::stat_path(full, Follow::NoLinks)) kind = own->kind;
                        }
                        e.is_dir = kind == pf::FileKind::Directory;
                      }
                      entries.push_back(std::move(e));
                    });
  sort_listing(entries);
  return entries;
}

Result<Entry> stat_path(const std::string& path) {
  auto meta = pf::stat_path(path, Follow::Links);
  if (!meta) meta = pf::stat_path(path, Follow::NoLinks);
  if (!meta) return fail("cannot stat path: {}", meta.error().text());
  Entry e;
  e.name = name_or_path(path);
  e.path = path;
  e.is_dir = meta->kind == pf::FileKind::Directory;
  e.size = path_kind(meta->kind) == PathKind::RegularFile ? meta->size : 0;
  return e;
}

Status mkdir_path(const std::string& path) {
  if (auto made = make_dirs(path); !made) {
    return fail("cannot create dir: {}", made.error().text());
  }
  return ok();
}

Status remove_path(const std::string& path) {
  // The entry is picked from the spelling before anything is looked at: the
  // system resolves "link/" and "link/." to the link's target, and a removal
  // classified that way would empty the target.
  std::optional<NamedEntry> entry = named_entry(path);
  if (!entry) {
    if (path.empty()) {
      return fail("cannot stat path: {}", OsError::of(OsCondition::NotFound).text());
    }
    return fail("cannot delete: {}", OsError::of(OsCondition::Invalid).text());
  }
  auto removed = pf::remove_entry(entry->dir, entry->name, entry->spelt_as_dir);
  if (!removed) {
    const char* step = removed.error().step == pf::RemoveStep::Inspect ? "cannot stat path"
                                                                       : "cannot delete";
    return fail("{}: {}", step, removed.error().error.text());
  }
  return ok();
}

Status copy_path(const std::string& src, const std::string& dst) {
  auto meta = pf::stat_path(src, Follow::NoLinks);
  if (!meta) return fail("cannot copy: {}", meta.error().text());
  if (meta->kind == pf::FileKind::Directory && inside_tree(src, dst)) {
    return fail("cannot copy: {}", OsError::of(OsCondition::Invalid).text());
  }
  return TreeCopy().copy(src, dst);
}

Status move_path(const std::string& src, const std::string& dst) {
  if (auto moved = pf::rename_path(src, dst); !moved) {
    return fail("cannot rename: {}", moved.error().text());
  }
  return ok();
}

std::string current_dir() {
  if (auto home = pf::profile_dir()) return lossy_utf8(pf::utf8_path(*home));
  if (auto cwd = pf::current_dir()) return lossy_utf8(*cwd);
  return "/";
}

}  // namespace brenk::files
