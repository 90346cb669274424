/*
 * Both directions shift bits through a small accumulator: input enters at the low end, finished
 * groups leave from the top, and masking keeps just the pending bits.
 */
#include "util/base32.h"

namespace brenk::util {
namespace {

constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz234567";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string base32_encode_nopad(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kLower[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
    acc &= (1u << bits) - 1;
  }
  // Zero bits fill the last symbol: "f" (0x66) leaves 110, which becomes 11000 = 24, "y".
  if (bits > 0) out += kLower[(acc << (5 - bits)) & 31];
  return out;
}

std::optional<std::vector<uint8_t>> base32_decode_nopad(std::string_view text) {
  // These lengths would leave 5, 7 or 6 bits over, enough for a whole needless symbol.
  switch (text.size() % 8) {
    case 1:
    case 3:
    case 6:
      return std::nullopt;
    default:
      break;
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = symbol_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
    acc &= (1u << bits) - 1;
  }
  // After the last mask, acc holds nothing but the unused bits.
  if (acc != 0) return std::nullopt;  // non-zero unused bits
  return out;
}

}  // namespace brenk::util
