#pragma once
// Stepping through UTF-8 for the JSON encoder's lossy string output.
#include <cstddef>
#include <cstdint>

namespace brenk::wire {

// Length of the well-formed UTF-8 sequence at the start of [p, end), or 0
// when there is none; then *bad gets the length of the maximal ill-formed
// prefix (at least 1), which a lossy conversion replaces by one U+FFFD.
size_t utf8_sequence(const uint8_t* p, const uint8_t* end, size_t* bad);

}  // namespace brenk::wire
