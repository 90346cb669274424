#include <windows.h>

#include "platform/secure_wipe.h"

namespace brenk::platform {

void secure_wipe(void* data, std::size_t size) noexcept {
  // SecureZeroMemory writes through a volatile pointer, which the compiler
  // must not drop as a dead store.
  if (size != 0) ::SecureZeroMemory(data, size);
}

}  // namespace brenk::platform
