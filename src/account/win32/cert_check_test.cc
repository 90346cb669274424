/*
 * Checks the loading of authorities and the judging of a chain without a network, using
 * certificates embedded as PEM text. The fixture writes authority text to files in a temporary
 * directory, load_authorities turns them into stores, and cert_of decodes the server's certificate
 * for check_chain. One test varies the store and the host name around that one certificate; the
 * other feeds paths that yield no authority. Validity is judged by the system clock, so the
 * accepting cases hold just within the certificates' dates.
 */
#include "account/win32/cert_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace brenk::account {
namespace {

// A throwaway authority, a second one, and a server certificate for
// "localhost" and 127.0.0.1 that the first one signed (valid for a hundred
// years from 2026; public parts only: checking a chain needs no key).
constexpr const char* kAuthority = R"(-----BEGIN CERTIFICATE-----
MIIBrDCCAVGgAwIBAgIUHGVXN05iK33wTdj7qtR3H7Czs+swCgYIKoZIzj0EAwIw
IjEgMB4GA1UEAwwXYnJlbmsgdGVzdCBjYSBhdXRob3JpdHkwIBcNMjYxMjE2MDEw
NDI3WhgPMjEyNjExMjIwMTA0MjdaMCIxIDAeBgNVBAMMF2JyZW5rIHRlc3QgY2Eg
YXV0aG9yaXR5MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8TA9VwevoAD5RJSy
OL8XFuBP6oltis+C7zwze25DR8gBOtlI3ugzD/xKM9zEYdkSsh2/o7wX/LsDjUOG
zosBpqNjMGEwHQYDVR0OBBYEFCuHfCQKSTGlJoziyUdwK5TPNi4GMB8GA1UdIwQY
MBaAFCuHfCQKSTGlJoziyUdwK5TPNi4GMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0P
AQH/BAQDAgEGMAoGCCqGSM49BAMCA0kAMEYCIQCcnblby3UcJwLi0hP/K+PvzFp0
04M1oU66H1pha4xQAwIhANtYt0kWoQ3iz2+tbRTFe4sZuouIazozsv+TaiChqmzm
-----END CERTIFICATE-----
)";
// Did not sign the server's certificate: alone it must lead to a refusal, and beside the first
// authority it must change nothing.
constexpr const char* kOtherAuthority = R"(-----BEGIN CERTIFICATE-----
MIIBsTCCAVegAwIBAgIULuv3WQjRVr7duSHIe9KeI5k1BWwwCgYIKoZIzj0EAwIw
JTEjMCEGA1UEAwwaYnJlbmsgdGVzdCBvdGhlciBhdXRob3JpdHkwIBcNMjYxMjE2
MDEwNDI3WhgPMjEyNjExMjIwMTA0MjdaMCUxIzAhBgNVBAMMGmJyZW5rIHRlc3Qg
b3RoZXIgYXV0aG9yaXR5MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEcLLFcp4/
b3YHfj41g2X8u9NRtN1f8eWt9L7b5wPzBs2qGoSv/8qgdpY6RzEKP/E77BvC0Ti3
AJzId+ZG+w2lm6NjMGEwHQYDVR0OBBYEFIiazc6OOqXXPMloTuJR3IOQVAPIMB8G
A1UdIwQYMBaAFIiazc6OOqXXPMloTuJR3IOQVAPIMA8GA1UdEwEB/wQFMAMBAf8w
DgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49BAMCA0gAMEUCIQCjGFXsD3dWPLsuIOjD
SLo2eFPxRICNdT091kg+Qoj/cwIgXrNZy7cloIp2nctBgeXC9FQ9hFTSn5xGxdxg
uBRTjeE=
-----END CERTIFICATE-----
)";
constexpr const char* kServer = R"(-----BEGIN CERTIFICATE-----
MIIByjCCAXCgAwIBAgIUKRGEuTwniU4XMY4YW+YPR5wACpowCgYIKoZIzj0EAwIw
IjEgMB4GA1UEAwwXYnJlbmsgdGVzdCBjYSBhdXRob3JpdHkwIBcNMjYxMjE2MDEw
NDI3WhgPMjEyNjExMjIwMTA0MjdaMBQxEjAQBgNVBAMMCWxvY2FsaG9zdDBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABGxPpSNkTndW1m5njwLn8IIcdr8FObiobU2a
MAcsq5JiZNqx0MLAUA+MVQQM5QSLk/2TlX+u/rWY1mU89IsMz+qjgY8wgYwwCQYD
VR0TBAIwADAOBgNVHQ8BAf8EBAMCB4AwEwYDVR0lBAwwCgYIKwYBBQUHAwEwGgYD
VR0RBBMwEYIJbG9jYWxob3N0hwR/AAABMB0GA1UdDgQWBBTgctVuTL0Il0BLPXZN
GNwHAGOVLTAfBgNVHSMEGDAWgBQrh3wkCkkxpSaM4slHcCuUzzYuBjAKBggqhkjO
PQQDAgNIADBFAiBG2IgOchwOQ61WV5vl4Bctpr6yRTPbMsnMtDaj9NPrBgIhAKM7
+erKAslYv6Fti9iL+VSd/naJhLEsHpavaDlv4u6/
-----END CERTIFICATE-----
)";

struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// Decodes one PEM block in two passes, first for the length and then for the bytes; null when the
// text does not decode or is no certificate.
Cert cert_of(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
    return nullptr;
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
    return nullptr;
  }
  // The context keeps its own copy of the encoded bytes, so `der` may end here.
  return Cert(::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
}

class CertCheck : public ::testing::Test {
 protected:
  // Returns the path as text because load_authorities takes it so and repeats it in its errors.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  testing::TempDir dir_;
};

TEST_F(CertCheck, TrustsExactlyTheGivenAuthorities) {
  const Cert server = cert_of(kServer);
  ASSERT_TRUE(server);
  auto mine = load_authorities(write("mine.pem", kAuthority));
  ASSERT_TRUE(mine) << mine.error();
  // Both authorities in one file: the server's is among them.
  std::string two = kOtherAuthority;
  // The matching authority comes second, so a loader that stopped after the first block would fail
  // the test.
  two.append("\n").append(kAuthority);
  auto both = load_authorities(write("both.pem", two));
  ASSERT_TRUE(both) << both.error();
  auto other = load_authorities(write("other.pem", kOtherAuthority));
  ASSERT_TRUE(other) << other.error();

  EXPECT_EQ(check_chain(server.get(), mine->get(), L"localhost"), std::nullopt);
  EXPECT_EQ(check_chain(server.get(), both->get(), L"localhost"), std::nullopt);

  // Another authority, or another name than the certificate's.
  const auto untrusted = check_chain(server.get(), other->get(), L"localhost");
  ASSERT_TRUE(untrusted);
  // The prefix tells a refusal from a check that could not run, whose text starts with "cannot
  // check the certificate".
  EXPECT_TRUE(untrusted->starts_with("the account service's certificate is not trusted: "))
      << *untrusted;
  // The authority is the right one here, so the refusal can come from the name alone.
  const auto misnamed = check_chain(server.get(), mine->get(), L"example.test");
  ASSERT_TRUE(misnamed);
  EXPECT_TRUE(misnamed->starts_with("the account service's certificate is not trusted: "))
      << *misnamed;
}

TEST_F(CertCheck, AuthorityFilesThatHoldNoneAreRefused) {
  // The file can be read but has no BEGIN marker, so `added` stays 0 and the last check of
  // load_authorities fails it.
  const std::string empty = write("empty.pem", "no certificates here\n");
  auto loaded = load_authorities(empty);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "SSL_CERT_FILE " + empty + ": no certificate in it");

  const std::string missing = (dir_.path() / "missing.pem").string();
  loaded = load_authorities(missing);
  ASSERT_FALSE(loaded);
  // Just the prefix is compared, as the reason after it comes from the platform layer.
  EXPECT_TRUE(loaded.error().starts_with("SSL_CERT_FILE " + missing + ": ")) << loaded.error();
}

}  // namespace
}  // namespace brenk::account
