// Files and directories on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "platform/file.h"
#include "platform/posix/unique_fd.h"
#include "util/log.h"

namespace brenk::platform {

// A directory stream that owns its descriptor. Not in the unnamed namespace:
// DirReader::Impl, a class the header names, holds one.
struct DirCloser {
  // Closes the descriptor under the stream as well, so nobody may close that descriptor
  // separately. unique_ptr skips the call for a null pointer.
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

namespace {

// Reads errno as it stands, so it has to come straight after the failing call, before anything
// else can overwrite the code.
tl::unexpected<OsError> last_error() { return os_fail(OsError::last()); }

// Link comes out only for a mode obtained without following links; a stat that follows them
// reports the target's type.
FileKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return FileKind::Link;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISREG(mode)) return FileKind::Regular;
  return FileKind::Other;
}

FileStat stat_of(const struct stat& st) {
  FileStat m;
  m.kind = kind_of(st.st_mode);
  // st_size is signed; a negative value would turn into a huge number in the cast, so it becomes
  // 0.
  m.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  // Widened to 64 bits before the multiplication. Times before 1970 work too: tv_sec -1 with
  // tv_nsec 500000000 gives -500000000.
  m.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  m.mine = st.st_uid == ::geteuid();
  // Device and inode together identify a file, since inode numbers repeat across file systems.
  m.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return m;
}

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

// Positions the system cannot represent (2^63 and more) are refused the
// way a seek to them is.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);

// Opens `path` relative to `at`; O_DIRECTORY makes anything but a directory fail. On success the
// returned stream owns the descriptor.
OsResult<DirPtr> open_dir_at(int at, const char* path, int extra_flags) {
  // O_NONBLOCK: a special file at the path must never stall the caller.
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return last_error();
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    // fdopendir takes the descriptor over only when it succeeds, so here it must be closed by
    // hand. The error is saved first because close may change errno.
    const OsError err = OsError::last();
    close(fd);
    return os_fail(err);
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
  // Borrowed from the stream: valid while `dir` is open and not to be closed here.
  int at = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each pass because the calls below may leave a value in it.
    errno = 0;
    dirent* ent = readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) return last_error();
      return {};
    }
    // Following ".." would lead the removal out of the directory being emptied.
    if (is_dot_or_dotdot(ent->d_name)) continue;
    bool is_dir = ent->d_type == DT_DIR;
    // Some file systems do not fill in d_type, so the entry itself is asked, again without
    // following a link.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(at, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      auto sub = open_dir_at(at, ent->d_name, O_NOFOLLOW);
      if (!sub) return os_fail(sub.error());
      // Each level of nesting keeps one more descriptor open during the recursion. The first
      // failure ends the whole removal, and what was deleted before it stays deleted.
      if (auto st = remove_contents(sub->get()); !st) return st;
      // The stream on the subdirectory is finished with, so its descriptor is released before the
      // now empty directory is removed.
      sub->reset();
      if (unlinkat(at, ent->d_name, AT_REMOVEDIR) != 0) return last_error();
    } else if (unlinkat(at, ent->d_name, 0) != 0) {
      return last_error();
    }
  }
}

}  // namespace

// Paths are bytes here, and the program's paths are UTF-8 bytes already.
std::string utf8_path(const std::filesystem::path& path) { return path.native(); }
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

OsResult<FileStat> stat_path(const std::string& path, Follow follow) {
  struct stat st;
  // For a link whose target is gone, Follow::Links fails with ENOENT while the other choice
  // describes the link itself.
  const int rc = follow == Follow::Links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return last_error();
  return stat_of(st);
}

// ---- File

OsResult<File> File::open(const std::string& path, const OpenOptions& o) {
  // O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY keeps a terminal opened
  // by path from becoming the controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (o.access) {
    case OpenOptions::Access::Read:
      flags |= O_RDONLY;
      break;
    case OpenOptions::Access::Write:
      flags |= O_WRONLY;
      break;
    case OpenOptions::Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (o.create) flags |= O_CREAT;
  // O_EXCL has no defined meaning for regular files without O_CREAT, so `exclusive` is ignored
  // unless `create` is set.
  if (o.create && o.exclusive) flags |= O_EXCL;
  if (o.truncate) flags |= O_TRUNC;
  // Applies to the last component of the path; links in the directories leading to it are still
  // followed.
  if (o.no_follow) flags |= O_NOFOLLOW;
  // Lets a FIFO be opened for reading without waiting for a writer.
  if (o.no_wait) flags |= O_NONBLOCK;
  // The mode counts only when the file is created, and the umask is taken off it: 0666 under umask
  // 022 gives 0644. An existing file keeps its mode.
  const int fd = ::open(path.c_str(), flags, o.private_mode ? 0600 : 0666);
  if (fd < 0) return last_error();
  return File(fd);
}

