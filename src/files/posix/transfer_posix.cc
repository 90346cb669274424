/*
 * Moves file contents with direct system calls, opening and closing a descriptor within each call.
 * Pulls and writes pass explicit positions to the system, while a preview reads in sequence from
 * the start. Interrupted calls are repeated and short transfers continued, so callers see a full
 * result, the end of the data or an error text. The end-of-file flag, the preview limit and the
 * text or binary decision come from the system-independent helpers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "files/transfer.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brenk::files {
namespace {

using platform::os_error_text;

using FileFd = platform::UniqueFd;

// Positions the system cannot represent (2^63 and more) are refused the
// way a seek to them is.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);

// O_NONBLOCK throughout: a FIFO or device at the path must not stall the
// connection; for regular files it changes nothing.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Returns 0 or an errno value, and on failure part of the data may already be in the file. The sum
// pos + done cannot wrap, because callers pass a pos of at most kMaxPosition.
int write_fully(int fd, const uint8_t* p, size_t len, uint64_t pos) {
  size_t done = 0;
  while (done < len) {
    // Tested on each round, since a write that starts in range can run past the limit; the cast to
    // off_t below would then turn negative.
    if (pos + done > kMaxPosition) return EFBIG;
    ssize_t n = pwrite(fd, p + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // a write that accepts nothing would spin forever
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Result<Pulled> pull_file(const std::string& path, uint64_t offset, std::span<uint8_t> buf) {
  FileFd fd(::open(path.c_str(), kReadFlags));
  if (!fd.ok()) return fail("cannot open file: {}", platform::last_os_error());
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return fail("cannot stat file: {}", platform::last_os_error());
  const uint64_t length = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  // Checked only after the open and fstat, so a missing file is reported as such even when the
  // offset is also bad.
  if (offset > kMaxPosition) return fail("cannot seek file: {}", os_error_text(EINVAL));

  size_t n = 0;
  // A short read does not end the loop; only a full buffer, the last position or the end of the
  // data does. This matters because chunk_reaches_eof takes n < buf.size() as the end of the file.
  while (n < buf.size() && offset + n <= kMaxPosition) {
    ssize_t got = pread(fd.get(), buf.data() + n, buf.size() - n, static_cast<off_t>(offset + n));
    if (got > 0) {
      n += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno == EPIPE) break;  // a closed pipe is the end of the data
    return fail("cannot read file: {}", platform::last_os_error());
  }
  return Pulled{n, chunk_reaches_eof(offset, n, buf.size(), length)};
}

Status push_file(const std::string& path, uint64_t offset, std::span<const uint8_t> data) {
  // Only the chunk at offset 0 may truncate. Later chunks must keep what earlier ones wrote, and
  // without O_CREAT they fail if the file has gone. An offset refused below is not 0, so that
  // refusal never empties a file.
  const int flags = offset == 0 ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK
                                : O_WRONLY | O_CLOEXEC | O_NONBLOCK;
  FileFd fd(::open(path.c_str(), flags, 0666));
  if (!fd.ok()) return fail("cannot open file: {}", platform::last_os_error());
  if (offset > kMaxPosition) return fail("cannot seek file: {}", os_error_text(EINVAL));
  if (int err = write_fully(fd.get(), data.data(), data.size(), offset); err != 0) {
    return fail("cannot write file: {}", os_error_text(err));
  }
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that error.
  if (int err = fd.close(); err != 0) return fail("cannot write file: {}", os_error_text(err));
  return ok();
}

Status write_file(const std::string& path, std::string_view contents) {
  FileFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.ok()) return fail("cannot write file: {}", platform::last_os_error());
  const auto* p = reinterpret_cast<const uint8_t*>(contents.data());
  if (int err = write_fully(fd.get(), p, contents.size(), 0); err != 0) {
    return fail("cannot write file: {}", os_error_text(err));
  }
  if (int err = fd.close(); err != 0) return fail("cannot write file: {}", os_error_text(err));
  return ok();
}

Result<Preview> preview_file(const std::string& path, uint64_t max_bytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return fail("cannot stat file: {}", platform::last_os_error());
  }
  const uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  const uint64_t limit = preview_limit(max_bytes);
  if (size > limit) {
    Preview p;
    p.size = size;
    p.too_large = true;
    return p;
  }

  FileFd fd(::open(path.c_str(), kReadFlags));
  if (!fd.ok()) return fail("cannot read file: {}", platform::last_os_error());
  std::string bytes;
  // Room for the expected length and one more byte, so the usual read ends
  // with one short read and one that returns 0.
  bytes.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size + 1, 4096), limit)));
  size_t n = 0;
  // The metadata size is only a first guess. A 100-byte file starts with a 4096-byte buffer, and
  // one that has grown since doubles it to 8192 and so on, up to the limit. As n is below the
  // limit here, each resize adds room, so read is not asked for 0 bytes and its 0 means the end.
  while (n < limit) {
    if (n == bytes.size()) {
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(bytes.size() * 2, limit)));
    }
    ssize_t got = ::read(fd.get(), bytes.data() + n, bytes.size() - n);
    if (got > 0) {
      n += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    return fail("cannot read file: {}", platform::last_os_error());
  }
  bytes.resize(n);
  return classify_preview(size, bytes);
}

}  // namespace brenk::files
