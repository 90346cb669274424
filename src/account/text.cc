/*
 * Repairs text through util's UTF-8 code and counts code points by looking at each byte.
 */
#include "account/text.h"

#include <cstdint>

#include "util/utf8.h"

namespace brenk::account {

std::string utf8_lossy(std::string_view s) { return util::lossy_utf8(s); }

std::size_t code_point_count(std::string_view s) {
  std::size_t count = 0;
  for (const char c : s) {
    // Continuation bytes are 10xxxxxx, so "é" (C3 A9) counts once.
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace brenk::account
