// Local files for transfers, on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "client/local_file.h"
#include "platform/os_error.h"

namespace brenk::client {

namespace fs = std::filesystem;
using platform::last_os_error;

// The checks use the open descriptor rather than the path, so they describe the very file that
// will be read. f owns fd before them, and each failed check closes it.
Result<LocalFile> LocalFile::open_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("{}: {}", path.string(), last_os_error());
  LocalFile f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("{}: {}", path.string(), last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("{}: not a regular file", path.string());
  return f;
}

// With keep the bytes already there stay, so a transfer can go on from them; without it the file
// is emptied. O_NOFOLLOW makes the open fail if the last component is a symbolic link, so nothing
// is written to the link's target.
Result<LocalFile> LocalFile::open_part(const fs::path& path, bool keep) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (keep ? 0 : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return fail("{}: {}", path.string(), last_os_error());
  LocalFile f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("{}: {}", path.string(), last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("{}: not a regular file", path.string());
  return f;
}

// -1 marks an object that owns nothing; its destructor then closes nothing.
LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and keep the dead
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> LocalFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(last_os_error());
  return static_cast<uint64_t>(st.st_size);
}

// Fills buf unless the file ends first, so a short count means the end of the file. Reading 4
// bytes at offset 8 of a 10-byte file gets 2, then 0, and returns 2. pread leaves the file
// position alone.
Result<size_t> LocalFile::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n =
        ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Status LocalFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Zero bytes written for a non-empty request would repeat forever, so it is reported as an I/O
    // error.
    if (n == 0) return fail(platform::os_error_text(EIO));
    done += static_cast<size_t>(n);
  }
  return ok();
}

// write_at may leave the data in the kernel's cache; fsync waits until it has been passed to the
// storage device.
Status LocalFile::sync() const {
  if (::fsync(fd_) != 0) return fail(last_os_error());
  return ok();
}

// A length beyond the present end makes the file grow, and the new part reads as zeros.
Status LocalFile::truncate(uint64_t length) const {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(last_os_error());
  return ok();
}

// An empty optional means that no such file exists, which differs from a size of 0. lstat does not
// follow links, so a symbolic link is refused, as in open_part.
Result<std::optional<uint64_t>> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<uint64_t>();
    return fail("{}: {}", path.string(), last_os_error());
  }
  if (!S_ISREG(st.st_mode)) return fail("{}: not a regular file", path.string());
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

// Follows links. A path that cannot be examined counts as no directory.
bool is_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing file at the target is replaced in one step. Both paths must be on the same file
// system, or rename fails.
Status rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail("rename {} to {}: {}", from.string(), to.string(), last_os_error());
  }
  return ok();
}

}  // namespace brenk::client
