#pragma once
// libcrypto, opened the first time a key is made, used or checked instead of
// at start-up, so that an idle daemon does not carry its pages. The OpenSSL
// headers supply only types and constants here; every call goes through
// CryptoApi.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "util/result.h"

namespace brenk::state {

// The OpenSSL 3 library the program is built against.
inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The libcrypto functions of the Ed25519 code, with their own signatures.
struct CryptoApi {
  decltype(&::ERR_get_error) err_get_error = nullptr;
  decltype(&::ERR_error_string_n) err_error_string_n = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
  decltype(&::EVP_PKEY_new_raw_private_key) evp_pkey_new_raw_private_key = nullptr;
  decltype(&::EVP_PKEY_get_raw_public_key) evp_pkey_get_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_free) evp_pkey_free = nullptr;
  decltype(&::EVP_MD_CTX_new) evp_md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) evp_md_ctx_free = nullptr;
  decltype(&::EVP_DigestSignInit) evp_digest_sign_init = nullptr;
  decltype(&::EVP_DigestSign) evp_digest_sign = nullptr;
  decltype(&::RAND_priv_bytes) rand_priv_bytes = nullptr;
  decltype(&::BN_CTX_new) bn_ctx_new = nullptr;
  decltype(&::BN_CTX_free) bn_ctx_free = nullptr;
  decltype(&::BN_new) bn_new = nullptr;
  decltype(&::BN_free) bn_free = nullptr;
  decltype(&::BN_set_word) bn_set_word = nullptr;
  decltype(&::BN_set_bit) bn_set_bit = nullptr;
  decltype(&::BN_sub) bn_sub = nullptr;
  decltype(&::BN_cmp) bn_cmp = nullptr;
  decltype(&::BN_is_zero) bn_is_zero = nullptr;
  decltype(&::BN_rshift) bn_rshift = nullptr;
  decltype(&::BN_lebin2bn) bn_lebin2bn = nullptr;
  decltype(&::BN_mod_inverse) bn_mod_inverse = nullptr;
  decltype(&::BN_mod_add) bn_mod_add = nullptr;
  decltype(&::BN_mod_sub) bn_mod_sub = nullptr;
  decltype(&::BN_mod_mul) bn_mod_mul = nullptr;
  decltype(&::BN_mod_sqr) bn_mod_sqr = nullptr;
  decltype(&::BN_mod_exp) bn_mod_exp = nullptr;
};

// Opens `soname` and resolves every function of CryptoApi. Fails with a text
// that names the library and, for a missing function, the function.
Result<CryptoApi> load_crypto_api(const std::string& soname);

// libcrypto from kCryptoLibrary, loaded on the first call; every later call
// returns the same outcome, a failure included. Thread-safe.
const Result<CryptoApi>& crypto_api();

}  // namespace brenk::state
