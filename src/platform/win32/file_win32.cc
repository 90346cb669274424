// Files and directories on Windows. Paths arrive as UTF-8 and are handed to
// the wide-character API; both separators and drive letters are the
// system's own business. A link is a reparse point whose tag has the
// name-surrogate bit (symbolic links and junctions); other reparse points
// (placeholders of cloud files, deduplicated files) are what they hold.
#include <aclapi.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace brenk::platform {
namespace {

tl::unexpected<OsError> last_error() { return os_fail(OsError::last()); }

HANDLE h_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Positions of 2^63 and more are negative file positions for the system.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);

// One ReadFile or WriteFile moves at most this much (its count is a DWORD).
constexpr size_t kMaxPiece = size_t{1} << 30;

// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kEpochDelta100ns = 116444736000000000LL;

using win32::Handle;

// The SID of the user this process acts as, read once.
const std::vector<BYTE>& own_sid() {
  static const std::vector<BYTE> sid = [] {
    std::vector<BYTE> out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
      const BYTE* p = static_cast<const BYTE*>(user);
      out.assign(p, p + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return out;
  }();
  return sid;
}

// Whether the object open as `h` is owned by this user. Needs READ_CONTROL
// on the handle; without it the answer is no.
bool owned_by_me(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const std::vector<BYTE>& me = own_sid();
  const bool mine =
      owner != nullptr && !me.empty() && ::EqualSid(owner, const_cast<BYTE*>(me.data()));
  ::LocalFree(sd);
  return mine;
}

bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

FileKind kind_of(DWORD attributes, DWORD tag) {
  if (is_link_tag(attributes, tag)) return FileKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  return FileKind::Regular;
}

int64_t unix_ns(const FILETIME& ft) {
  const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kEpochDelta100ns) * 100;
}

OsResult<FileStat> stat_handle(HANDLE h) {
  FileStat m;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    // A console, a pipe or a device: nothing of a file to describe.
    m.kind = FileKind::Other;
    return m;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  DWORD tag = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO t{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t)) tag = t.ReparseTag;
  }
  m.kind = kind_of(info.dwFileAttributes, tag);
  m.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.mtime_ns = unix_ns(info.ftLastWriteTime);
  m.mine = owned_by_me(h);
  m.id = FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return m;
}

// Opens `path` to read its metadata only: any object, a directory included,
// the link itself when `follow` is NoLinks.
Handle open_meta(const std::wstring& path, Follow follow) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::NoLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Reading the owner may be refused where the attributes are not.
    h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                      nullptr);
  }
  return Handle(h);
}

// The metadata a directory listing holds about `path`, for objects that
// cannot be opened at all (a page file in use).
OsResult<FileStat> stat_by_listing(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return last_error();
  ::FindClose(find);
  FileStat m;
  m.kind = kind_of(data.dwFileAttributes, data.dwReserved0);
  m.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  m.mtime_ns = unix_ns(data.ftLastWriteTime);
  return m;
}

OsResult<FileStat> stat_wide(const std::wstring& path, Follow follow) {
  Handle h = open_meta(path, follow);
  if (!h.ok()) {
    const OsError err = OsError::last();
    // Wildcards would make the listing describe some other entry.
    if (err.code() == ERROR_SHARING_VIOLATION && path.find_first_of(L"*?") == std::wstring::npos) {
      if (auto listed = stat_by_listing(path)) return listed;
    }
    return os_fail(err);
  }
  return stat_handle(h.get());
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// `dir` and `name` as one path: no separator after "" or a drive ("C:"),
// whose own working directory the name is then relative to.
std::wstring join_wide(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  if (is_separator(dir.back()) || dir.back() == L':') return dir + name;
  return dir + L'\\' + name;
}

// Runs the removal `remove` on `path`; when the system refuses it because
// the entry is marked read-only, clears that mark and tries once more.
template <class Remove>
BOOL remove_even_read_only(const std::wstring& path, Remove remove) {
  if (remove(path.c_str())) return TRUE;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return FALSE;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return FALSE;
  return remove(path.c_str());
}

BOOL delete_file(const std::wstring& path) {
  return remove_even_read_only(path, [](const wchar_t* p) { return ::DeleteFileW(p); });
}

BOOL remove_dir(const std::wstring& path) {
  return remove_even_read_only(path, [](const wchar_t* p) { return ::RemoveDirectoryW(p); });
}

}  // namespace

