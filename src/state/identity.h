#pragma once
// The node's long-lived Ed25519 identity (brenkd.key) and the EndpointId
// text forms by which nodes and peers are known.
#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "state/config.h"
#include "state/ed25519.h"
#include "util/result.h"

namespace brenk::state {

inline constexpr std::string_view kKeyFileName = "brenkd.key";

// A node's public key, 32 bytes. Ordered by bytes, which is also the order of
// the text forms.
struct EndpointId {
  std::array<uint8_t, 32> bytes{};
  friend auto operator<=>(const EndpointId&, const EndpointId&) = default;
};

// 64 lower-case hexadecimal digits.
std::string endpoint_id_to_text(const EndpointId& id);

// A text of 18 or more bytes: its first 8 characters, "…" (U+2026) and its
// last 8 characters; a shorter text unchanged. Works on any text, so that a
// peer id read from elsewhere shortens the same way.
std::string short_endpoint_id(std::string_view text);

// The accepted input forms, used exactly as given (no trimming):
//   64 bytes: lower-case hex only, else "failed to decode hex string";
//   other lengths: base32 without padding in either case; anything but 52
//     characters is "invalid length", a bad symbol or non-zero unused bits
//     "failed to decode base32 string";
//   then the bytes must decode to a curve point, else "data is not a valid
//   public key".
Result<EndpointId> parse_endpoint_id(std::string_view text);

// The node's key pair. The seed is secret: never logged, wiped on destruction.
class NodeIdentity {
 public:
  static Result<NodeIdentity> from_seed(const Ed25519Seed& seed);
  NodeIdentity(const NodeIdentity&) = default;
  NodeIdentity& operator=(const NodeIdentity&) = default;
  ~NodeIdentity();

  const EndpointId& endpoint_id() const { return public_; }
  std::string endpoint_text() const { return endpoint_id_to_text(public_); }
  const Ed25519Seed& seed() const { return seed_; }

  // RFC 8032 signature (plain variant) of `message` under the node's key.
  Result<Ed25519Signature> sign(std::span<const uint8_t> message) const;

 private:
  NodeIdentity() = default;
  Ed25519Seed seed_{};
  EndpointId public_{};
};

// {state_dir}/brenkd.key, or the error of state_dir().
Result<std::filesystem::path> key_path();

// Reads the 32-byte seed at `path`; when the file does not exist, creates a
// new random seed and stores it with write_atomic (mode 0600). Errors: the
// write_atomic message; another read error's system text (without the path);
// "{path}: expected 32 key bytes" for a file of any other length, which is
// never repaired or replaced.
Result<NodeIdentity> load_or_create_identity(const std::filesystem::path& path);

struct EnsuredIdentity {
  NodeIdentity identity;
  bool config_changed;  // nodeKey was dropped from the configuration
};

// The identity of the node, moving a legacy "nodeKey" of the configuration
// into brenkd.key when that file is missing (and dropping "nodeKey" in any
// case once the key file exists). Never saves the configuration. Errors:
// "brenkd.json nodeKey: invalid base64: {decoder message}",
// "brenkd.json nodeKey: expected 32 key bytes", and those of key_path,
// write_atomic and load_or_create_identity.
Result<EnsuredIdentity> ensure_identity(NodeConfig& config);
Result<EnsuredIdentity> ensure_identity_at(const std::filesystem::path& key_file,
                                           NodeConfig& config);

}  // namespace brenk::state