// The source is left with kNone, so exactly one object closes the descriptor.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (handle_ != kNone) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::close(fd_of(handle_));
}

// Makes one successful read, which may return fewer bytes than asked. For a non-empty buffer, 0
// means the end of the file. A read interrupted by a signal is repeated.
OsResult<size_t> File::read_some(std::span<uint8_t> buf) const {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// pread takes its position as an argument and leaves the file's own position alone, so it does not
// disturb read_some or write_all.
OsResult<size_t> File::read_some_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset > kMaxPosition) return os_fail(OsCondition::Invalid);
  for (;;) {
    const ssize_t n = ::pread(fd_of(handle_), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Repeats write until all is accepted: if 4 of 10 bytes go through, the next pass offers the
// remaining 6 from offset 4. On an error the bytes already accepted stay in the file.
OsStatus File::write_all(std::span<const uint8_t> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_of(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return os_fail(OsCondition::Io);  // a write that accepts nothing would spin forever
    done += static_cast<size_t>(n);
  }
  return {};
}

OsStatus File::write_all_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    // Tested on each pass, before the cast to the signed off_t. An empty span never gets here and
    // succeeds at whatever offset.
    if (offset + done > kMaxPosition) return os_fail(OsCondition::TooLarge);
    const ssize_t n = ::pwrite(fd_of(handle_), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return os_fail(OsCondition::Io);
    done += static_cast<size_t>(n);
  }
  return {};
}

OsResult<FileStat> File::stat() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return last_error();
  return stat_of(st);
}

OsStatus File::sync() const {
  if (::fsync(fd_of(handle_)) != 0) return last_error();
  return {};
}

// Also lengthens: a file shorter than `length` is extended with zero bytes.
OsStatus File::truncate(uint64_t length) const {
  if (length > kMaxPosition) return os_fail(OsCondition::TooLarge);
  if (::ftruncate(fd_of(handle_), static_cast<off_t>(length)) != 0) return last_error();
  return {};
}

// Works on the open descriptor, so a rename of the path meanwhile does not matter.
OsStatus File::restrict_to_owner() const {
  if (::fchmod(fd_of(handle_), 0600) != 0) return last_error();
  return {};
}

