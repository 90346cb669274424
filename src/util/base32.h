#pragma once
// Base32 of RFC 4648 without padding. Text is written in lower case; the
// decoder accepts only the upper-case alphabet "A"-"Z", "2"-"7" (callers that
// accept either case fold to upper case first), rejects "=" and requires the
// unused bits of the last symbol to be zero.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::util {

// Lower-case alphabet, no padding.
std::string base32_encode_nopad(std::span<const uint8_t> bytes);

// Strict upper-case decode. Empty on a symbol outside the alphabet, a length
// no encoder produces (1, 3 or 6 symbols over a multiple of 8) or non-zero
// unused bits.
std::optional<std::vector<uint8_t>> base32_decode_nopad(std::string_view text);

}  // namespace brenk::util
