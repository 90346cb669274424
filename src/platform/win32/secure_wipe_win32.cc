#include <windows.h>

#include <cstddef>

#include "platform/secure_wipe.h"

namespace brenk::platform {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (size != 0) ::SecureZeroMemory(data, size);
}

}  // namespace brenk::platform
