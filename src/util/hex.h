#pragma once
// Lower-case hexadecimal, two digits per byte, in byte order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::util {

std::string hex_encode(std::span<const uint8_t> bytes);

// Strict: only "0"-"9" and "a"-"f" (upper case is refused, so that each byte
// string has one text), and an even length. Empty on any other input.
std::optional<std::vector<uint8_t>> hex_decode_lower(std::string_view text);

}  // namespace brenk::util
