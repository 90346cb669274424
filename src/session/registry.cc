#include "session/registry.h"

namespace brenk::session {

size_t SessionRegistry::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

void SessionRegistry::detach_everywhere(uint64_t) {}

}  // namespace brenk::session
