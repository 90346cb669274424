#pragma once
// Files and directories as the rest of the program uses them: paths are
// UTF-8 text, failures are OsError values, and nothing here names a type of
// the operating system. Linux implementation in posix/file_posix.cc; the
// parts built only from these calls are in file.cc.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "util/result.h"

namespace brenk::platform {

// A std::filesystem::path as the UTF-8 text every function here takes, and
// back. The system's own form of a path (wide characters on some systems)
// never leaves this folder.
std::string utf8_path(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

enum class FileKind { Regular, Directory, Link, Other };

// Identifies one file system object while it exists (device and file number).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileStat {
  FileKind kind = FileKind::Regular;
  uint64_t size = 0;     // the object's length as the system reports it
  int64_t mtime_ns = 0;  // last modification, nanoseconds since the Unix epoch
  bool mine = false;     // owned by the user this process acts as
  FileId id;
};

enum class Follow { Links, NoLinks };

// Metadata of `path`, following a final link or describing the link itself.
OsResult<FileStat> stat_path(const std::string& path, Follow follow);

// How File::open treats the path. Descriptors are never inherited by
// programs this process starts, and opening a terminal never makes it the
// controlling one.
struct OpenOptions {
  enum class Access { Read, Write, ReadWrite };
  Access access = Access::Read;
  bool create = false;     // create the file when missing
  bool exclusive = false;  // with create: fail (exists()) when anything has the name
  bool truncate = false;   // empty an existing file
  bool no_follow = false;  // refuse a symbolic link as the last component
  bool no_wait = false;    // never block on a FIFO or device at the path
  bool private_mode = false;  // created readable and writable by this user only,
                              // instead of by everyone the umask allows

  static OpenOptions read() { return {}; }
};

// One open file; closed when destroyed.
class File {
 public:
  static OsResult<File> open(const std::string& path, const OpenOptions& options);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return handle_ != kNone; }

  // One read from the current position: the bytes placed in `buf`, 0 at
  // the end. An interrupted read is retried.
  OsResult<size_t> read_some(std::span<uint8_t> buf) const;
  // One read at `offset`, leaving the current position alone.
  OsResult<size_t> read_some_at(uint64_t offset, std::span<uint8_t> buf) const;
  // Writes every byte at the current position, or at `offset`. A position
  // past what the system represents fails with TooLarge; a write that
  // accepts nothing with Io.
  OsStatus write_all(std::span<const uint8_t> bytes) const;
  OsStatus write_all_at(uint64_t offset, std::span<const uint8_t> bytes) const;

  OsResult<FileStat> stat() const;
  // Forces the data to the storage device.
  OsStatus sync() const;
  // Shortens (or lengthens) the file to `length` bytes.
  OsStatus truncate(uint64_t length) const;
  // Readable and writable by this user only (a file left by an older
  // version may carry wider permissions).
  OsStatus restrict_to_owner() const;
  // Waits for an exclusive advisory lock on the whole file, held until the
  // file is closed. It keeps out other holders of the lock only.
  OsStatus lock_exclusive() const;
  // Closes now and reports the close's own failure (a delayed write error).
  OsStatus close();

 private:
  static constexpr intptr_t kNone = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;  // the system's handle, owned
};

// ---- Whole files

// Why a whole file could not be read: the system's error, or (without one)
// the file held more than the cap.
struct ReadFailure {
  std::optional<OsError> error;  // nullopt: larger than the cap
  bool not_found() const { return error && error->not_found(); }
  bool too_large() const { return !error; }
};

// Every byte of `path`, which must hold at most `max_bytes`: at most
// max_bytes + 1 bytes are ever read (a size reported by the file system is
// not trusted; /dev/zero reports 0). The file is opened without blocking, so
// a FIFO planted in its place reads as empty instead of hanging. What was
// read of a file that is too large is wiped before it is dropped (it may be
// a key).
Expected<std::string, ReadFailure> read_whole_file(const std::string& path, size_t max_bytes);

// The step of replace_file that failed, for the caller's message.
enum class ReplaceStep { Write, Sync, Rename };
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Write;
  OsError error;
};