// Waits until the lock is free, resuming after signals. The lock is advisory, binding only those
// who also call flock, and goes away when the open file is closed.
OsStatus File::lock_exclusive() const {
  while (::flock(fd_of(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// Reports the error that the destructor would drop. A second call succeeds without doing anything.
OsStatus File::close() {
  if (handle_ == kNone) return {};
  // The handle is cleared before the result is known, so the destructor cannot close the number
  // again after a failure, when it may already belong to another file.
  if (::close(fd_of(std::exchange(handle_, kNone))) != 0) return last_error();
  return {};
}

// ---- Whole files

OsStatus rename_durably(const std::string& from, const std::string& to) {
  // Replaces an existing `to` in one step: others see either the old file or the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // The rename itself survives a crash only once the directory is on the
  // device. The new content is in place whatever happens here, so a failure
  // is not the caller's failure.
  std::string dir = std::filesystem::path(to).parent_path().string();
  // A bare name such as "state.json" has an empty parent path, which open would refuse.
  if (dir.empty()) dir = ".";
  if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.ok()) {
    (void)::fsync(d.get());
  }
  return {};
}

// ---- Directories

OsStatus make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

// Builds the path one component at a time, making what is missing with mode 0700. Directories that
// already exist keep their mode and owner.
OsStatus create_private_dirs(const std::string& dir) {
  std::filesystem::path built;
  const std::filesystem::path whole(dir);
  for (const std::filesystem::path& part : whole) {
    built /= part;
    // For "/a/b" the parts are "/", "a" and "b", and the root needs no mkdir. A trailing slash
    // yields an empty part.
    if (part.empty() || part == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    // EEXIST says only that the name is taken. The stat below follows links, so a link to a
    // directory is accepted and a plain file is not.
    if (errno != EEXIST) return last_error();
    struct stat st {};
    if (::stat(built.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return os_fail(OsCondition::NotDirectory);
  }
  return {};
}

// Accepts a directory of this user that is closed to group and others, removing their access where
// needed. A path that does not exist passes too.
Status check_private_dir(const std::string& dir, std::string_view what) {
  struct stat st {};
  // lstat, so that a link at the path is seen as a link and refused below.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok();  // created 0700 by whoever needs it first
    return fail("{}: {}", dir, last_os_error());
  }
  if (S_ISLNK(st.st_mode)) {
    return fail("{}: {} is a symbolic link; it must be a directory of this user", dir, what);
  }
  if (!S_ISDIR(st.st_mode)) return fail("{}: {}", dir, os_error_text(ENOTDIR));
  const uid_t self = ::geteuid();
  if (st.st_uid != self) {
    return fail("{}: {} owned by uid {}, not by this user (uid {})", dir, what, st.st_uid, self);
  }
  // The mask picks the bits of group and others: 0700 gives 0 and passes, 0750 gives 050 and goes
  // on to be tightened.
  if ((st.st_mode & 077) == 0) return ok();
  // Tightened through a descriptor of the very directory that was checked,
  // so a swap of the path in between cannot redirect the change.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0) {
    return fail("{}: {}", dir, last_os_error());
  }
  // Same device and inode means the opened directory is the one lstat described; the owner is
  // compared again because it can change in between.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_uid != self) {
    return fail("{}: {} changed while it was checked", dir, what);
  }
  if (::fchmod(fd.get(), 0700) != 0) {
    return fail("{}: cannot restrict to mode 0700: {}", dir, last_os_error());
  }
  log::main().debug("tightened {} from mode {:o} to 0700", dir, st.st_mode & 07777);
  return ok();
}

struct DirReader::Impl {
  DirPtr dir;
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Impl to destroy it.
DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

OsResult<DirReader> DirReader::open(const std::string& path) {
  // No O_NOFOLLOW here: a path that is a link to a directory lists its target.
  auto dir = open_dir_at(AT_FDCWD, path.c_str(), 0);
  if (!dir) return os_fail(dir.error());
  auto impl = std::make_unique<Impl>();
  impl->dir = std::move(*dir);
  return DirReader(std::move(impl));
}

// Three outcomes: an item, an error inside the optional, or nullopt at the end of the directory.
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
      case DT_UNKNOWN:
        // The file system gave no type, so `kind` stays as DirItem initializes it.
        break;
      case DT_DIR:
        item.kind = FileKind::Directory;
        break;
      case DT_LNK:
        item.kind = FileKind::Link;
        break;
      case DT_REG:
        item.kind = FileKind::Regular;
        break;
      default:
        item.kind = FileKind::Other;
        break;
    }
    return OsResult<DirItem>(std::move(item));
  }
}

FileId DirReader::id() const {
  struct stat st;
  // A failure is not reported; the caller gets a value-initialized FileId.
  if (fstat(dirfd(impl_->dir.get()), &st) != 0) return {};
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

OsStatus remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

// Removes one entry, a directory with its contents. The failure names the step: Inspect when
// nothing has been touched yet, Delete once removal was attempted, when part of a tree may be
// gone.
Expected<void, RemoveFailure> remove_entry(const std::string& dir, const std::string& name,
                                               bool spelt_as_dir) {
  auto failed = [](RemoveStep step, OsError e) {
    return tl::unexpected<RemoveFailure>(RemoveFailure{step, e});
  };
  // Everything below is relative to the directory that holds the entry, so
  // the entry is looked at and removed as the one name, never re-resolved.
  UniqueFd parent;
  int at = AT_FDCWD;
  if (!dir.empty()) {
    // O_PATH gives a descriptor that serves as a base for the *at calls without needing read
    // permission on the directory.
    parent = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) return failed(RemoveStep::Inspect, OsError::last());
    at = parent.get();
  }
  struct stat st;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(RemoveStep::Inspect, OsError::last());
  }
  // A plain file spelt as a directory is refused, while a link passes and is then unlinked itself,
  // its target untouched.
  if (spelt_as_dir && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return failed(RemoveStep::Inspect, OsError(ENOTDIR));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(at, name.c_str(), 0) != 0) return failed(RemoveStep::Delete, OsError::last());
    return {};
  }
  {
    // The inner scope closes the stream before the directory is removed. O_NOFOLLOW makes the open
    // fail if a link has replaced the directory since the check.
    auto sub = open_dir_at(at, name.c_str(), O_NOFOLLOW);
    if (!sub) return failed(RemoveStep::Delete, sub.error());
    if (auto emptied = remove_contents(sub->get()); !emptied) {
      return failed(RemoveStep::Delete, emptied.error());
    }
  }
  // Succeeds only on an empty directory, so an entry added since the emptying makes it fail.
  if (unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) {
    return failed(RemoveStep::Delete, OsError::last());
  }
  return {};
}

// Unlike rename_durably, does not sync the directory, so the new name may not survive a crash.
OsStatus rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

OsResult<std::string> current_dir() {
  // The error_code overload reports failure, such as a deleted working directory, without
  // throwing.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return os_fail(OsError(ec.value()));
  return utf8_path(cwd);
}

}  // namespace brenk::platform
