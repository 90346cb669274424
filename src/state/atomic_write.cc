#include "state/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "state/state_dir.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;

// Writers sharing a temporary path must not overlap: the second open would
// truncate the first one's file before its rename. A small fixed set of
// mutexes, picked by a hash of the temporary path, keeps them apart without a
// table that grows; two unrelated paths that land on the same stripe merely
// wait for each other.
std::mutex& temp_path_lock(const fs::path& temp) {
  static std::array<std::mutex, 32> stripes;
  std::error_code ec;
  fs::path key = fs::absolute(temp, ec);
  if (ec) key = temp;
  return stripes[std::hash<std::string>{}(key.lexically_normal().string()) % stripes.size()];
}

using Fd = platform::UniqueFd;

}  // namespace

fs::path temp_path_for(const fs::path& dest) {
  // path::replace_extension has exactly the rule wanted: the part after the
  // last "." is replaced, a leading "." does not start an extension.
  fs::path temp = dest;
  temp.replace_extension("tmp");
  return temp;
}

Status write_atomic(const fs::path& dest, std::span<const uint8_t> bytes) {
  const fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    if (auto st = create_private_dirs(parent); !st) {
      return fail("create {}: {}", parent.string(), st.error());
    }
  }

  const fs::path temp = temp_path_for(dest);
  std::lock_guard lock(temp_path_lock(temp));

  // O_NOFOLLOW: a symbolic link planted at the temporary name must not
  // redirect a secret into another file.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail("write {}: {}", temp.string(), platform::last_os_error());
  // A temporary left behind by an older version may carry wider bits.
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail("write {}: {}", temp.string(), platform::last_os_error());
  }

  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write {}: {}", temp.string(), platform::last_os_error());
    }
    if (n == 0) return fail("write {}: failed to write whole buffer", temp.string());
    done += static_cast<size_t>(n);
  }

  if (::fsync(fd.get()) != 0) {
    return fail("fsync {}: {}", temp.string(), platform::last_os_error());
  }
  // close() after fsync cannot lose data any more; its result is not news.
  ::close(fd.release());

  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    return fail("rename to {}: {}", dest.string(), platform::last_os_error());
  }
  return ok();
}

Status write_atomic(const fs::path& dest, std::string_view text) {
  return write_atomic(
      dest, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace brenk::state
