/*
 * Exercises the identity functions, the authorized peers file and the default relay address,
 * largely through tables of inputs and expected results. Two RFC 8032 key pairs serve as known
 * answers: a seed goes in, and the endpoint text shows which key was used. Tests that touch files
 * work in a TempDir and pass explicit paths, so the node's own key file is not involved. Error
 * texts are compared whole, so rewording one in the code means changing it here as well.
 */
#include "state/identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "state/peers.h"
#include "state/relay.h"
#include "state/system_test.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/base32.h"
#include "util/base64.h"
#include "util/hex.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// RFC 8032 section 7.1, tests 1 and 2.
constexpr const char* kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPub1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kSig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";
constexpr const char* kSeed2 = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr const char* kPub2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Takes exactly 64 lower-case hex digits, as in the constants above; the decoded value is used
// without a check.
Ed25519Seed seed_of(const char* hex) {
  auto b = util::hex_decode_lower(hex);
  Ed25519Seed s{};
  std::copy(b->begin(), b->end(), s.begin());
  return s;
}

// 32 little-endian bytes of a small y, with the sign bit optionally set.
std::string point_hex(uint8_t y, bool sign = false) {
  std::vector<uint8_t> b(32, 0);
  b[0] = y;
  if (sign) b[31] |= 0x80;
  return util::hex_encode(b);
}


TEST(NodeIdentity, DerivesRfc8032KeysAndSignatures) {
  auto id1 = NodeIdentity::from_seed(seed_of(kSeed1));
  ASSERT_TRUE(id1.has_value()) << id1.error();
  EXPECT_EQ(id1->endpoint_text(), kPub1);
  // kSig1 is the signature of an empty message, hence the empty span.
  auto sig = id1->sign({});
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_EQ(util::hex_encode(*sig), kSig1);

  auto id2 = NodeIdentity::from_seed(seed_of(kSeed2));
  ASSERT_TRUE(id2.has_value());
  EXPECT_EQ(id2->endpoint_text(), kPub2);
}

