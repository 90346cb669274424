/*
 * Carries out the file system calls on POSIX and reports failures as errno values. Listing goes
 * through DirReader, which owns an open directory stream; removal works from an open parent
 * descriptor, one name at a time, so that links are unlinked and not followed. Both open
 * directories through the same helper and tell the end of a directory from a failure by errno.
 * Private files are created exclusively, after clearing away at most one leftover of the same
 * user.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/fs.h"
#include "platform/unique_fd.h"

namespace brenk::files::fs {
namespace {

PathKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return PathKind::Link;
  if (S_ISDIR(mode)) return PathKind::Directory;
  return PathKind::RegularFile;
}

// Must be called right after the failing call, before another one can overwrite errno.
tl::unexpected<int> last_error() { return tl::unexpected<int>(errno); }

// A directory stream that owns its descriptor.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

OsResult<DirPtr> open_dir_at(int at, const char* path, int extra_flags) {
  // O_NONBLOCK: a special file at the path must never stall the request.
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return last_error();
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    // On failure fdopendir leaves the descriptor with the caller, and close may change errno, so
    // the code is saved first. On success the stream owns the descriptor.
    int err = errno;
    close(fd);
    return tl::unexpected<int>(err);
  }
  return DirPtr(d);
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the directory open as `dir`, never following links: a link is
// unlinked itself and a subdirectory is opened with O_NOFOLLOW relative to
// its parent, so a directory swapped for a link meanwhile is not entered.
OsStatus remove_contents(DIR* dir) {
  int at = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each read.
    errno = 0;
    dirent* ent = readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) return last_error();
      return {};
    }
    if (is_dot_or_dotdot(ent->d_name)) continue;
    bool is_dir = ent->d_type == DT_DIR;
    // Some file systems do not report a type, so the entry itself is asked, without following a
    // link.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(at, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      auto sub = open_dir_at(at, ent->d_name, O_NOFOLLOW);
      if (!sub) return tl::unexpected<int>(sub.error());
      if (auto st = remove_contents(sub->get()); !st) return st;
      sub->reset();
      // Succeeds only on an empty directory: an entry added after the emptying makes the removal
      // fail.
      if (unlinkat(at, ent->d_name, AT_REMOVEDIR) != 0) return last_error();
    } else if (unlinkat(at, ent->d_name, 0) != 0) {
      return last_error();
    }
  }
}

}  // namespace

bool is_not_found(int code) { return code == ENOENT; }
bool is_already_exists(int code) { return code == EEXIST; }

OsResult<Meta> read_meta(const std::string& path, Follow follow) {
  struct stat st;
  // stat fails on a dangling link, while lstat describes the link itself.
  int rc = follow == Follow::Links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) return last_error();
  Meta m;
  m.kind = kind_of(st.st_mode);
  m.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  // Widened before multiplying so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  m.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  m.owner = st.st_uid;
  m.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return m;
}

struct DirReader::Impl {
  DirPtr dir;
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because destroying a unique_ptr needs the full type.
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

OsResult<DirReader> DirReader::open(const std::string& path) {
  auto dir = open_dir_at(AT_FDCWD, path.c_str(), 0);
  if (!dir) return tl::unexpected<int>(dir.error());
  auto impl = std::make_unique<Impl>();
  impl->dir = std::move(*dir);
  return DirReader(std::move(impl));
}

// nullopt means the end of the directory; a failed read is returned as an error inside the
// optional.
std::optional<OsResult<DirItem>> DirReader::next() {
  for (;;) {
    errno = 0;
    dirent* ent = readdir(impl_->dir.get());
    if (ent == nullptr) {
      if (errno != 0) return OsResult<DirItem>(last_error());
      return std::nullopt;
    }
    if (is_dot_or_dotdot(ent->d_name)) continue;
    DirItem item;
    item.name = ent->d_name;
    switch (ent->d_type) {
      // The kind stays unset, leaving it to the caller to look the entry up.
      case DT_UNKNOWN:
        break;
      case DT_DIR:
        item.kind = PathKind::Directory;
        break;
      case DT_LNK:
        item.kind = PathKind::Link;
        break;
      default:
        item.kind = PathKind::RegularFile;
        break;
    }
    return OsResult<DirItem>(std::move(item));
  }
}

// Asks the open descriptor, so the answer stays with the opened directory even if its path is
// renamed. A failure gives a default FileId.
FileId DirReader::id() const {
  struct stat st;
  if (fstat(dirfd(impl_->dir.get()), &st) != 0) return {};
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

OsStatus make_dir(const std::string& path) {
  // The process umask still takes bits away from 0777.
  if (mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

OsStatus remove_file(const std::string& path) {
  if (unlink(path.c_str()) != 0) return last_error();
  return {};
}

tl::expected<void, RemoveFailure> remove_entry(const std::string& dir, const std::string& name,
                                               bool spelt_as_dir) {
  auto failed = [](RemoveStep step, int code) {
    return tl::unexpected<RemoveFailure>(RemoveFailure{step, code});
  };
  // Everything below is relative to the directory that holds the entry, so
  // the entry is looked at and removed as the one name, never re-resolved.
  platform::UniqueFd parent;
  int at = AT_FDCWD;
  if (!dir.empty()) {
    // O_PATH gives a descriptor to resolve names against without needing read permission on the
    // directory.
    parent = platform::UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) return failed(RemoveStep::Inspect, errno);
    at = parent.get();
  }
  struct stat st;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(RemoveStep::Inspect, errno);
  }
  // "file/" fails as not a directory, but a link passes: "link/" removes the link itself.
  if (spelt_as_dir && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return failed(RemoveStep::Inspect, ENOTDIR);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(at, name.c_str(), 0) != 0) return failed(RemoveStep::Delete, errno);
    return {};
  }
  {
    // The block closes this stream before the directory is removed. O_NOFOLLOW makes the open fail
    // if a link has taken the name since the check above.
    auto sub = open_dir_at(at, name.c_str(), O_NOFOLLOW);
    if (!sub) return failed(RemoveStep::Delete, sub.error());
    if (auto emptied = remove_contents(sub->get()); !emptied) {
      return failed(RemoveStep::Delete, emptied.error());
    }
  }
  if (unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) return failed(RemoveStep::Delete, errno);
  return {};
}

OsStatus rename_path(const std::string& from, const std::string& to) {
  // Replaces an existing file atomically; across file systems rename fails, and no copy is tried
  // instead.
  if (rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

uint32_t current_user() { return geteuid(); }

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

OsStatus write_private_file(const std::string& path, std::span<const uint8_t> data) {
  int fd = -1;
  // Two attempts at most: a leftover found by the first is removed, and a name taken again at the
  // second is reported as EEXIST.
  for (int attempt = 0;; ++attempt) {
    // O_EXCL with O_NOFOLLOW: whatever sits at the name (a link planted in a
    // shared directory included) is never opened.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    int err = errno;
    if (err != EEXIST || attempt == 1) return tl::unexpected<int>(err);
    struct stat st;
    // lstat yields the owner of a link, not of its target.
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return last_error();
    }
    // Someone else's entry, or a directory, stays as it is and the paste fails.
    if (st.st_uid != geteuid() || S_ISDIR(st.st_mode)) return tl::unexpected<int>(EEXIST);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  }
  size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked: if 100 of 300 go out, the next round starts at offset
    // 100.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, so EIO stands in; the code is saved before close can change
      // it.
      int err = n == 0 ? EIO : errno;
      ::close(fd);
      return tl::unexpected<int>(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace brenk::files::fs
