/*
 * One validator, utf8_sequence, decides what is well-formed. decode_utf8_at turns an accepted
 * sequence into its code point, and validation and trimming walk through text with that decoder.
 * lossy_utf8 calls the validator directly because it also needs the length of the ill-formed part.
 */
#include "util/utf8.h"

#include <cstdint>

namespace brenk::util {

// Returns the sequence length, or 0 with *bad set to the number of bytes to skip, at least 1. The
// first byte is read without a bounds check, so p must be below end.
size_t utf8_sequence(const uint8_t* p, const uint8_t* end, size_t* bad) {
  const uint8_t c = p[0];
  if (c < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    const uint8_t b = p[i];
    const uint8_t min = i == 1 ? lo : 0x80;
    const uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  // On failure i counts the bytes that were still a valid start: F0 9F 98 cut short gives 3, E0 80
  // gives 1.
  if (i == need + 1) return i;
  *bad = i;
  return 0;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  size_t run = 0;  // start of the current run of well-formed bytes
  size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8_sequence(p + i, end, &bad);
    if (len > 0) {
      i += len;
      continue;
    }
    // Well-formed bytes are copied as one run, up to the ill-formed part; the append after the
    // loop copies the final run.
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

// Needs i < text.size(). On a return of 0, cp is left unchanged.
size_t decode_utf8_at(std::string_view text, size_t i, uint32_t& cp) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + i;
  size_t bad = 0;
  const size_t len = utf8_sequence(p, p + (text.size() - i), &bad);
  if (len == 0) return 0;
  // Indexed by length, this strips the marker bits of the lead byte: C3 A9 gives 3, then 3 << 6 |
  // 0x29 = 0xE9.
  static constexpr uint8_t kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  cp = p[0] & kLeadMask[len];
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3f);
  return len;
}

bool is_valid_utf8(std::string_view text) {
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t len = decode_utf8_at(text, i, cp);
    if (len == 0) return false;
    i += len;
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

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    uint32_t cp = 0;
    const size_t len = decode_utf8_at(text, start, cp);
    // Ill-formed bytes count as text, so trimming stops at them.
    if (len == 0 || !is_white_space(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last sequence.
    size_t s = end - 1;
    while (s > start && (static_cast<uint8_t>(text[s]) & 0xc0) == 0x80 && end - s < 4) --s;
    uint32_t cp = 0;
    const size_t len = decode_utf8_at(text, s, cp);
    // A sequence ending before `end` has stray continuation bytes after it, which also stop the
    // trimming.
    if (len == 0 || s + len != end || !is_white_space(cp)) break;
    end = s;
  }
  return text.substr(start, end - start);
}

}  // namespace brenk::util
