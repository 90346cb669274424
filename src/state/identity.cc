/*
 * Converts endpoint ids to and from text and obtains the node's key pair. ensure_identity finds
 * the key path and hands it to ensure_identity_at, which first settles a nodeKey left in the
 * configuration and then calls load_or_create_identity, so a migrated key is read back from its
 * file like any other. Only the seed is stored; from_seed derives the public half each time. Local
 * buffers holding the seed are wiped right after use, before the outcome of that use is checked.
 */
#include "state/identity.h"

#include "platform/file.h"
#include "platform/secure_wipe.h"
#include "state/atomic_write.h"
#include "state/read_file.h"
#include "state/state_dir.h"
#include "util/base32.h"
#include "util/base64.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;

// Follows links, so a link whose target is missing counts as no key file.
bool metadata_readable(const fs::path& path) {
  return platform::stat_path(platform::utf8_path(path), platform::Follow::Links).has_value();
}

}  // namespace

std::string endpoint_id_to_text(const EndpointId& id) { return util::hex_encode(id.bytes); }

// The limit is in bytes: 18 is the first length above 8 + 1 + 8 = 17.
std::string short_endpoint_id(std::string_view text) {
  if (text.size() < 18) return std::string(text);
  // Characters, not bytes: step over whole UTF-8 sequences at both ends.
  size_t head = 0;
  for (int n = 0; n < 8 && head < text.size(); ++n) {
    ++head;
    while (head < text.size() && (static_cast<uint8_t>(text[head]) & 0xc0) == 0x80) ++head;
  }
  size_t tail = text.size();
  for (int n = 0; n < 8 && tail > 0; ++n) {
    --tail;
    while (tail > 0 && (static_cast<uint8_t>(text[tail]) & 0xc0) == 0x80) --tail;
  }
  // Multi-byte text can make the two ends overlap. Nine 2-byte characters are 18 bytes: head stops
  // at 16 and tail at 2, so tail moves up to 16 and only the ninth character follows the ellipsis.
  if (tail < head) tail = head;
  return std::string(text.substr(0, head)) + "\u2026" + std::string(text.substr(tail));
}

// The length alone picks the form: 32 bytes are 64 hex digits, or 52 base32 symbols, whose 260
// bits leave 4 unused.
Result<EndpointId> parse_endpoint_id(std::string_view text) {
  EndpointId id;
  if (text.size() == 64) {
    auto bytes = util::hex_decode_lower(text);
    if (!bytes) return fail("failed to decode hex string");
    std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  } else {
    if (text.size() != 52) return fail("invalid length");
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    auto bytes = util::base32_decode_nopad(upper);
    if (!bytes || bytes->size() != 32) return fail("failed to decode base32 string");
    std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  }
  // Both forms meet here, so an id returned by this function is a decodable point, which an
  // EndpointId filled in directly need not be.
  if (!ed25519_point_is_valid(std::span<const uint8_t, 32>(id.bytes))) {
    return fail("data is not a valid public key");
  }
  return id;
}

Result<NodeIdentity> NodeIdentity::from_seed(const Ed25519Seed& seed) {
  auto pub = ed25519_public_key(seed);
  if (!pub) return fail(pub.error());
  NodeIdentity id;
  id.seed_ = seed;
  id.public_.bytes = *pub;
  return id;
}

NodeIdentity::~NodeIdentity() { platform::secure_wipe(seed_.data(), seed_.size()); }

Result<Ed25519Signature> NodeIdentity::sign(std::span<const uint8_t> message) const {
  return ed25519_sign(seed_, message);
}

Result<fs::path> key_path() {
  auto dir = state_dir();
  if (!dir) return fail(dir.error());
  return *dir / kKeyFileName;
}

Result<NodeIdentity> load_or_create_identity(const fs::path& path) {
  // The key has a fixed size: one byte more is already the wrong length.
  auto bytes = read_whole_file(path, std::tuple_size_v<Ed25519Seed>);
  if (!bytes) {
    if (bytes.error().too_large) return fail("{}: expected 32 key bytes", path.string());
    // Creation is reserved for a file that does not exist. After another read error, a new key
    // could replace an identity that is still there.
    if (!bytes.error().not_found) return fail(bytes.error().text);
    auto seed = ed25519_random_seed();
    if (!seed) return fail(seed.error());
    auto identity = NodeIdentity::from_seed(*seed);
    platform::secure_wipe(seed->data(), seed->size());
    if (!identity) return fail(identity.error());
    // Stored before it is returned: a node running on an unsaved key would come back under another
    // endpoint id after a restart.
    if (auto st = write_atomic(path, std::span<const uint8_t>(identity->seed())); !st) {
      return fail(st.error());
    }
    log::main().debug("created a new node key at {} (endpoint {})", path.string(),
                      identity->endpoint_text());
    return identity;
  }
  // Catches short files, an empty one included; longer ones already failed at the read limit.
  if (bytes->size() != 32) {
    platform::secure_wipe(bytes->data(), bytes->size());
    return fail("{}: expected 32 key bytes", path.string());
  }
  Ed25519Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  platform::secure_wipe(bytes->data(), bytes->size());
  auto identity = NodeIdentity::from_seed(seed);
  platform::secure_wipe(seed.data(), seed.size());
  return identity;
}

Result<EnsuredIdentity> ensure_identity_at(const fs::path& key_file, NodeConfig& config) {
  bool changed = false;
  if (config.node_key) {
    if (metadata_readable(key_file)) {
      // The key file is the one place of the key; the legacy copy is not
      // even decoded.
      config.node_key.reset();
      changed = true;
      log::main().debug("dropped the legacy nodeKey: {} exists", key_file.string());
    } else {
      auto decoded = util::base64_decode(util::trim_whitespace(*config.node_key));
      if (!decoded) return fail("brenkd.json nodeKey: invalid base64: {}", decoded.error());
      if (decoded->size() != 32) {
        platform::secure_wipe(decoded->data(), decoded->size());
        return fail("brenkd.json nodeKey: expected 32 key bytes");
      }
      auto st = write_atomic(key_file, std::span<const uint8_t>(*decoded));
      platform::secure_wipe(decoded->data(), decoded->size());
      // nodeKey is dropped only after the write has succeeded, since until then the configuration
      // may hold the sole copy of the key. The status waits in st so that the decoded bytes are
      // wiped on failure too.
      if (!st) return fail(st.error());
      config.node_key.reset();
      changed = true;
      log::main().debug("moved the legacy nodeKey into {}", key_file.string());
    }
  }
  auto identity = load_or_create_identity(key_file);
  if (!identity) return fail(identity.error());
  // The declared copy operations and destructor suppress an implicit move constructor, so
  // std::move copies the identity here, and the source wipes its own seed when it goes out of
  // scope.
  return EnsuredIdentity{std::move(*identity), changed};
}

Result<EnsuredIdentity> ensure_identity(NodeConfig& config) {
  auto path = key_path();
  if (!path) return fail(path.error());
  return ensure_identity_at(*path, config);
}

}  // namespace brenk::state
