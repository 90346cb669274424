#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "state/ed25519.h"
#include "util/random.h"

namespace brenk::state {
namespace {

// libgcrypt wants to be told once, before any other call, that the program
// is done configuring it. Its secure-memory pool is left off: the seed lives
// in the caller's own memory, which wipes it itself.
bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

std::string gcrypt_error(const char* what, gcry_error_t err) {
  return fmt::format("{}: {}", what, gcry_strerror(err));
}

Result<Sexp> secret_key(const Ed25519Seed& seed) {
  if (!gcrypt_ready()) return fail("ed25519 key: libgcrypt is older than the program needs");
  gcry_sexp_t raw = nullptr;
  const gcry_error_t err =
      gcry_sexp_build(&raw, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                      static_cast<int>(seed.size()), seed.data());
  if (err != 0) return fail(gcrypt_error("ed25519 key", err));
  return Sexp(raw);
}

// The 32 bytes of one named element of a signature, which are written in
// full (little-endian encodings keep their zero bytes).
bool copy_token(gcry_sexp_t sig, const char* name, uint8_t* out) {
  Sexp token(gcry_sexp_find_token(sig, name, 0));
  if (!token) return false;
  size_t len = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &len);
  if (data == nullptr || len != 32) return false;
  std::memcpy(out, data, 32);
  return true;
}

Mpi mpi_ui(unsigned long v) { return Mpi(gcry_mpi_set_ui(nullptr, v)); }

}  // namespace

Result<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed) {
  auto key = secret_key(seed);
  if (!key) return fail(key.error());
  gcry_ctx_t raw_ctx = nullptr;
  if (gcry_error_t err = gcry_mpi_ec_new(&raw_ctx, key->get(), nullptr); err != 0) {
    return fail(gcrypt_error("ed25519 public key", err));
  }
  std::unique_ptr<gcry_context, CtxFree> ctx(raw_ctx);
  // The encoded point of the public key, computed from the seed on request.
  Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (!q) return fail("ed25519 public key: the library derived no public key");
  unsigned int nbits = 0;
  const void* bytes = gcry_mpi_get_opaque(q.get(), &nbits);
  Ed25519PublicKey pub{};
  if (bytes == nullptr || nbits != pub.size() * 8) {
    return fail("ed25519 public key: the library's public key is not 32 bytes");
  }
  std::memcpy(pub.data(), bytes, pub.size());
  return pub;
}

Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::span<const uint8_t> message) {
  auto key = secret_key(seed);
  if (!key) return fail(key.error());
  gcry_sexp_t raw_data = nullptr;
  // An empty message still needs a pointer to something.
  static const uint8_t kNothing = 0;
  gcry_error_t err = gcry_sexp_build(&raw_data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                     static_cast<int>(message.size()),
                                     message.empty() ? &kNothing : message.data());
  if (err != 0) return fail(gcrypt_error("ed25519 sign", err));
  Sexp data(raw_data);
  gcry_sexp_t raw_sig = nullptr;
  if (err = gcry_pk_sign(&raw_sig, data.get(), key->get()); err != 0) {
    return fail(gcrypt_error("ed25519 sign", err));
  }
  Sexp sig(raw_sig);
  Ed25519Signature out{};
  if (!copy_token(sig.get(), "r", out.data()) || !copy_token(sig.get(), "s", out.data() + 32)) {
    return fail("ed25519 sign: the library's signature is not 64 bytes");
  }
  return out;
}

Result<Ed25519Seed> ed25519_random_seed() {
  Ed25519Seed seed{};
  secure_random(seed.data(), seed.size());
  return seed;
}

bool ed25519_point_is_valid(std::span<const uint8_t, 32> bytes) {
  if (!gcrypt_ready()) return false;  // refuse rather than accept unchecked
  // p = 2^255 - 19
  Mpi p = mpi_ui(0), one = mpi_ui(1);
  gcry_mpi_set_bit(p.get(), 255);
  gcry_mpi_sub_ui(p.get(), p.get(), 19);
  // d = -121665 / 121666 mod p
  Mpi d = mpi_ui(0), tmp = mpi_ui(121666);
  if (!gcry_mpi_invm(d.get(), tmp.get(), p.get())) return false;
  gcry_mpi_set_ui(tmp.get(), 121665);
  gcry_mpi_mulm(d.get(), d.get(), tmp.get(), p.get());
  gcry_mpi_subm(d.get(), p.get(), d.get(), p.get());

  // 1. y from the little-endian bytes with the top bit cleared; x_0 the top bit.
  uint8_t be[32];
  std::reverse_copy(bytes.begin(), bytes.end(), be);
  const bool x0 = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;
  gcry_mpi_t raw_y = nullptr;
  if (gcry_mpi_scan(&raw_y, GCRYMPI_FMT_USG, be, sizeof be, nullptr) != 0) return false;
  Mpi y(raw_y);
  if (gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;

  // 2. u = y^2 - 1, v = d*y^2 + 1, candidate x = u*v^3 * (u*v^7)^((p-5)/8).
  Mpi y2 = mpi_ui(0), u = mpi_ui(0), v = mpi_ui(0), v3 = mpi_ui(0), v7 = mpi_ui(0), t = mpi_ui(0),
      e = mpi_ui(0), x = mpi_ui(0);
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p.get());
  gcry_mpi_mulm(v.get(), d.get(), y2.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  gcry_mpi_mulm(tmp.get(), v.get(), v.get(), p.get());    // v^2
  gcry_mpi_mulm(v3.get(), tmp.get(), v.get(), p.get());   // v^3
  gcry_mpi_mulm(tmp.get(), v3.get(), v3.get(), p.get());  // v^6
  gcry_mpi_mulm(v7.get(), tmp.get(), v.get(), p.get());   // v^7
  gcry_mpi_mulm(t.get(), u.get(), v7.get(), p.get());     // u*v^7
  gcry_mpi_sub_ui(e.get(), p.get(), 5);
  gcry_mpi_rshift(e.get(), e.get(), 3);  // (p-5)/8
  gcry_mpi_powm(t.get(), t.get(), e.get(), p.get());
  gcry_mpi_mulm(x.get(), u.get(), v3.get(), p.get());
  gcry_mpi_mulm(x.get(), x.get(), t.get(), p.get());

  // 3. v*x^2 == u: x is a root; == -u: x * 2^((p-1)/4) is; otherwise none.
  Mpi vx2 = mpi_ui(0), neg_u = mpi_ui(0);
  gcry_mpi_mulm(vx2.get(), x.get(), x.get(), p.get());
  gcry_mpi_mulm(vx2.get(), vx2.get(), v.get(), p.get());
  gcry_mpi_subm(neg_u.get(), p.get(), u.get(), p.get());
  if (gcry_mpi_cmp(vx2.get(), u.get()) != 0) {
    if (gcry_mpi_cmp(vx2.get(), neg_u.get()) != 0) return false;
    Mpi sqrt_m1 = mpi_ui(0), two = mpi_ui(2);
    gcry_mpi_sub(e.get(), p.get(), one.get());
    gcry_mpi_rshift(e.get(), e.get(), 2);
    gcry_mpi_powm(sqrt_m1.get(), two.get(), e.get(), p.get());
    gcry_mpi_mulm(x.get(), x.get(), sqrt_m1.get(), p.get());
  }

  // 4. x = 0 cannot carry a sign bit.
  return !(gcry_mpi_cmp_ui(x.get(), 0) == 0 && x0);
}

}  // namespace brenk::state
