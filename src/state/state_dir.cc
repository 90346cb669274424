#include "state/state_dir.h"

#include "platform/file.h"
#include "platform/profile_dir.h"

namespace brenk::state {

Result<std::filesystem::path> state_dir() {
  auto profile = platform::profile_dir();
  if (!profile) return profile;
  std::filesystem::path dir = *profile / ".brenk";
  // What ssh demands of ~/.ssh: a directory of this user that nobody else may
  // use. Another user who owns it (or a link's target), or who may write into
  // it, could replace brenkd.json or take over the socket path.
  if (auto st = platform::check_private_dir(platform::utf8_path(dir), "state directory"); !st) {
    return fail(std::move(st.error()));
  }
  return dir;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (auto made = platform::create_private_dirs(platform::utf8_path(dir)); !made) {
    return fail(made.error().text());
  }
  return ok();
}

}  // namespace brenk::state
