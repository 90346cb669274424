#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenk::util {

// Length of the well-formed UTF-8 sequence at the start of [p, end) (p <
// end), or 0 when there is none; then *bad gets the length of the maximal
// ill-formed subpart (at least 1), which a lossy conversion replaces by one
// U+FFFD (the Unicode recommended practice). Well-formed excludes overlong
// forms, surrogates and anything above U+10FFFF. Every UTF-8 reader of the
// program is built on this one.
size_t utf8_sequence(const uint8_t* p, const uint8_t* end, size_t* bad);

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per
// maximal ill-formed subpart.
std::string lossy_utf8(std::string_view bytes);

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
