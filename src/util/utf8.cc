#include "util/utf8.h"

#include <cstdint>

namespace brenk::util {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      if (c == 0xe0) lo = 0xa0;  // overlong
      if (c == 0xed) hi = 0x9f;  // surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      if (c == 0xf0) lo = 0x90;  // overlong
      if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i <= extra) return false;  // truncated sequence
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace brenk::util

namespace brenk::util {
namespace {

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// The code point that starts at text[i] (length in `len`), or 0xffffffff
// when the bytes there are not a well-formed sequence.
uint32_t code_point_at(std::string_view text, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  uint8_t c = b(0);
  uint32_t cp;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
  } else {
    len = 1;
    return 0xffffffff;
  }
  if (text.size() - i < len) {
    len = 1;
    return 0xffffffff;
  }
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3f);
  return cp;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 0;
    if (!is_white_space(code_point_at(text, start, len))) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last sequence.
    size_t s = end - 1;
    while (s > start && (static_cast<uint8_t>(text[s]) & 0xc0) == 0x80 && end - s < 4) --s;
    size_t len = 0;
    uint32_t cp = code_point_at(text, s, len);
    if (s + len != end || !is_white_space(cp)) break;
    end = s;
  }
  return text.substr(start, end - start);
}

}  // namespace brenk::util