// Replaces `dest` with exactly `bytes` so that a reader sees the old or the
// new content, never a part: writes `temp` (created readable by this user
// only, emptied, never through a symbolic link), forces it to the device,
// renames it over `dest` and forces the directory entry too. `dest` is only
// ever changed by the rename; a failure may leave `temp` behind. Callers keep
// two writers of one `temp` apart.
Expected<void, ReplaceFailure> replace_file(const std::string& dest, const std::string& temp,
                                                std::span<const uint8_t> bytes);

// Creates `path` as a new file readable and writable by this user only and
// writes `data`. The last component is never followed as a link and never
// written when another user owns it; a stale entry of that name that this
// user owns (file or link) is removed and the file made afresh.
OsStatus write_private_file(const std::string& path, std::span<const uint8_t> data);

// ---- Directories

// Creates one directory (everyone's access less the umask).
OsStatus make_dir(const std::string& path);

// Creates `dir` and every missing ancestor, each usable by this user only
// (they may hold secrets and a socket). Existing directories are left as
// they are; a component that is not a directory fails with NotDirectory.
OsStatus create_private_dirs(const std::string& dir);

// Checks the directory `dir` the way ssh checks ~/.ssh: when it exists it
// must be a directory (not a symbolic link, wherever that points) owned by
// this user; one that others may use is tightened to this user only, through
// the very directory that was checked. A missing directory passes. Errors,
// with `what` naming the directory's role ("state directory"): "{dir}: {what}
// is a symbolic link; it must be a directory of this user", "{dir}: {what}
// owned by uid {n}, not by this user (uid {m})", "{dir}: {what} changed while
// it was checked", "{dir}: cannot restrict to mode 0700: {os error}" or
// "{dir}: {os error}".
Status check_private_dir(const std::string& dir, std::string_view what);

// One entry of a directory listing: its raw name (never "." or "..") and its
// kind as the listing reports it, when it does.
struct DirItem {
  std::string name;
  std::optional<FileKind> kind;
};

// An open directory listing; closed when destroyed.
class DirReader {
 public:
  // Never blocks on a special file at the path.
  static OsResult<DirReader> open(const std::string& path);

  DirReader(DirReader&&) noexcept;
  DirReader& operator=(DirReader&&) noexcept;
  ~DirReader();

  // The next entry; nullopt at the end; an error for an entry the system
  // failed to deliver (a later call may go on or fail again).
  std::optional<OsResult<DirItem>> next();

  // Identity of the directory being listed.
  FileId id() const;

 private:
  struct Impl;
  explicit DirReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Removes one non-directory entry; a link is removed itself, never its target.
OsStatus remove_file(const std::string& path);

// Which step of a removal failed: reading what the entry is, or removing it.
enum class RemoveStep { Inspect, Delete };
struct RemoveFailure {
  RemoveStep step = RemoveStep::Inspect;
  OsError error;
};

// Removes the entry `name` of the directory `dir` ("" for the working
// directory; `dir` itself is reached as any path is, links included). The
// entry is never followed: a link (to a directory or not) is removed itself;
// a directory is emptied level by level without entering any link, an entry
// swapped for a link meanwhile included, then removed. Stops at the first
// failure, leaving what was not yet removed. `spelt_as_dir`: the path asked
// for a directory (a trailing separator or "."), so a plain file there is
// refused with NotDirectory as the system would; a link still goes.
Expected<void, RemoveFailure> remove_entry(const std::string& dir, const std::string& name,
                                               bool spelt_as_dir);

// Renames `from` to `to`, replacing an existing destination where the system
// allows it.
OsStatus rename_path(const std::string& from, const std::string& to);

// rename_path, with the new name forced to the storage device before it
// returns (the directory entry is flushed on POSIX; the rename is written
// through on Windows). A failure to force it after the rename itself
// succeeded is not reported: the new content is in place either way.
OsStatus rename_durably(const std::string& from, const std::string& to);

// The working directory, as UTF-8 text.
OsResult<std::string> current_dir();

}  // namespace brenk::platform
