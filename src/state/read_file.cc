#include "state/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/secure_wipe.h"
#include "platform/unique_fd.h"

namespace brenk::state {

tl::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path,
                                                       size_t max_bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    return tl::unexpected(ReadFailure{err == ENOENT, false, platform::os_error_text(err)});
  }
  std::string out;
  char buf[16384];
  // One byte past the cap tells a full file from one that is too large.
  const size_t limit = max_bytes + 1;
  while (out.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(ReadFailure{false, false, platform::last_os_error()});
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  // What was read may be secret (a key file) and is not handed out: wipe it.
  platform::secure_wipe(out.data(), out.size());
  return tl::unexpected(
      ReadFailure{false, true, "larger than " + std::to_string(max_bytes) + " bytes"});
}

}  // namespace brenk::state
