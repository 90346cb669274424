#pragma once
// The file system as the file requests see it: the few operating-system calls
// that the path operations and transfers are built from. Failures carry the
// system's error code (errno on Linux); platform::os_error_text turns it into
// the reply text. Linux implementation in posix/fs_posix.cc.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "files/entry.h"

namespace brenk::files::fs {

// A value or the system error code that prevented it.
template <class T>
using OsResult = tl::expected<T, int>;
using OsStatus = OsResult<void>;

bool is_not_found(int code);
bool is_already_exists(int code);

enum class Follow { Links, NoLinks };

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct Meta {
  PathKind kind = PathKind::RegularFile;
  uint64_t size = 0;     // the object's length as the system reports it
  int64_t mtime_ns = 0;  // last modification, nanoseconds since the Unix epoch
  uint32_t owner = 0;    // owning user id
  FileId id;
};

// Metadata of `path`, following a final link or describing the link itself.
OsResult<Meta> read_meta(const std::string& path, Follow follow);

// One entry of a directory listing: its raw name (never "." or "..") and its
// type as the listing reports it, when it does.
struct DirItem {
  std::string name;
  std::optional<PathKind> kind;
};

// An open directory listing; closed when destroyed.
class DirReader {
 public:
  static OsResult<DirReader> open(const std::string& path);

  DirReader(DirReader&&) noexcept;
  DirReader& operator=(DirReader&&) noexcept;
  ~DirReader();

  // The next entry; nullopt at the end; an error code for an entry the
  // system failed to deliver (a later call may go on or fail again).
  std::optional<OsResult<DirItem>> next();

  // Identity of the directory being listed.
  FileId id() const;

 private:
  struct Impl;
  explicit DirReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Creates one directory (mode 0777 less the umask).
OsStatus make_dir(const std::string& path);

// Removes one non-directory entry; a link is removed itself, never its target.
OsStatus remove_file(const std::string& path);

// Which step of a removal failed: reading what the entry is, or removing it.
enum class RemoveStep { Inspect, Delete };
struct RemoveFailure {
  RemoveStep step = RemoveStep::Inspect;
  int code = 0;
};

// Removes the entry `name` of the directory `dir` ("" for the working
// directory; `dir` itself is reached as any path is, links included). The
// entry is never followed: a link (to a directory or not) is removed itself;
// a directory is emptied level by level without entering any link, an entry
// swapped for a link meanwhile included, then removed. Stops at the first
// failure, leaving what was not yet removed. `spelt_as_dir`: the path asked
// for a directory (a trailing separator or "."), so a plain file there is
// refused with "Not a directory" as the system would; a link still goes.
tl::expected<void, RemoveFailure> remove_entry(const std::string& dir, const std::string& name,
                                               bool spelt_as_dir);

// Renames `from` to `to`, replacing an existing destination where the system
// allows it.
OsStatus rename_path(const std::string& from, const std::string& to);

// The effective user this process acts as.
uint32_t current_user();

// This process's id.
uint32_t process_id();

// Creates `path` as a new file readable and writable by this user only
// (0600) and writes `data`. The last component is never followed as a link
// and never written when another user owns it; a stale entry of that name
// that this user owns (file or link) is removed and the file made afresh.
OsStatus write_private_file(const std::string& path, std::span<const uint8_t> data);

}  // namespace brenk::files::fs
