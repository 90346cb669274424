/*
 * Reads a time limit override from the environment and falls back to the given limit unless the
 * whole text is acceptable.
 */
#include "util/shortened_limit.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace brenk::util {

std::chrono::milliseconds shortened_limit(const char* name, std::chrono::milliseconds limit) {
  const char* v = std::getenv(name);
  if (v == nullptr) return limit;
  const std::string_view text(v);
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Parsing must consume all the text, so "500ms" is refused although it starts with a number.
  if (ec != std::errc() || end != text.data() + text.size() || ms < 1 || ms >= limit.count()) {
    return limit;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace brenk::util
