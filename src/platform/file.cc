// The whole-file helpers that need nothing of the system beyond file.h.
#include <algorithm>

#include "platform/file.h"
#include "platform/secure_wipe.h"

namespace brenk::platform {

Expected<std::string, ReadFailure> read_whole_file(const std::string& path,
                                                       size_t max_bytes) {
  OpenOptions o;
  o.no_wait = true;
  auto file = File::open(path, o);
  if (!file) return tl::unexpected(ReadFailure{file.error()});
  std::string out;
  uint8_t buf[16384];
  // One byte past the cap tells a full file from one that is too large.
  const size_t limit = max_bytes + 1;
  while (out.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - out.size());
    auto n = file->read_some(std::span<uint8_t>(buf, want));
    if (!n) return tl::unexpected(ReadFailure{n.error()});
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  // What was read may be secret (a key file) and is not handed out: wipe it.
  secure_wipe(out.data(), out.size());
  secure_wipe(buf, sizeof buf);
  return tl::unexpected(ReadFailure{std::nullopt});
}

Expected<void, ReplaceFailure> replace_file(const std::string& dest, const std::string& temp,
                                                std::span<const uint8_t> bytes) {
  auto failed = [](ReplaceStep step, OsError e) {
    return tl::unexpected<ReplaceFailure>(ReplaceFailure{step, e});
  };
  OpenOptions o;
  o.access = OpenOptions::Access::Write;
  o.create = true;
  o.truncate = true;
  // A symbolic link planted at the temporary name must not redirect a
  // secret into another file.
  o.no_follow = true;
  o.private_mode = true;
  auto file = File::open(temp, o);
  if (!file) return failed(ReplaceStep::Write, file.error());
  if (auto st = file->restrict_to_owner(); !st) return failed(ReplaceStep::Write, st.error());
  if (auto st = file->write_all(bytes); !st) return failed(ReplaceStep::Write, st.error());
  if (auto st = file->sync(); !st) return failed(ReplaceStep::Sync, st.error());
  // close() after the flush cannot lose data any more; its result is not news.
  (void)file->close();
  if (auto st = rename_durably(temp, dest); !st) return failed(ReplaceStep::Rename, st.error());
  return {};
}

OsStatus write_private_file(const std::string& path, std::span<const uint8_t> data) {
  OpenOptions o;
  o.access = OpenOptions::Access::Write;
  o.create = true;
  // exclusive with no_follow: whatever sits at the name (a link planted in a
  // shared directory included) is never opened.
  o.exclusive = true;
  o.no_follow = true;
  o.private_mode = true;
  OsResult<File> file = os_fail(OsCondition::Exists);
  for (int attempt = 0;; ++attempt) {
    file = File::open(path, o);
    if (file) break;
    if (!file.error().exists() || attempt == 1) return os_fail(file.error());
    auto meta = stat_path(path, Follow::NoLinks);
    if (!meta) {
      if (meta.error().not_found()) continue;
      return os_fail(meta.error());
    }
    // Someone else's entry, or a directory, stays as it is and the write fails.
    if (!meta->mine || meta->kind == FileKind::Directory) return os_fail(OsCondition::Exists);
    if (auto removed = remove_file(path); !removed && !removed.error().not_found()) {
      return removed;
    }
  }
  if (auto st = file->write_all(data); !st) return st;
  return file->close();
}

}  // namespace brenk::platform
