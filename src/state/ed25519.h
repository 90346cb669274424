#pragma once
// Ed25519 (RFC 8032): public keys from seeds, signatures, and the
// point-decoding check that tells whether 32 bytes are a public key. The
// arithmetic comes from a crypto library: OpenSSL 3's libcrypto on Linux,
// loaded on the first call (when it cannot be, the functions fail with a text
// that names it), libgcrypt, linked in, on Windows.
#include <array>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace brenk::state {

using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// SHA-512 of the seed, clamping, scalar multiplication of the base point.
Result<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed);

// The plain variant (no context, no pre-hashing).
Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::span<const uint8_t> message);

// True when the bytes decode to a point on the curve by RFC 8032 section
// 5.1.3: y (the low 255 bits, little-endian) below p = 2^255-19, a square
// root x of (y^2-1)/(d*y^2+1) exists, and x = 0 does not come with sign bit 1.
// Nothing stricter (small-order or non-canonical points pass as RFC 8032 lets
// them) and nothing looser.
// False as well when the library cannot be used: nothing passes unchecked.
bool ed25519_point_is_valid(std::span<const uint8_t, 32> bytes);

// 32 bytes from the operating system's secure random source.
Result<Ed25519Seed> ed25519_random_seed();

}  // namespace brenk::state
