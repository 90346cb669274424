#include "state/atomic_write.h"

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/file.h"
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

  auto replaced = platform::replace_file(platform::utf8_path(dest), platform::utf8_path(temp), bytes);
  if (!replaced) {
    const std::string why = replaced.error().error.text();
    switch (replaced.error().step) {
      case platform::ReplaceStep::Write:
        return fail("write {}: {}", temp.string(), why);
      case platform::ReplaceStep::Sync:
        return fail("fsync {}: {}", temp.string(), why);
      case platform::ReplaceStep::Rename:
        return fail("rename to {}: {}", dest.string(), why);
    }
  }
  return ok();
}

Status write_atomic(const fs::path& dest, std::string_view text) {
  return write_atomic(
      dest, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace brenk::state
