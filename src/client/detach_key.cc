/*
 * Converts between the text a person gives for a detach key and the control byte the terminal
 * sends. Both directions flip bit 0x40, so describe shows a letter in upper case however it was
 * typed.
 */
#include "client/detach_key.h"

#include <fmt/format.h>

#include <cctype>

#include "util/quote.h"

namespace brenk::client {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The control byte of Ctrl-<c>: '@' .. '_' (and the letters in lower case)
// map to 0x00 .. 0x1f, '?' to DEL.
std::optional<uint8_t> control_byte(char c) {
  // '?' is 0x3f, just below '@', so the range test further down would reject it.
  if (c == '?') return 0x7f;
  const int up = std::toupper(static_cast<unsigned char>(c));
  // Ctrl-a: 'a' becomes 'A' (0x41), and 0x41 ^ 0x40 gives 0x01.
  if (up >= '@' && up <= '_') return static_cast<uint8_t>(up ^ 0x40);
  return std::nullopt;
}

}  // namespace

Result<DetachKey> parse_detach_key(std::string_view text) {
  if (iequals(text, "none")) return DetachKey{std::nullopt};
  std::optional<char> key;
  for (std::string_view prefix : {"^", "C-", "ctrl-", "ctrl+"}) {
    // Exactly one character must follow the prefix: "ctrl-a" has 5 + 1, while "^" alone and "^ab"
    // match nothing.
    if (text.size() == prefix.size() + 1 && iequals(text.substr(0, prefix.size()), prefix)) {
      key = text.back();
      break;
    }
  }
  if (key) {
    if (auto b = control_byte(*key)) return DetachKey{*b};
  }
  return fail("not a detach key: {} (use ^X for Ctrl-X, or none)", util::quoted(text));
}

std::string describe(const DetachKey& key) {
  if (!key.byte) return "none";
  if (*key.byte == 0x7f) return "Ctrl-?";
  return fmt::format("Ctrl-{}", static_cast<char>(*key.byte ^ 0x40));
}

}  // namespace brenk::client
