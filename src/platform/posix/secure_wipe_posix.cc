/*
 * Zeroes memory through explicit_bzero, a write the compiler may not elide.
 */
#include <string.h>

#include "platform/secure_wipe.h"

namespace brenk::platform {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (size != 0) ::explicit_bzero(data, size);
}

}  // namespace brenk::platform
