/*
 * Checks UUID parsing, formatting and version-7 generation through the public interface. The
 * accepted and rejected texts are run through the parser in loops, and generated values are
 * checked bit by bit and then parsed back from their own text.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brenk {
namespace {

constexpr std::string_view kCanonical = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(Uuid, ParsesTheFourFormsInEitherCase) {
  for (std::string_view text : {
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
           "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
           "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
           "0190A1b2C3d47E5f8A9b0C1d2E3f4A5b",
           "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
           "{0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B}",
           "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
           "urn:uuid:0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
       }) {
    SCOPED_TRACE(std::string(text));
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_string(), kCanonical);
    // The first and last bytes pin the order of the bytes, independently of to_string.
    EXPECT_EQ(u->bytes[0], 0x01);
    EXPECT_EQ(u->bytes[15], 0x5b);
  }
}

// Several texts have an accepted length and so get past the size switch. The last two "ur"
// prefixes in either case are 45 characters long and fail on the prefix comparison; a misplaced
// hyphen fails inside the digit loop.
TEST(Uuid, RejectsEverythingElse) {
  for (std::string_view text : {
           "",
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5",    // 35
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b0",  // 37
           "0190a1b2c3d47e5f8a9b0c1d2e3f4a5",        // 31
           "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b0",      // 33
           "0190a1b2-c3d47-e5f-8a9b-0c1d2e3f4a5b",   // misplaced hyphen
           "0190a1b2c-3d4-7e5f-8a9b-0c1d2e3f4a5b",   // misplaced hyphen
           "0190a1b2-c3d4-7e5f-8a9b+0c1d2e3f4a5b",   // wrong separator
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g",   // not hex
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5 ",   // blank
           " 0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
           "{0190a1b2c3d47e5f8a9b0c1d2e3f4a5b}",      // braces without hyphens
           "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",   // one brace
           "(0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b)",  // other brackets
           "urn:uuid:{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5}",
           "urn:uuid:0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",  // URN without hyphens
           "URN:UUID:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
           "urn:uid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b0",
           "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a+b",
           "-0190a1b2c3d47e5f8a9b0c1d2e3f4a5b--",  // hyphens, wrong places
       }) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(Uuid::parse(text));
  }
}

TEST(Uuid, NewV7IsTimeOrderedWithVersionAndVariant) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // Cut to whole milliseconds like the time in new_v7, so equal values are allowed at both bounds.
  // They hold only while the wall clock is not set back during the test.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const Uuid a = Uuid::new_v7();
  const Uuid b = Uuid::new_v7();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

  for (const Uuid& u : {a, b}) {
    uint64_t ms = 0;
    // Rebuilds the 48-bit time from its big-endian bytes.
    for (size_t i = 0; i < 6; ++i) ms = (ms << 8) | u.bytes[i];
    EXPECT_GE(static_cast<int64_t>(ms), before);
    EXPECT_LE(static_cast<int64_t>(ms), after);
    EXPECT_EQ(u.bytes[6] >> 4, 7);
    // The top bits 10 of the variant read as 2 after the shift.
    EXPECT_EQ(u.bytes[8] >> 6, 2);
    const std::string text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    // Twelve digits and two hyphens come before the version digit.
    EXPECT_EQ(text[14], '7');
    EXPECT_EQ(Uuid::parse(text), u);
  }
  // Only inequality is checked: within one millisecond the random bits decide which of the two
  // sorts first.
  EXPECT_NE(a, b);  // 74 random bits
}

}  // namespace
}  // namespace brenk
