#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenk {

// A UUID's 16 bytes, in the order of its text form.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Accepts the plain (32 hex digits), hyphenated 8-4-4-4-12, braced
  // hyphenated and "urn:uuid:" hyphenated forms; digits in either case.
  static std::optional<Uuid> parse(std::string_view text);

  // A new time-ordered version-7 UUID (RFC 9562) from a secure random source.
  static Uuid new_v7();

  // Lower-case hyphenated, 36 characters.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct UuidHash {
  size_t operator()(const Uuid& u) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    return std::hash<uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};

}  // namespace brenk
