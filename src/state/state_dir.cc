#include "state/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/profile_dir.h"
#include "platform/unique_fd.h"
#include "util/log.h"

namespace brenk::state {
namespace {

// What ssh demands of ~/.ssh: a directory of this user that nobody else may
// use. Another user who owns it (or a link's target), or who may write into
// it, could replace brenkd.json or take over the socket path.
Status check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok();  // created 0700 by whoever needs it first
    return fail("{}: {}", dir.string(), platform::last_os_error());
  }
  if (S_ISLNK(st.st_mode)) {
    return fail("{}: state directory is a symbolic link; it must be a directory of this user",
                dir.string());
  }
  if (!S_ISDIR(st.st_mode)) return fail("{}: {}", dir.string(), platform::os_error_text(ENOTDIR));
  const uid_t self = ::geteuid();
  if (st.st_uid != self) {
    return fail("{}: state directory owned by uid {}, not by this user (uid {})", dir.string(),
                st.st_uid, self);
  }
  if ((st.st_mode & 077) == 0) return ok();
  // Tightened through a descriptor of the very directory that was checked,
  // so a swap of the path in between cannot redirect the change.
  platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0) {
    return fail("{}: {}", dir.string(), platform::last_os_error());
  }
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_uid != self) {
    return fail("{}: state directory changed while it was checked", dir.string());
  }
  if (::fchmod(fd.get(), 0700) != 0) {
    return fail("{}: cannot restrict to mode 0700: {}", dir.string(), platform::last_os_error());
  }
  log::main().debug("tightened {} from mode {:o} to 0700", dir.string(), st.st_mode & 07777);
  return ok();
}

}  // namespace

Result<std::filesystem::path> state_dir() {
  auto profile = platform::profile_dir();
  if (!profile) return profile;
  std::filesystem::path dir = *profile / ".brenk";
  if (auto st = check_private_dir(dir); !st) return fail(std::move(st.error()));
  return dir;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : dir) {
    built /= part;
    if (part.empty() || part == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return fail(platform::os_error_text(err));
    struct stat st {};
    if (::stat(built.c_str(), &st) != 0) return fail(platform::last_os_error());
    if (!S_ISDIR(st.st_mode)) return fail(platform::os_error_text(ENOTDIR));
  }
  return ok();
}

}  // namespace brenk::state
