/*
 * Converts UUID text to 16 bytes and back, and makes new time-based ones. Parsing picks a form by
 * length alone, removes braces or prefix and hands the rest to one digit loop; text that fits no
 * form gives nullopt.
 */
#include "util/uuid.h"
#include "util/random.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brenk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens exactly at 8-4-4-4-12 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  Uuid u;
  size_t n = 0;  // hex digits consumed
  for (size_t i = 0; i < s.size(); ++i) {
    // Hyphens do not advance n, so a byte's position depends on the hex digits alone.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(s[i]);
    if (v < 0 || n >= 32) return std::nullopt;
    // The high digit overwrites the byte and the low one is or-ed in: "5b" gives 0x50, then 0x5b.
    u.bytes[n / 2] = static_cast<uint8_t>(n % 2 == 0 ? v << 4 : u.bytes[n / 2] | v);
    ++n;
  }
  if (n != 32) return std::nullopt;
  return u;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with(kUrn)) return std::nullopt;
      return parse_digits(text.substr(kUrn.size()), true);
    default:
      return std::nullopt;
  }
}

Uuid Uuid::new_v7() {
  Uuid u;
  // Bytes 0 to 5 are left for the time. Version and variant replace 6 of these 80 random bits.
  secure_random(u.bytes.data() + 6, 10);
  const auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // Big-endian, so comparing bytes compares times: i = 0 stores bits 40 to 47, i = 5 bits 0 to 7.
  for (int i = 0; i < 6; ++i)
    u.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = static_cast<uint8_t>(0x70 | (u.bytes[6] & 0x0F));  // version 7
  u.bytes[8] = static_cast<uint8_t>(0x80 | (u.bytes[8] & 0x3F));  // variant 10
  return u;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // These byte indexes put the hyphens at text positions 8, 13, 18 and 23, where parse_digits
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 0x0F]);
  }
  return s;
}

}  // namespace brenk
