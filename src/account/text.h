#pragma once
// Small UTF-8 helpers the account flows need for what users type and for what
// the account service sends back.
#include <cstddef>
#include <string>
#include <string_view>

namespace brenk::account {

// `s` with every ill-formed sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view s);

// The number of code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view s);

}  // namespace brenk::account
