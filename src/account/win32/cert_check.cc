/*
 * Turns a PEM file of authorities into an in-memory certificate store, then judges a server's
 * certificate against such a store. load_authorities decodes the file block by block, and its
 * store is what check_chain takes as `roots`. There the system builds a chain and three tests
 * follow in order: its top must be one of `roots`, its status may carry just the tolerated faults,
 * and the SSL policy must accept the name and dates. An empty optional means they all passed.
 */
#include "account/win32/cert_check.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/win32/wide.h"

namespace brenk::account {

Result<Store> load_authorities(const std::string& path) {
  auto text = platform::read_whole_file(path, 16u << 20);
  if (!text) {
    if (text.error().too_large()) return fail("SSL_CERT_FILE {}: larger than 16 MiB", path);
    return fail("SSL_CERT_FILE {}: {}", path, text.error().error->text());
  }
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return fail("SSL_CERT_FILE: {}", platform::windows_error_text(::GetLastError()));
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t added = 0;
  for (size_t at = text->find(kBegin); at != std::string::npos; at = text->find(kBegin, at)) {
    const size_t end = text->find(kEnd, at);
    // A block that is opened but not closed ends the scan; the certificates already added still
    // count.
    if (end == std::string::npos) break;
    const std::string block = text->substr(at, end + kEnd.size() - at);
    // Moving on before decoding lets the `continue`s below skip a bad block instead of finding it
    // again forever.
    at = end + kEnd.size();
    DWORD size = 0;
    // The null buffer makes this call report just the decoded length; the second call fills `der`
    // and sets `size` to the bytes written.
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    // ALWAYS adds a repeated certificate again, so `added` counts accepted blocks, not distinct
    // authorities.
    if (::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++added;
    }
  }
  if (added == 0) return fail("SSL_CERT_FILE {}: no certificate in it", path);
  return store;
}

std::optional<std::string> check_chain(PCCERT_CONTEXT cert, HCERTSTORE roots,
                                       const std::wstring& host) {
  // GetLastError is read when this runs, so it has to be called right after the step that failed.
  auto cannot = [](const char* step) {
    return fmt::format("cannot check the certificate ({}): {}", step,
                       platform::windows_error_text(::GetLastError()));
  };
  // The chain is built from the server's own intermediates and the given
  // authorities; the system's roots may take part, but the root it ends at
  // must be one of the given ones.
  Store pool(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!pool || !::CertAddStoreToCollection(pool.get(), roots, 0, 0) ||
      (cert->hCertStore != nullptr &&
       !::CertAddStoreToCollection(pool.get(), cert->hCertStore, 0, 0))) {
    return cannot("store");
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, cert, nullptr, pool.get(), &para, 0, nullptr, &chain)) {
    return cannot("chain");
  }
  // Owned at once, so the returns below free the chain too.
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&::CertFreeCertificateChain)> owned(
      chain, &::CertFreeCertificateChain);
  constexpr const char* kUntrusted = "the account service's certificate is not trusted: ";
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return std::string(kUntrusted) + "no chain";
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // Elements run from the server's certificate upwards: in a chain of three, index 2 is the root.
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT found =
      ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  if (found == nullptr) {
    return std::string(kUntrusted) + "it does not chain to an authority of SSL_CERT_FILE";
  }
  ::CertFreeCertificateContext(found);
  // Every fault but the root's being unknown to the system (it is one of
  // ours) and revocation that cannot be looked up (nobody publishes it for a
  // throwaway authority).
  const DWORD tolerated = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION;
  // An untrusted root (0x20) with an expired certificate (0x1) gives 0x21; masking leaves 0x1, so
  // it is refused, and the message shows the full 0x21.
  if ((chain->TrustStatus.dwErrorStatus & ~tolerated) != 0) {
    return fmt::format("{}chain status {:#x}", kUntrusted, chain->TrustStatus.dwErrorStatus);
  }
  // The name and the dates, by the system's own rules for a server.
  HTTPSPolicyCallbackData ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA: the root was checked above
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value tells whether the policy could be evaluated; the verdict itself is in
  // status.dwError.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return cannot("policy");
  }
  if (status.dwError != 0) {
    return kUntrusted + platform::windows_error_text(status.dwError);
  }
  return std::nullopt;
}

}  // namespace brenk::account
