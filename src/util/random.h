#pragma once
#include <cstddef>
#include <cstdint>

namespace brenk {

// Fills `buf` from the kernel's secure random source. A machine without one
// cannot make names that are safe to hand out, so that ends the process.
void secure_random(uint8_t* buf, size_t len);

}  // namespace brenk
