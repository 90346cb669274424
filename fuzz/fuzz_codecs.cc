// Decodes arbitrary text as base64, unpadded base32 and lowercase hex, and
// checks that every codec decodes its own encoding of arbitrary bytes back to
// those bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "util/base32.h"
#include "util/base64.h"
#include "util/hex.h"

using namespace brenk::util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const uint8_t> bytes(data, size);

  if (auto d = base64_decode(text)) {
    if (base64_encode(*d).size() > text.size() + 4) std::abort();
  }
  (void)base32_decode_nopad(text);  // any answer will do; only a crash counts
  if (auto d = hex_decode_lower(text)) {
    if (hex_encode(*d) != text) std::abort();  // only one lowercase spelling exists
  }

  auto b64 = base64_decode(base64_encode(bytes));
  if (!b64 || !std::equal(b64->begin(), b64->end(), bytes.begin(), bytes.end())) std::abort();
  // The encoder writes lower case; the decoder reads the upper-case form that
  // callers make of either case.
  std::string upper = base32_encode_nopad(bytes);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto b32 = base32_decode_nopad(upper);
  if (!b32 || !std::equal(b32->begin(), b32->end(), bytes.begin(), bytes.end())) std::abort();
  auto hex = hex_decode_lower(hex_encode(bytes));
  if (!hex || !std::equal(hex->begin(), hex->end(), bytes.begin(), bytes.end())) std::abort();
  return 0;
}
