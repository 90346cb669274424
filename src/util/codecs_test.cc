/*
 * Checks the text codecs, quoting and UTF-8 helpers, mostly through tables that pair an input with
 * its exact expected result. Valid encodings are compared with fixed text and then decoded back,
 * so both directions are tied to known values and not just to each other. Rejection tables feed
 * malformed input; for base64 they also fix the error text, so a change of wording or of the order
 * of checks shows up here. SCOPED_TRACE identifies the failing row.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/base32.h"
#include "util/base64.h"
#include "util/hex.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace brenk::util {
namespace {

// A plain C string passed here ends at its first NUL, so input holding one needs a string_view
// with an explicit length.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64_encode(bytes_of(c.in)), c.want);
    auto back = base64_decode(c.want);
    // ASSERT leaves the test at once on failure, so the dereference below is reached only with a
    // value present.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, bytes_of(c.in));
  }
}

TEST(Base64, UrlSafeWithoutPaddingUsesDashAndUnderscore) {
  // The 16 bits split into 62, 63 and, with two zero bits added, 60. The first two are the places
  // where the alphabets differ; 60 is "8" in both.
  const std::vector<uint8_t> in = {0xfb, 0xff};
  EXPECT_EQ(base64_encode(in), "+/8=");
  EXPECT_EQ(base64url_encode_nopad(in), "-_8");
  // 64 bytes make 21 full groups (84 symbols) and one byte over (2 symbols), hence 86.
  EXPECT_EQ(base64url_encode_nopad(std::vector<uint8_t>(64, 0xff)).size(), 86u);
  EXPECT_EQ(base64url_encode_nopad({}), "");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Lengths 0 to 69 meet each remainder modulo 3 many times, and so each form of padding.
  for (size_t len = 0; len < 70; ++len) {
    std::vector<uint8_t> in(len);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    auto back = base64_decode(base64_encode(in));
    ASSERT_TRUE(back.has_value()) << len << ": " << back.error();
    EXPECT_EQ(*back, in);
  }
}

// Some rows hold two errors and fix which is reported: " WJj\n" has a bad space at offset 0, yet
// the newline at offset 4 is named. "YQ===" also has one symbol over, but its last byte is "=", so
// the early check passes it on and the first pad byte of the first group is named.
TEST(Base64, RejectsEveryNonCanonicalFormWithItsMessage) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  } cases[] = {
      {"space inside", "YW Jj", "Invalid symbol 32, offset 2."},
      {"space inside full group", "YWJj YWJj", "Invalid symbol 32, offset 4."},
      {"trailing newline named first", " WJj\n", "Invalid symbol 10, offset 4."},
      {"newline after groups", "YWJj\n", "Invalid symbol 10, offset 4."},
      {"url-safe alphabet", "-_8=", "Invalid symbol 45, offset 0."},
      {"pad after one symbol", "Y===", "Invalid symbol 61, offset 1."},
      {"pad in a middle group", "YQ==YQ==", "Invalid symbol 61, offset 2."},
      {"symbol after pad", "YW=j", "Invalid symbol 61, offset 2."},
      {"too much padding", "YQ===", "Invalid symbol 61, offset 2."},
      {"only padding", "AAAA====", "Invalid symbol 61, offset 4."},
      {"non-ASCII byte", "YW\xc3\xa9", "Invalid symbol 195, offset 2."},
      {"one symbol", "Y", "Invalid input length: 1"},
      {"one symbol after a group", "YWJjY", "Invalid input length: 5"},
      {"padding missing", "YQ", "Invalid padding"},
      {"padding short", "YQ=", "Invalid padding"},
      {"padding missing after three", "YWI", "Invalid padding"},
      {"unpadded 32-byte key", std::string(43, 'A'), "Invalid padding"},
      {"trailing bits after one byte", "YR==", "Invalid last symbol 82, offset 1."},
      {"trailing bits after two bytes", "YWJ=", "Invalid last symbol 74, offset 2."},
      {"trailing bits in later group", "YWJjYR==", "Invalid last symbol 82, offset 5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = base64_decode(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(Base32, EncodesLowerCaseWithoutPaddingAndDecodesUpperCase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"", ""},
               {"f", "my"},
               {"fo", "mzxq"},
               {"foo", "mzxw6"},
               {"foob", "mzxw6yq"},
               {"fooba", "mzxw6ytb"},
               {"foobar", "mzxw6ytboi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base32_encode_nopad(bytes_of(c.in)), c.want);
    // The encoder writes lower case and the decoder refuses it, so the text is folded between the
    // two, as a caller would do.
    std::string upper = c.want;
    // std::toupper needs a value in the range of unsigned char, hence the inner cast.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto back = base32_decode_nopad(upper);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes_of(c.in));
  }
}

// "MZ" has a valid length, but its ten bits are 0x66 followed by 01, and those last two must be
// zero. "MZXW6YQ=" has eight characters and passes the length check, so it is the "=" itself that
// is refused.
TEST(Base32, RejectsBadSymbolsLengthsAndTrailingBits) {
  const char* bad[] = {
      "my",        // lower case is the caller's to fold
      "MZ",        // unused bits not zero
      "M",         // one symbol cannot encode a byte
      "MZXW6YQ=",  // padding is not accepted
      "MZX",       // 3 symbols over a multiple of 8
      "MZXW61",    // "1" is outside the alphabet
  };
  for (const char* in : bad) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(base32_decode_nopad(in).has_value());
  }
}

TEST(Hex, LowerCaseOnly) {
  const std::vector<uint8_t> in = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(hex_encode(in), "00abff10");
  // An optional compares equal to a plain vector only when it holds a value, so this checks
  // success and content together.
  EXPECT_EQ(hex_decode_lower("00abff10"), in);
  EXPECT_FALSE(hex_decode_lower("00ABFF10").has_value());
  EXPECT_FALSE(hex_decode_lower("0").has_value());
  EXPECT_FALSE(hex_decode_lower("0g").has_value());
  // Empty text is a success with no bytes, which differs from the empty optional of a failure.
  EXPECT_EQ(hex_decode_lower("")->size(), 0u);
}

// The row with NUL passes its length, 4, because a string built from the bare literal would stop
// at the NUL. The bytes c2 85 are one control character, U+0085, so the escape shows the code
// point and not the two bytes.
TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"abc", R"("abc")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {std::string("\t\n\r\0", 4), R"("\t\n\r\0")"},
      {"\x1b[2J\x7f", R"("\u{1b}[2J\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"-1 \xc3\xa9 '", "\"-1 \xc3\xa9 '\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(util::quoted(c.in), c.want);
  }
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x80", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, which keeps the trace readable for ill-formed
    // input.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(is_valid_utf8(c.in), c.want);
  }
}

// The one decoder every reader uses: the code point of each well-formed
// length, and one U+FFFD per maximal ill-formed subpart in lossy text.
TEST(Utf8, DecodesCodePointsAndReplacesEachIllFormedSubpart) {
  // A len of 0 marks input the decoder must refuse; the cp of such a row is not compared.
  struct Decode {
    std::string in;
    size_t len;
    uint32_t cp;
  } decodes[] = {
      {"A", 1, 0x41},
      {"\xc3\xa9", 2, 0xe9},
      {"\xe2\x80\xa6", 3, 0x2026},
      {"\xf0\x9f\x98\x80", 4, 0x1f600},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"\xe0\x9f\x80", 0, 0},  // overlong
      {"\xf0\x9f\x98", 0, 0},  // truncated
  };
  for (const auto& c : decodes) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    uint32_t cp = 0;
    EXPECT_EQ(decode_utf8_at(c.in, 0, cp), c.len);
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  const std::string fffd = "\xef\xbf\xbd";
  // The number of replacements depends on how far a sequence was valid. F0 9F 98 is a correct
  // start cut short, so it gives one; in E0 80 80 the second byte is already out of range, so each
  // byte gives its own. Literals such as "\xff" "b" are split because a hex escape would otherwise
  // take the "b" as another digit.
  struct Lossy {
    std::string in;
    std::string want;
  } lossy[] = {
      {"plain \xc3\xa9", "plain \xc3\xa9"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"\xf0\x9f\x98", fffd},                   // one subpart, one replacement
      {"\xe0\x80\x80", fffd + fffd + fffd},      // no valid prefix: each byte
      {"\xed\xa0\x80x", fffd + fffd + fffd + "x"},  // surrogate
      {"\xe2\x80" "A", fffd + "A"},
  };
  for (const auto& c : lossy) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.want);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_whitespace("  x y \t\r\n"), "x y");
  // U+00A0 and U+3000 take two and three bytes, so trimming has to remove whole sequences at
  // either end.
  EXPECT_EQ(trim_whitespace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace(""), "");
  // The last byte of a multi-byte character must be judged together with its lead byte, never cut
  // off alone.
  EXPECT_EQ(trim_whitespace("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(trim_whitespace("a\xe2\x80\xa6"), "a\xe2\x80\xa6");  // "…" is not white space
}

}  // namespace
}  // namespace brenk::util
