#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brenk::util {

// Decodes the UTF-8 sequence that starts at text[i] into `cp`; returns its
// length, or 0 when the bytes there are not well-formed (overlong, surrogate,
// above U+10FFFF, truncated).
size_t decode_utf8_at(std::string_view text, size_t i, uint32_t& cp);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace brenk::util

namespace brenk::util {

// `text` without the Unicode White_Space characters at both ends (ASCII
// space, tab, line breaks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
std::string_view trim_whitespace(std::string_view text);

}  // namespace brenk::util
