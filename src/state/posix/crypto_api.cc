/*
 * Fills a table of libcrypto function pointers from a library opened at run time. load_crypto_api
 * does this for the library name it is given and returns a full table or an error; crypto_api
 * calls it with the fixed name and keeps the outcome for the whole process.
 */
#include "state/posix/crypto_api.h"

#include "platform/shared_library.h"

namespace brenk::state {

Result<CryptoApi> load_crypto_api(const std::string& soname) {
  auto lib = platform::SharedLibrary::open(soname);
  if (!lib) return fail("cannot load {}: {}", soname, lib.error());
  CryptoApi api;
  // The entries of a braced list are evaluated in order, so every bind is tried even after one has
  // failed. A new function needs a field in CryptoApi and a line here; without the line its
  // pointer stays null.
  const Status bound[] = {
      lib->bind("ERR_get_error", api.err_get_error),
      lib->bind("ERR_error_string_n", api.err_error_string_n),
      lib->bind("ERR_clear_error", api.err_clear_error),
      lib->bind("EVP_PKEY_new_raw_private_key", api.evp_pkey_new_raw_private_key),
      lib->bind("EVP_PKEY_get_raw_public_key", api.evp_pkey_get_raw_public_key),
      lib->bind("EVP_PKEY_free", api.evp_pkey_free),
      lib->bind("EVP_MD_CTX_new", api.evp_md_ctx_new),
      lib->bind("EVP_MD_CTX_free", api.evp_md_ctx_free),
      lib->bind("EVP_DigestSignInit", api.evp_digest_sign_init),
      lib->bind("EVP_DigestSign", api.evp_digest_sign),
      lib->bind("RAND_priv_bytes", api.rand_priv_bytes),
      lib->bind("BN_CTX_new", api.bn_ctx_new),
      lib->bind("BN_CTX_free", api.bn_ctx_free),
      lib->bind("BN_new", api.bn_new),
      lib->bind("BN_free", api.bn_free),
      lib->bind("BN_set_word", api.bn_set_word),
      lib->bind("BN_set_bit", api.bn_set_bit),
      lib->bind("BN_sub", api.bn_sub),
      lib->bind("BN_cmp", api.bn_cmp),
      lib->bind("BN_is_zero", api.bn_is_zero),
      lib->bind("BN_rshift", api.bn_rshift),
      lib->bind("BN_lebin2bn", api.bn_lebin2bn),
      lib->bind("BN_mod_inverse", api.bn_mod_inverse),
      lib->bind("BN_mod_add", api.bn_mod_add),
      lib->bind("BN_mod_sub", api.bn_mod_sub),
      lib->bind("BN_mod_mul", api.bn_mod_mul),
      lib->bind("BN_mod_sqr", api.bn_mod_sqr),
      lib->bind("BN_mod_exp", api.bn_mod_exp),
  };
  for (const Status& st : bound) {
    // Reports the first failure in the order of the list.
    if (!st) return fail("cannot load {}: {}", soname, st.error());
  }
  return api;
}

// The reference stays good until static objects are destroyed at exit, so callers may keep
// pointers into the table.
const Result<CryptoApi>& crypto_api() {
  // A function-local static: loaded once, by whichever thread comes first.
  static const Result<CryptoApi> api = load_crypto_api(kCryptoLibrary);
  return api;
}

}  // namespace brenk::state