// Each bad input is built to reach one particular check. The malformed hex cases keep 64 bytes (62
// letters plus a 2-byte character, for one) and the malformed base32 cases keep 52, because
// another length would end in "invalid length" first. The point cases are well-formed hex, so only
// the curve check can refuse them.
TEST(EndpointId, ParsesTheAcceptedFormsWithTheFourErrors) {
  const std::string b32 = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
  std::string b32_upper = b32;
  for (auto& c : b32_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_hex = kPub1;
  for (auto& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string b32_trailing = b32;
  // 52 symbols carry 260 bits for 256 bits of key, so the low 4 bits of the last symbol must be
  // zero. The final 'a' stands for 0; 'b' stands for 1 and sets the lowest of them.
  b32_trailing.back() = 'b';  // sets one of the 4 unused bits
  std::string p_hex = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // y = p

  struct Case {
    const char* name;
    std::string in;
    const char* want_error;  // nullptr: parses to kPub1 or a valid point
  } cases[] = {
      {"lower hex", kPub1, nullptr},
      {"base32 lower", b32, nullptr},
      {"base32 upper", b32_upper, nullptr},
      {"upper hex", upper_hex, "failed to decode hex string"},
      {"hex with a non-digit", std::string(63, 'a') + "g", "failed to decode hex string"},
      {"64 bytes of UTF-8", std::string(62, 'a') + "\xc3\xa9", "failed to decode hex string"},
      {"63 characters", std::string(kPub1).substr(1), "invalid length"},
      {"one character", "a", "invalid length"},
      {"empty", "", "invalid length"},
      {"base32 with padding length", b32 + "====", "invalid length"},
      {"base32 bad symbol", b32.substr(1) + "1", "failed to decode base32 string"},
      {"base32 trailing bits", b32_trailing, "failed to decode base32 string"},
      {"not on the curve (y = 2)", point_hex(2), "data is not a valid public key"},
      {"not on the curve (y = 7)", point_hex(7), "data is not a valid public key"},
      {"on the curve (y = 3)", point_hex(3), nullptr},
      {"x = 0 with the sign bit", point_hex(1, true), "data is not a valid public key"},
      {"x = 0 without the sign bit", point_hex(1), nullptr},
      {"y not below p", p_hex, "data is not a valid public key"},
      {"surrounding space is not trimmed", std::string(" ") + kPub1, "invalid length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_endpoint_id(c.in);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      if (c.in.size() == 64 || c.in.size() == 52) {
        // The case name decides what is compared: names with "curve" or "x = 0" parse to other
        // points, and the remaining accepted inputs must give kPub1. A new accepted case for a
        // different key needs one of these words in its name, or this comparison fails.
        if (std::string(c.name).find("curve") == std::string::npos &&
            std::string(c.name).find("x = 0") == std::string::npos) {
          EXPECT_EQ(endpoint_id_to_text(*r), kPub1);
        }
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.want_error);
    }
  }
}

TEST(EndpointId, ShortFormKeepsEightCharactersEachSide) {
  EXPECT_EQ(short_endpoint_id(kPub1), "d75a9801\u2026f707511a");
  EXPECT_EQ(short_endpoint_id(kPub1).size(), 19u);  // 17 characters, "…" is 3 bytes
  EXPECT_EQ(short_endpoint_id("0123456789"), "0123456789");
  EXPECT_EQ(short_endpoint_id("01234567890123456"), "01234567890123456");  // 17
  // The shortest text that is cut: of its 18 digits the middle two, "89", give way to the
  // ellipsis.
  EXPECT_EQ(short_endpoint_id("012345678901234567"), "01234567\u202601234567");
}

TEST(NodeIdentity, CreatesOnceThenLoadsTheSameKey) {
  testing::TempDir dir;
  // The directory "s" does not exist yet, so creating the key has to create its parent as well.
  const fs::path key = dir.path() / "s" / "brenkd.key";
  auto a = load_or_create_identity(key);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_TRUE(is_private_file(key));
  auto b = load_or_create_identity(key);
  ASSERT_TRUE(b.has_value()) << b.error();
  // The second call finds the file and loads it; an equal id shows that the stored seed is the one
  // behind the identity returned first.
  EXPECT_EQ(a->endpoint_id(), b->endpoint_id());
  EXPECT_EQ(read_bytes(key).size(), 32u);
}

TEST(NodeIdentity, WrongSizedOrUnreadableKeyFilesAreNeverReplaced) {
  testing::TempDir dir;
  const fs::path key = dir.path() / "brenkd.key";
  // The lengths take different paths: 0 and 31 bytes are read whole and then refused for their
  // size, while 33 exceeds the read limit. The empty file also shows that empty is not treated as
  // missing, which would create a new key.
  for (size_t len : {0u, 31u, 33u}) {
    SCOPED_TRACE(len);
    const std::string content(len, 'k');
    write_bytes(key, content);
    auto r = load_or_create_identity(key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), key.string() + ": expected 32 key bytes");
    EXPECT_EQ(read_bytes(key), content);
  }
  fs::remove(key);
  // Reading a directory fails with an error that is neither "not found" nor "too large", so the
  // system's text comes back without the path and no key is created.
  fs::create_directory(key);
  auto r = load_or_create_identity(key);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), directory_read_text());
}

// Covers the move of nodeKey into the key file. Base64 of 32 bytes is 44 characters ending in a
// single "=", so dropping the last character removes just the padding. Symbol 42 in the expected
// text is the code of "*", placed at offset 0. In the last case the text cannot be decoded, yet
// the call succeeds, because an existing key file makes decoding needless.
TEST(NodeIdentity, MigratesTheLegacyNodeKey) {
  const auto seed = seed_of(kSeed1);
  const std::string b64 = util::base64_encode(seed);
  struct Case {
    const char* name;
    std::string node_key;
    bool key_file_exists;
    const char* want_error;
    const char* want_endpoint;
  } cases[] = {
      {"spaces around", "  " + b64 + "\n", false, nullptr, kPub1},
      {"padding missing", b64.substr(0, b64.size() - 1), false,
       "brenkd.json nodeKey: invalid base64: Invalid padding", nullptr},
      {"bad symbol", "*" + b64.substr(1), false,
       "brenkd.json nodeKey: invalid base64: Invalid symbol 42, offset 0.", nullptr},
      {"16 bytes", util::base64_encode(std::vector<uint8_t>(16, 1)), false,
       "brenkd.json nodeKey: expected 32 key bytes", nullptr},
      {"key file wins, even over garbage", "not base64 at all", true, nullptr, kPub2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path key = dir.path() / "brenkd.key";
    if (c.key_file_exists) {
      // The file holds seed 2 while the other cases carry seed 1, so an endpoint of kPub2 proves
      // that the key came from the file.
      auto s2 = seed_of(kSeed2);
      std::ofstream(key, std::ios::binary).write(reinterpret_cast<const char*>(s2.data()), 32);
    }
    NodeConfig config;
    config.node_key = c.node_key;
    config.token = "keep";
    auto r = ensure_identity_at(key, config);
    if (c.want_error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.want_error);
      // A failed move must leave both sides as they were: had nodeKey been dropped or a key file
      // been created, the next start would run under a new identity.
      EXPECT_EQ(config.node_key, c.node_key);  // kept for the next attempt
      EXPECT_FALSE(fs::exists(key));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->config_changed);
    EXPECT_FALSE(config.node_key.has_value());
    // An unrelated field must survive, since only nodeKey is to be removed.
    EXPECT_EQ(config.token, "keep");
    EXPECT_EQ(r->identity.endpoint_text(), c.want_endpoint);
    EXPECT_EQ(read_bytes(key).size(), 32u);
  }

  // With neither a nodeKey nor a key file a new key is created, but the configuration stays as it
  // was, so the caller has nothing to save.
  testing::TempDir dir;
  NodeConfig config;
  auto r = ensure_identity_at(dir.path() / "brenkd.key", config);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->config_changed);
}

