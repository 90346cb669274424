#pragma once
// Overwriting secrets (keys, one-time codes) before their memory is reused.
#include <cstddef>

namespace brenk::platform {

// Sets `size` bytes at `data` to zero in a way the compiler may not drop as a
// dead store. `data` may be null when `size` is 0 (the buffer of an empty
// vector). Thread-safe.
void secure_wipe(void* data, std::size_t size) noexcept;

}  // namespace brenk::platform