// Outside the anonymous namespace: DirReader::Impl holds one.
namespace win32 {

// An enumeration of one directory's entries, "." and ".." left out.
class Finder {
 public:
  static OsResult<Finder> open(const std::wstring& dir) {
    // "" would list the current drive's root; the system says "path not
    // found" for an empty path everywhere else.
    if (dir.empty()) return os_fail(OsError(ERROR_PATH_NOT_FOUND));
    std::wstring pattern = dir;
    if (!is_separator(pattern.back()) && pattern.back() != L':') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    Finder f;
    f.h_ = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &f.data_, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (f.h_ == INVALID_HANDLE_VALUE) {
      // An existing directory without a single entry (a drive's empty root).
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
        f.done_ = true;
        return f;
      }
      return last_error();
    }
    f.pending_ = true;
    return f;
  }

  Finder(Finder&& o) noexcept
      : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)),
        data_(o.data_),
        pending_(o.pending_),
        done_(o.done_) {}
  Finder& operator=(Finder&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
      data_ = o.data_;
      pending_ = o.pending_;
      done_ = o.done_;
    }
    return *this;
  }
  ~Finder() { close(); }

  // The next entry; nullopt at the end.
  std::optional<OsResult<const WIN32_FIND_DATAW*>> next() {
    for (;;) {
      if (done_) return std::nullopt;
      if (!pending_) {
        if (!::FindNextFileW(h_, &data_)) {
          if (::GetLastError() == ERROR_NO_MORE_FILES) {
            done_ = true;
            return std::nullopt;
          }
          return OsResult<const WIN32_FIND_DATAW*>(last_error());
        }
      }
      pending_ = false;
      const wchar_t* n = data_.cFileName;
      if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
      return OsResult<const WIN32_FIND_DATAW*>(&data_);
    }
  }

 private:
  Finder() = default;
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data_{};
  bool pending_ = false;  // data_ holds an entry not yet handed out
  bool done_ = false;
};

}  // namespace win32

namespace {

using win32::Finder;

// Empties the directory `path` and removes it, never following a link.
// The directory is held open without sharing deletion while it is emptied,
// so it cannot be renamed away and replaced by a link meanwhile; each
// subdirectory is checked through its own handle before it is entered.
// Links inside are removed themselves: a directory link (junction) with
// RemoveDirectoryW, which leaves its target alone.
OsStatus remove_tree(const std::wstring& path) {
  {
    Handle held(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.ok()) return last_error();
    auto meta = stat_handle(held.get());
    if (!meta) return os_fail(meta.error());
    if (meta->kind == FileKind::Directory) {
      auto finder = Finder::open(path);
      if (!finder) return os_fail(finder.error());
      for (;;) {
        auto item = finder->next();
        if (!item) break;
        if (!*item) return os_fail(item->error());
        const WIN32_FIND_DATAW& d = ***item;
        const std::wstring child = join_wide(path, d.cFileName);
        const bool dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (is_link_tag(d.dwFileAttributes, d.dwReserved0)) {
          if (!(dir ? remove_dir(child) : delete_file(child))) return last_error();
        } else if (dir) {
          if (auto st = remove_tree(child); !st) return st;
        } else if (!delete_file(child)) {
          return last_error();
        }
      }
    } else if (meta->kind != FileKind::Link) {
      return os_fail(OsCondition::NotDirectory);
    }
    // A link found here was a directory a moment ago: removing it below
    // removes the link alone.
  }
  if (!remove_dir(path)) return last_error();
  return {};
}

}  // namespace

std::string utf8_path(const std::filesystem::path& path) { return from_wide(path.native()); }
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(to_wide(text));
}

OsResult<FileStat> stat_path(const std::string& path, Follow follow) {
  return stat_wide(to_wide(path), follow);
}

// ---- File

