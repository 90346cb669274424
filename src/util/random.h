#pragma once
#include <cstddef>
#include <cstdint>

namespace brenk {

// Fills `buf` from the system's secure random source. A machine without one
// cannot make names that are safe to hand out, so that ends the process.
// util sits below platform, so this is its one operating-system call and
// util/posix/ (util/win32/ on Windows) implements it.
void secure_random(uint8_t* buf, size_t len);

}  // namespace brenk
