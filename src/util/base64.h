#pragma once
// Base64 of RFC 4648. The decoder is strict: standard alphabet only, the "="
// padding required and canonical, no white space, and the unused bits of the
// last symbol must be zero, so every byte string has exactly one accepted
// text. Its failure texts name the offending byte (decimal value) and offset:
//   "Invalid symbol {byte}, offset {index}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {index}."
//   "Invalid padding"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::util {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);

// URL-safe alphabet ("-", "_") without padding (RFC 4648 section 5).
std::string base64url_encode_nopad(std::span<const uint8_t> bytes);

// Strict decode of the standard alphabet with canonical padding.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace brenk::util
