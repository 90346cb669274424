/*
 * Derives Ed25519 public keys, signs messages, draws random seeds and checks encoded points, with
 * libcrypto called through the table from crypto_api(). Each public function fetches that table
 * first; without it the point check answers false and the others return an error. Keys and
 * signatures use OpenSSL's EVP calls, while the point check does the curve arithmetic itself on
 * big numbers.
 */
#include "state/ed25519.h"

#include <memory>

#include "state/posix/crypto_api.h"

namespace brenk::state {
namespace {

// The free functions, too, are known only at run time, so each of these deleters carries a pointer
// to the table, which must outlive the object. unique_ptr does not call a deleter for null, so a
// failed allocation needs no care here.
struct PkeyFree {
  const CryptoApi* api;
  void operator()(EVP_PKEY* p) const { api->evp_pkey_free(p); }
};
struct MdCtxFree {
  const CryptoApi* api;
  void operator()(EVP_MD_CTX* p) const { api->evp_md_ctx_free(p); }
};
struct BnCtxFree {
  const CryptoApi* api;
  void operator()(BN_CTX* p) const { api->bn_ctx_free(p); }
};
struct BnFree {
  const CryptoApi* api;
  void operator()(BIGNUM* p) const { api->bn_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Takes the oldest error in this thread's OpenSSL queue, then empties the queue so that leftovers
// are not reported as the cause of a later failure. With nothing queued the result reads like
// "ed25519 sign: unknown error".
std::string openssl_error(const CryptoApi& api, const char* what) {
  unsigned long e = api.err_get_error();
  char buf[256] = "unknown error";
  if (e != 0) api.err_error_string_n(e, buf, sizeof buf);
  api.err_clear_error();
  return fmt::format("{}: {}", what, buf);
}

// libcrypto, or why it is missing in the form "{what}: {why}".
Result<const CryptoApi*> crypto(const char* what) {
  const Result<CryptoApi>& api = crypto_api();
  if (!api) return fail("{}: {}", what, api.error());
  return &*api;
}

// OpenSSL takes the 32-byte seed as the raw private key and works out the public half itself, so
// the seed is all a caller has to keep.
Result<Pkey> private_key(const CryptoApi& api, const Ed25519Seed& seed) {
  Pkey key(api.evp_pkey_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
           PkeyFree{&api});
  if (!key) return fail(openssl_error(api, "ed25519 key"));
  return key;
}

}  // namespace

Result<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed) {
  auto api = crypto("ed25519 key");
  if (!api) return fail(api.error());
  const CryptoApi& c = **api;
  auto key = private_key(c, seed);
  if (!key) return fail(key.error());
  Ed25519PublicKey pub{};
  size_t len = pub.size();
  // len goes in as the room in pub and comes back as the bytes written; another length counts as a
  // failure even when the call returns 1.
  if (c.evp_pkey_get_raw_public_key(key->get(), pub.data(), &len) != 1 || len != pub.size()) {
    return fail(openssl_error(c, "ed25519 public key"));
  }
  return pub;
}

Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::span<const uint8_t> message) {
  auto api = crypto("ed25519 key");
  if (!api) return fail(api.error());
  const CryptoApi& c = **api;
  auto key = private_key(c, seed);
  if (!key) return fail(key.error());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(c.evp_md_ctx_new(), MdCtxFree{&c});
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a digest for
  // this key type.
  if (!ctx || c.evp_digest_sign_init(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return fail(openssl_error(c, "ed25519 sign"));
  }
  Ed25519Signature sig{};
  size_t len = sig.size();
  // Ed25519 has no update step in OpenSSL, so the message must be given whole, in one call.
  if (c.evp_digest_sign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    return fail(openssl_error(c, "ed25519 sign"));
  }
  return sig;
}

Result<Ed25519Seed> ed25519_random_seed() {
  auto api = crypto("random key");
  if (!api) return fail(api.error());
  const CryptoApi& c = **api;
  Ed25519Seed seed{};
  // Only 1 means success. OpenSSL can also return a negative value, which a plain test for
  // non-zero would take as success.
  if (c.rand_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return fail(openssl_error(c, "random key"));
  }
  return seed;
}

// Tries to recover x from an encoded point and reports only whether that works. It refuses a y
// that is not below p, a y with no matching x, and a sign bit on x = 0. A failed allocation or
// calculation also gives false.
bool ed25519_point_is_valid(std::span<const uint8_t, 32> bytes) {
  const Result<CryptoApi>& api = crypto_api();
  if (!api) return false;  // no way to check: refuse rather than accept unchecked
  const CryptoApi& a = *api;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(a.bn_ctx_new(), BnCtxFree{&a});
  auto bn_new = [&a] { return Bn(a.bn_new(), BnFree{&a}); };
  // BN_new starts at zero, which the setting of p relies on: bit 255 alone makes 2^255, and 19 is
  // then taken off.
  Bn p = bn_new(), d = bn_new(), y = bn_new(), one = bn_new(), y2 = bn_new(), u = bn_new(),
     v = bn_new(), t = bn_new(), e = bn_new(), x = bn_new(), vx2 = bn_new(), neg_u = bn_new(),
     tmp = bn_new();
  if (!ctx || !p || !d || !y || !one || !y2 || !u || !v || !t || !e || !x || !vx2 || !neg_u ||
      !tmp) {
    return false;  // out of memory: refuse rather than accept unchecked
  }
  BN_CTX* c = ctx.get();
  auto ok = [](int r) { return r == 1; };

  // p = 2^255 - 19
  if (!ok(a.bn_set_word(tmp.get(), 19)) || !ok(a.bn_set_bit(p.get(), 255)) ||
      !ok(a.bn_sub(p.get(), p.get(), tmp.get())) || !ok(a.bn_set_word(one.get(), 1))) {
    return false;
  }
  // d = -121665 / 121666 mod p
  if (!ok(a.bn_set_word(tmp.get(), 121666)) ||
      a.bn_mod_inverse(d.get(), tmp.get(), p.get(), c) == nullptr ||
      !ok(a.bn_set_word(tmp.get(), 121665)) ||
      !ok(a.bn_mod_mul(d.get(), d.get(), tmp.get(), p.get(), c)) ||
      !ok(a.bn_mod_sub(d.get(), p.get(), d.get(), p.get(), c))) {
    return false;
  }

  // 1. y from the little-endian bytes with the top bit cleared; x_0 the top bit.
  uint8_t le[32];
  // Works on a copy, as the input is read-only. Byte 31 is the most significant: 0xff there gives
  // x0 = true and leaves 0x7f for y.
  for (size_t i = 0; i < 32; ++i) le[i] = bytes[i];
  const bool x0 = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;
  if (a.bn_lebin2bn(le, sizeof le, y.get()) == nullptr) return false;
  // Without this, the 19 values from p to 2^255 - 1 would pass as second spellings of 0 to 18.
  if (a.bn_cmp(y.get(), p.get()) >= 0) return false;

  // 2. u = y^2 - 1, v = d*y^2 + 1, candidate x = u*v^3 * (u*v^7)^((p-5)/8).
  if (!ok(a.bn_mod_sqr(y2.get(), y.get(), p.get(), c)) ||
      !ok(a.bn_mod_sub(u.get(), y2.get(), one.get(), p.get(), c)) ||
      !ok(a.bn_mod_mul(v.get(), d.get(), y2.get(), p.get(), c)) ||
      !ok(a.bn_mod_add(v.get(), v.get(), one.get(), p.get(), c))) {
    return false;
  }
  // tmp is scratch, overwritten with v^2, v^6 and 5 in turn, so each product must be taken before
  // the next step. p - 5 is 2^255 - 24, so the shift by 3 loses nothing and gives 2^252 - 3.
  Bn v3 = bn_new(), v7 = bn_new();
  if (!v3 || !v7) return false;
  if (!ok(a.bn_mod_sqr(tmp.get(), v.get(), p.get(), c)) ||            // v^2
      !ok(a.bn_mod_mul(v3.get(), tmp.get(), v.get(), p.get(), c)) ||  // v^3
      !ok(a.bn_mod_sqr(tmp.get(), v3.get(), p.get(), c)) ||           // v^6
      !ok(a.bn_mod_mul(v7.get(), tmp.get(), v.get(), p.get(), c)) ||  // v^7
      !ok(a.bn_mod_mul(t.get(), u.get(), v7.get(), p.get(), c)) ||    // u*v^7
      !ok(a.bn_set_word(tmp.get(), 5)) || !ok(a.bn_sub(e.get(), p.get(), tmp.get())) ||
      !ok(a.bn_rshift(e.get(), e.get(), 3)) ||  // (p-5)/8
      !ok(a.bn_mod_exp(t.get(), t.get(), e.get(), p.get(), c)) ||
      !ok(a.bn_mod_mul(x.get(), u.get(), v3.get(), p.get(), c)) ||
      !ok(a.bn_mod_mul(x.get(), x.get(), t.get(), p.get(), c))) {
    return false;
  }

  // 3. v*x^2 == u: x is a root; == -u: x * 2^((p-1)/4) is; otherwise none.
  if (!ok(a.bn_mod_sqr(vx2.get(), x.get(), p.get(), c)) ||
      !ok(a.bn_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c)) ||
      !ok(a.bn_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), c))) {
    return false;
  }
  // Both sides are already reduced mod p, so a plain compare is enough.
  if (a.bn_cmp(vx2.get(), u.get()) != 0) {
    // Neither u nor -u means that u/v has no square root mod p, so no point has this y.
    if (a.bn_cmp(vx2.get(), neg_u.get()) != 0) return false;
    Bn sqrt_m1 = bn_new();
    if (!sqrt_m1) return false;
    // e is used again, now for (p-1)/4 = 2^253 - 5. 2 to that power is a square root of -1, so
    // multiplying x by it turns v*x^2 from -u into u.
    if (!ok(a.bn_sub(e.get(), p.get(), one.get())) || !ok(a.bn_rshift(e.get(), e.get(), 2)) ||
        !ok(a.bn_set_word(tmp.get(), 2)) ||
        !ok(a.bn_mod_exp(sqrt_m1.get(), tmp.get(), e.get(), p.get(), c)) ||
        !ok(a.bn_mod_mul(x.get(), x.get(), sqrt_m1.get(), p.get(), c))) {
      return false;
    }
  }

  // 4. x = 0 cannot carry a sign bit.
  if (a.bn_is_zero(x.get()) && x0) return false;
  return true;
}

}  // namespace brenk::state
