/*
 * Hands files over with lchown, which changes a link itself, and takes effective user id 0 as the
 * right to do so.
 */
#include <unistd.h>

#include "support/ownership.h"

namespace brenk::testing {

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

bool can_give_files_away() { return ::geteuid() == 0; }

bool give_to_another_user(const std::filesystem::path& p) {
  return ::lchown(p.c_str(), kNobody, kNobody) == 0;
}

}  // namespace brenk::testing