TEST(AuthorizedPeers, LoadsStrictlyAndSavesCompactly) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "peers.json";
  // A missing file means an empty list, and loading does not create it.
  auto none = load_authorized_peers(path);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(path));

  const std::string b32 = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
  // The spaces around kPub2 are accepted here although parse_endpoint_id refuses them, so the
  // loader must trim each entry before parsing it.
  write_bytes(path, std::string("[\" ") + kPub2 + " \", \"" + kPub1 + "\", \"" + b32 + "\"]\n");
  auto two = load_authorized_peers(path);
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 2u);  // the base32 entry is kPub1 again

  ASSERT_TRUE(save_authorized_peers(path, *two).has_value());
  // The output is compact, without spaces or a final newline, and the base32 entry is written as
  // hex. kPub2 comes first, in keeping with the byte order of EndpointId: 0x3d is below 0xd7.
  EXPECT_EQ(read_bytes(path), std::string("[\"") + kPub2 + "\",\"" + kPub1 + "\"]");
  ASSERT_TRUE(save_authorized_peers(path, {}).has_value());
  EXPECT_EQ(read_bytes(path), "[]");

  // Loading is all or nothing: one bad entry fails the file even after a valid kPub1. The message
  // quotes the entry as it was written, with its leading space, and escapes the quote and the
  // control character 0x1b. In the "garbage" case column 5 is the last character of the 5-byte
  // text.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"object", "{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"number entry", "[1]", "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"garbage", "[\"a\",", "EOF while parsing a value at line 1 column 5"},
      {"invalid entry quoted untrimmed", std::string("[\"") + kPub1 + "\", \" zz\\\"\\u001b\"]",
       "invalid authorized peer \" zz\\\"\\u{1b}\": invalid length"},
      {"not a point", "[\"" + point_hex(2) + "\"]",
       "invalid authorized peer \"" + point_hex(2) + "\": data is not a valid public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.text);
    auto r = load_authorized_peers(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(DefaultRelayUrl, EnvironmentOverridesWhenItHoldsText) {
  testing::ScopedEnv relay_url("BRENK_RELAY_URL", std::nullopt);
  // The value is trimmed before use, and blank text counts as no value, so both "   " and an unset
  // variable give the built-in address.
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, std::string(kBuiltinRelayUrl)},
      {"  https://relay.test:9  \n", "https://relay.test:9"},
      {"   ", std::string(kBuiltinRelayUrl)},
      {"", std::string(kBuiltinRelayUrl)},
      // Text outside ASCII comes through whole (not in the system's code page).
      {"https://r\u00e9lais.test", "https://r\u00e9lais.test"},
#ifndef _WIN32
      // Bytes that are not UTF-8: a Windows environment cannot hold them.
      {"https://x\xff", std::string(kBuiltinRelayUrl)},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // A null value becomes nullopt, which keeps "unset" apart from the case of a variable set to
    // an empty text.
    relay_url.set(c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(default_relay_url(), c.want);
  }
}

}  // namespace
}  // namespace brenk::state
