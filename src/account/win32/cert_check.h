#pragma once
// The certificate authorities that SSL_CERT_FILE names, and the check of a
// server's certificate against exactly those: what the Windows account client
// trusts instead of the system's store when that variable is set (tests bring
// a throwaway authority that way).
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace brenk::account {

struct StoreFree {
  void operator()(HCERTSTORE s) const { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreFree>;

// The authorities of a PEM file ("-----BEGIN CERTIFICATE-----" blocks), as an
// in-memory store. Fails when the file cannot be read or holds none.
Result<Store> load_authorities(const std::string& path);

// Whether `cert` (with the intermediates of its own store) chains to one of
// `roots` (a chain that ends at any other root is refused), is valid now and
// names `host` as a server. Empty when it does; otherwise why not.
std::optional<std::string> check_chain(PCCERT_CONTEXT cert, HCERTSTORE roots,
                                       const std::wstring& host);

}  // namespace brenk::account
