/*
 * Wraps the platform's file calls for transfers and turns their errors into result text. Both ways
 * of opening go through open_regular, so a LocalFile from them holds a regular file; reads and
 * writes then take explicit offsets. The free functions at the end work on paths and need no open
 * file.
 */
#include "client/local_file.h"

#include <utility>

namespace brenk::client {
namespace {

namespace fs = std::filesystem;
namespace pf = platform;

// The file opened with `options`, when it is a regular file.
Result<pf::File> open_regular(const fs::path& path, const pf::OpenOptions& options) {
  auto file = pf::File::open(pf::utf8_path(path), options);
  if (!file) return fail("{}: {}", path.string(), file.error().text());
  // The check asks the opened file, not the path, so it still holds if the path is replaced after
  // the open.
  auto meta = file->stat();
  if (!meta) return fail("{}: {}", path.string(), meta.error().text());
  if (meta->kind != pf::FileKind::Regular) return fail("{}: not a regular file", path.string());
  return std::move(*file);
}

}  // namespace

Result<LocalFile> LocalFile::open_read(const fs::path& path) {
  auto file = open_regular(path, pf::OpenOptions::read());
  if (!file) return fail(std::move(file.error()));
  return LocalFile(std::move(*file));
}

Result<LocalFile> LocalFile::open_part(const fs::path& path, bool keep) {
  pf::OpenOptions o;
  o.access = pf::OpenOptions::Access::Write;
  o.create = true;
  // With keep, the bytes already there stay in place and a resumed transfer can write after them.
  o.truncate = !keep;
  o.no_follow = true;
  auto file = open_regular(path, o);
  if (!file) return fail(std::move(file.error()));
  return LocalFile(std::move(*file));
}

// A LocalFile does not store its path, so errors from here and the methods below carry only the
// system's text.
Result<uint64_t> LocalFile::size() const {
  auto meta = file_.stat();
  if (!meta) return fail(meta.error().text());
  return meta->size;
}

Result<size_t> LocalFile::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  size_t got = 0;
  // One read may return less than was asked for, so the loop goes on until the buffer is full or a
  // read gives 0, the end of the file. With 60 bytes left and a buffer of 100, the result is 60.
  while (got < buf.size()) {
    auto n = file_.read_some_at(offset + got, buf.subspan(got));
    if (!n) return fail(n.error().text());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status LocalFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  if (auto st = file_.write_all_at(offset, bytes); !st) return fail(st.error().text());
  return ok();
}

Status LocalFile::sync() const {
  if (auto st = file_.sync(); !st) return fail(st.error().text());
  return ok();
}

Status LocalFile::truncate(uint64_t length) const {
  if (auto st = file_.truncate(length); !st) return fail(st.error().text());
  return ok();
}

Result<std::optional<uint64_t>> regular_file_size(const fs::path& path) {
  auto meta = pf::stat_path(pf::utf8_path(path), pf::Follow::NoLinks);
  if (!meta) {
    // Nothing at the path is a successful answer with an empty optional; other failures, such as a
    // denied lookup, stay errors.
    if (meta.error().not_found()) return std::optional<uint64_t>();
    return fail("{}: {}", path.string(), meta.error().text());
  }
  if (meta->kind != pf::FileKind::Regular) return fail("{}: not a regular file", path.string());
  return std::optional<uint64_t>(meta->size);
}

bool is_directory(const fs::path& path) {
  // Links are followed here, unlike in regular_file_size, so a link to a directory counts as one.
  // A failed lookup gives false.
  auto meta = pf::stat_path(pf::utf8_path(path), pf::Follow::Links);
  return meta && meta->kind == pf::FileKind::Directory;
}

Status rename_file(const fs::path& from, const fs::path& to) {
  if (auto moved = pf::rename_path(pf::utf8_path(from), pf::utf8_path(to)); !moved) {
    return fail("rename {} to {}: {}", from.string(), to.string(), moved.error().text());
  }
  return ok();
}

}  // namespace brenk::client
