/*
 * Checks key derivation, signing and the point check against fixed values, then against a fresh
 * random seed. Expected values are hex text: bytes_of and array_of turn inputs into bytes, and
 * results go back to hex for comparing, so that a failure prints readable digits. ASSERT guards a
 * Result before it is dereferenced, while EXPECT lets the remaining checks run.
 */
#include "state/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/hex.h"

namespace brenk::state {
namespace {

// EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns void.
// After a bad string the test is marked failed and goes on with an empty vector.
std::vector<uint8_t> bytes_of(const std::string& hex) {
  auto b = util::hex_decode_lower(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b ? *b : std::vector<uint8_t>{};
}

// A wrong length fails the test but does not overrun: the copy takes the smaller of N and the
// decoded size. For N = 32, 31 bytes would leave the last one zero.
template <size_t N>
std::array<uint8_t, N> array_of(const std::string& hex) {
  const auto b = bytes_of(hex);
  std::array<uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// Every backend gives the same keys and signatures: the test vectors of RFC
// 8032 section 7.1, and a seed whose leading zero bytes a library could lose
// by reading it as a number.
TEST(Ed25519, KeysAndSignaturesOfKnownSeeds) {
  struct Case {
    const char* name;
    std::string seed, pub, message, sig;
  };
  const std::vector<Case> cases = {
      {"rfc 8032 test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"rfc 8032 test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"rfc 8032 test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"leading zero bytes", "0000000000000000000000000000000000000000000000000000000000000001",
       "4cb5abf6ad79fbf5abbccafcc269d85cd2651ed4b885b5869f241aedf0a5ba29", "6272656e6b",
       "03da48a894d166e1696a749c4c76ae12983ab4c4a0809bdab8f5daaa4231160ac70691c5d3451f5cad2576e679"
       "afcd1af84c6cf7a97934916f54f9a5715c440d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seed = array_of<32>(c.seed);
    auto pub = ed25519_public_key(seed);
    ASSERT_TRUE(pub) << pub.error();
    EXPECT_EQ(util::hex_encode(*pub), c.pub);
    EXPECT_TRUE(ed25519_point_is_valid(std::span<const uint8_t, 32>(*pub)));
    const auto message = bytes_of(c.message);
    auto sig = ed25519_sign(seed, message);
    ASSERT_TRUE(sig) << sig.error();
    // Ed25519 signatures are deterministic (the nonce is hashed from seed and message), so the
    // exact bytes can be compared.
    EXPECT_EQ(util::hex_encode(*sig), c.sig);
  }
}

// The decoding rules of RFC 8032 section 5.1.3, each backend's own
// arithmetic: y below p, a square root exists, x = 0 has no sign bit.
TEST(Ed25519, PointDecodingRules) {
  // y is little-endian, so a small value sits in byte 0; the sign of x is bit 255, the top bit of
  // byte 31. small_y(1, true) is 01, thirty zero bytes, then 80.
  auto small_y = [](uint8_t y, bool sign) {
    std::array<uint8_t, 32> b{};
    b[0] = y;
    if (sign) b[31] |= 0x80;
    return b;
  };
  struct Case {
    const char* name;
    std::array<uint8_t, 32> bytes;
    bool valid;
  };
  // For y = 1 the numerator y^2-1 is 0, so x = 0, which has no second sign. The y = p case starts
  // with 0xed because 0x100 - 19 = 0xed; its last byte 0x7f leaves the sign bit clear.
  const std::vector<Case> cases = {
      {"y = 3 is on the curve", small_y(3, false), true},
      {"y = 3 with the other sign", small_y(3, true), true},
      {"y = 2 has no x", small_y(2, false), false},
      {"y = 7 has no x", small_y(7, false), false},
      {"y = 1, x = 0", small_y(1, false), true},
      {"x = 0 with the sign bit", small_y(1, true), false},
      {"y = p", array_of<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       false},
      {"rfc 8032 test 1 key",
       array_of<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519_point_is_valid(std::span<const uint8_t, 32>(c.bytes)), c.valid);
  }
}

TEST(Ed25519, RandomSeedsDiffer) {
  auto a = ed25519_random_seed();
  auto b = ed25519_random_seed();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Two equal 256-bit random values are practically impossible, so a match means that the source
  // repeats itself.
  EXPECT_NE(*a, *b);
  auto pub = ed25519_public_key(*a);
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_TRUE(ed25519_point_is_valid(std::span<const uint8_t, 32>(*pub)));
}

}  // namespace
}  // namespace brenk::state
