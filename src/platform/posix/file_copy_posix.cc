#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_copy.h"
#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace brenk::platform {
namespace {

using CopyFd = UniqueFd;

constexpr size_t kSliceBytes = size_t{1} << 30;

enum class Outcome { Done, Unsupported, Failed };

// The fallbacks can take over at any point: all three move the descriptors'
// own file positions, so a later method resumes where an earlier one stopped.
bool falls_back(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM;
}

Outcome copy_with_copy_file_range(int in, int out, int& err) {
  bool first = true;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kSliceBytes, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) {
      // Some file systems report 0 for files whose size they do not know
      // (procfs, sysfs); let a plain read decide.
      return first ? Outcome::Unsupported : Outcome::Done;
    }
    if (errno == EINTR) continue;
    err = errno;
    return falls_back(err) ? Outcome::Unsupported : Outcome::Failed;
  }
}

Outcome copy_with_sendfile(int in, int out, int& err) {
  bool first = true;
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, kSliceBytes);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return first ? Outcome::Unsupported : Outcome::Done;
    if (errno == EINTR) continue;
    err = errno;
    return err == EINVAL || err == ENOSYS ? Outcome::Unsupported : Outcome::Failed;
  }
}

bool copy_with_read_write(int in, int out, int& err) {
  std::vector<char> buf(size_t{128} << 10);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w == 0 ? EIO : errno;
        return false;
      }
      done += static_cast<size_t>(w);
    }
  }
}

}  // namespace

Status copy_file(const std::string& src, const std::string& dst) {
  // O_NONBLOCK: opening a FIFO must not stall the copy.
  CopyFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.ok()) return fail(last_os_error());
  struct stat st;
  if (fstat(in.get(), &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // A device or FIFO could deliver bytes without end.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  const mode_t perm = st.st_mode & 0777;

  // Not O_TRUNC: when dst is src itself (the same path, a hard link, or a
  // link to it), truncating first would destroy the data to be copied.
  CopyFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, perm));
  if (!out.ok()) return fail(last_os_error());
  struct stat dst_st;
  if (fstat(out.get(), &dst_st) != 0) return fail(last_os_error());
  if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) {
    return fail(os_error_text(EINVAL));
  }
  if (S_ISREG(dst_st.st_mode) && ftruncate(out.get(), 0) != 0) return fail(last_os_error());

  int err = 0;
  Outcome o = copy_with_copy_file_range(in.get(), out.get(), err);
  if (o == Outcome::Unsupported) o = copy_with_sendfile(in.get(), out.get(), err);
  if (o == Outcome::Unsupported) {
    o = copy_with_read_write(in.get(), out.get(), err) ? Outcome::Done : Outcome::Failed;
  }
  if (o == Outcome::Failed) return fail(os_error_text(err));

  // An existing destination keeps its old mode through open(); set it now.
  if (S_ISREG(dst_st.st_mode) && fchmod(out.get(), perm) != 0) return fail(last_os_error());
  if (int e = out.close(); e != 0) return fail(os_error_text(e));
  return ok();
}

}  // namespace brenk::platform