OsResult<File> File::open(const std::string& path, const OpenOptions& o) {
  DWORD access = 0;
  switch (o.access) {
    case OpenOptions::Access::Read:
      access = GENERIC_READ;
      break;
    case OpenOptions::Access::Write:
      access = GENERIC_WRITE;
      break;
    case OpenOptions::Access::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  // Not CREATE_ALWAYS or TRUNCATE_EXISTING: both refuse an existing hidden
  // file. The file is emptied once it is open instead.
  const DWORD disposition = !o.create ? OPEN_EXISTING : o.exclusive ? CREATE_NEW : OPEN_ALWAYS;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (o.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Shared like a POSIX file: others may read, write, rename or delete it
  // while it is open. The handle is not inherited by started programs.
  // `no_wait` needs nothing: opening never waits here. `private_mode` needs
  // nothing either: a new file takes the access rules of its directory.
  Handle h(::CreateFileW(to_wide(path).c_str(), access, kShareAll, nullptr, disposition, flags,
                         nullptr));
  if (!h.ok()) return last_error();
  if (o.no_follow) {
    FILE_ATTRIBUTE_TAG_INFO t{};
    if (::GetFileType(h.get()) == FILE_TYPE_DISK &&
        ::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &t, sizeof t) &&
        is_link_tag(t.FileAttributes, t.ReparseTag)) {
      // The link itself was opened, not written through: refuse it.
      return os_fail(OsError(ERROR_CANT_RESOLVE_FILENAME));
    }
  }
  File file(reinterpret_cast<intptr_t>(h.release()));
  if (o.truncate) {
    if (auto st = file.truncate(0); !st) return os_fail(st.error());
  }
  return file;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::CloseHandle(h_of(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::CloseHandle(h_of(handle_));
}

namespace {

// The end of a pipe's data shows as a broken pipe; everywhere else the
// reads of this program see it as the end of the file.
bool is_end_of_data(DWORD err) { return err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE; }

// Restores a file position when a positioned transfer moved it.
class KeepPosition {
 public:
  explicit KeepPosition(HANDLE h) : h_(h) {
    LARGE_INTEGER zero{};
    saved_ok_ = ::SetFilePointerEx(h_, zero, &saved_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (saved_ok_) ::SetFilePointerEx(h_, saved_, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER saved_{};
  bool saved_ok_ = false;
};

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

}  // namespace

OsResult<size_t> File::read_some(std::span<uint8_t> buf) const {
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxPiece));
  if (!::ReadFile(h_of(handle_), buf.data(), want, &n, nullptr)) {
    const DWORD err = ::GetLastError();
    if (is_end_of_data(err)) return size_t{0};
    return os_fail(OsError(static_cast<int>(err)));
  }
  return static_cast<size_t>(n);
}

OsResult<size_t> File::read_some_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset > kMaxPosition) return os_fail(OsCondition::Invalid);
  KeepPosition keep(h_of(handle_));
  OVERLAPPED ov = at_offset(offset);
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxPiece));
  if (!::ReadFile(h_of(handle_), buf.data(), want, &n, &ov)) {
    const DWORD err = ::GetLastError();
    if (is_end_of_data(err)) return size_t{0};
    return os_fail(OsError(static_cast<int>(err)));
  }
  return static_cast<size_t>(n);
}

OsStatus File::write_all(std::span<const uint8_t> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
    if (!::WriteFile(h_of(handle_), bytes.data() + done, want, &n, nullptr)) return last_error();
    if (n == 0) return os_fail(OsCondition::Io);  // a write that accepts nothing would spin forever
    done += n;
  }
  return {};
}

OsStatus File::write_all_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  KeepPosition keep(h_of(handle_));
  size_t done = 0;
  while (done < bytes.size()) {
    if (offset > kMaxPosition || done > kMaxPosition - offset) {
      return os_fail(OsCondition::TooLarge);
    }
    OVERLAPPED ov = at_offset(offset + done);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
    if (!::WriteFile(h_of(handle_), bytes.data() + done, want, &n, &ov)) return last_error();
    if (n == 0) return os_fail(OsCondition::Io);
    done += n;
  }
  return {};
}

OsResult<FileStat> File::stat() const { return stat_handle(h_of(handle_)); }

OsStatus File::sync() const {
  if (!::FlushFileBuffers(h_of(handle_))) return last_error();
  return {};
}

OsStatus File::truncate(uint64_t length) const {
  if (length > kMaxPosition) return os_fail(OsCondition::TooLarge);
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(h_of(handle_), FileEndOfFileInfo, &eof, sizeof eof)) {
    return last_error();
  }
  return {};
}

OsStatus File::restrict_to_owner() const {
  // A file here takes the access rules of the directory it is in (the
  // profile's own are this user's, the system's and the administrators');
  // there are no mode bits to narrow.
  return {};
}

OsStatus File::lock_exclusive() const {
  // Waits (the handle is synchronous) until the whole file's range is this
  // handle's; closing the handle releases it.
  OVERLAPPED ov{};
  if (!::LockFileEx(h_of(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    return last_error();
  }
  return {};
}

OsStatus File::close() {
  if (handle_ == kNone) return {};
  if (!::CloseHandle(h_of(std::exchange(handle_, kNone)))) return last_error();
  return {};
}

// ---- Whole files

OsStatus rename_durably(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the rename itself is on the device.
  if (!::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

// ---- Directories

OsStatus make_dir(const std::string& path) {
  if (!::CreateDirectoryW(to_wide(path).c_str(), nullptr)) return last_error();
  return {};
}

OsStatus create_private_dirs(const std::string& dir) {
  // New directories take the access rules of the one they are made in: under
  // the profile, this user's own.
  const std::filesystem::path whole = path_from_utf8(dir);
  const std::filesystem::path root = whole.root_path();
  std::filesystem::path built;
  for (const std::filesystem::path& part : whole) {
    built /= part;
    if (part.empty() || built == root || built == whole.root_name()) continue;
    if (::CreateDirectoryW(built.c_str(), nullptr)) continue;
    const OsError err = OsError::last();
    auto meta = stat_wide(built.native(), Follow::Links);
    if (meta && meta->kind == FileKind::Directory) continue;
    if (meta) return os_fail(OsCondition::NotDirectory);
    return os_fail(err);
  }
  return {};
}

Status check_private_dir(const std::string& dir, std::string_view /*what*/) {
  // The profile directory's access rules keep other users out of everything
  // below it; the one thing to check is that the name is a directory.
  auto meta = stat_path(dir, Follow::Links);
  if (!meta) {
    if (meta.error().not_found()) return ok();
    return fail("{}: {}", dir, meta.error().text());
  }
  if (meta->kind != FileKind::Directory) {
    return fail("{}: {}", dir, OsError::of(OsCondition::NotDirectory).text());
  }
  return ok();
}

struct DirReader::Impl {
  Finder finder;
  FileId id;
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

OsResult<DirReader> DirReader::open(const std::string& path) {
  const std::wstring wide = to_wide(path);
  auto finder = Finder::open(wide);
  if (!finder) return os_fail(finder.error());
  FileId id;
  if (auto meta = stat_wide(wide, Follow::Links)) id = meta->id;
  auto impl = std::make_unique<Impl>(Impl{std::move(*finder), id});
  return DirReader(std::move(impl));
}

std::optional<OsResult<DirItem>> DirReader::next() {
  auto item = impl_->finder.next();
  if (!item) return std::nullopt;
  if (!*item) return OsResult<DirItem>(os_fail(item->error()));
  const WIN32_FIND_DATAW& d = ***item;
  DirItem out;
  out.name = from_wide(d.cFileName);
  out.kind = kind_of(d.dwFileAttributes, d.dwReserved0);
  return OsResult<DirItem>(std::move(out));
}

FileId DirReader::id() const { return impl_->id; }

OsStatus remove_file(const std::string& path) {
  if (!delete_file(to_wide(path))) return last_error();
  return {};
}

Expected<void, RemoveFailure> remove_entry(const std::string& dir, const std::string& name,
                                               bool spelt_as_dir) {
  auto failed = [](RemoveStep step, OsError e) {
    return tl::unexpected<RemoveFailure>(RemoveFailure{step, e});
  };
  const std::wstring path = join_wide(to_wide(dir), to_wide(name));
  auto meta = stat_wide(path, Follow::NoLinks);
  if (!meta) return failed(RemoveStep::Inspect, meta.error());
  if (spelt_as_dir && meta->kind != FileKind::Directory && meta->kind != FileKind::Link) {
    return failed(RemoveStep::Inspect, OsError::of(OsCondition::NotDirectory));
  }
  if (meta->kind == FileKind::Directory) {
    if (auto st = remove_tree(path); !st) return failed(RemoveStep::Delete, st.error());
    return {};
  }
  // A file or a link, with the single-file removal: a link goes itself, its
  // target stays. The system refuses it for a directory link or junction,
  // and that refusal is the answer (nothing is removed).
  if (!delete_file(path)) return failed(RemoveStep::Delete, OsError::last());
  return {};
}

OsStatus rename_path(const std::string& from, const std::string& to) {
  // One call, an existing file replaced; no copy across volumes.
  if (!::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return last_error();
  }
  return {};
}

OsResult<std::string> current_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return last_error();
    if (n < buf.size()) {
      buf.resize(n);
      return from_wide(buf);
    }
    buf.resize(n);  // n counts the terminating NUL when the buffer was short
  }
  return os_fail(OsCondition::Invalid);
}

}  // namespace brenk::platform
