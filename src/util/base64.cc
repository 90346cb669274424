#include "util/base64.h"

#include <array>

namespace brenk::util {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kPad = '=';

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kStandard[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

std::string encode(std::span<const uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t n = uint32_t{in[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

tl::unexpected<std::string> invalid_symbol(size_t offset, uint8_t byte) {
  return fail("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string base64url_encode_nopad(std::span<const uint8_t> bytes) {
  return encode(bytes, kUrlSafe, false);
}

// Errors are reported in a fixed order so that one input always gives the
// same message: a stray non-alphabet byte in the last place of an input whose
// length leaves one symbol over (typically a newline) is named first; then the
// complete groups are checked left to right; then the final group, whose
// padding may only stand after two or three symbols and only at the end; then
// a lone final symbol (a length no encoder produces); then missing or extra
// padding; then non-zero unused bits.
Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t len = text.size();
  const size_t rem = len % 4;
  if (rem == 1) {
    uint8_t last = in[len - 1];
    if (last != kPad && kDecode[last] == kInvalid) return invalid_symbol(len - 1, last);
  }
  // The last group (complete or not) may carry padding, so it is decoded apart.
  size_t body = len - rem;
  if (rem == 0) body = len >= 4 ? len - 4 : 0;

  std::vector<uint8_t> out;
  out.reserve((len + 3) / 4 * 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint8_t v = kDecode[in[i + k]];
      if (v == kInvalid) return invalid_symbol(i + k, in[i + k]);
      n = (n << 6) | v;
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }

  size_t symbols = 0;
  size_t pads = 0;
  size_t first_pad = 0;
  uint8_t last_symbol = 0;
  uint8_t morsels[4] = {0, 0, 0, 0};
  for (size_t k = 0; body + k < len; ++k) {
    uint8_t b = in[body + k];
    if (b == kPad) {
      // Padding may follow only the second or third symbol of a group.
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // A symbol after padding: report the first pad byte.
    if (pads > 0) return invalid_symbol(body + first_pad, kPad);
    uint8_t v = kDecode[b];
    if (v == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[symbols++] = v;
  }
  if (len > 0 && symbols < 2) return fail("Invalid input length: {}", body + symbols);
  if ((pads + symbols) % 4 != 0) return fail("Invalid padding");

  size_t tail_bytes = symbols * 6 / 8;
  uint32_t n = (uint32_t{morsels[0]} << 26) | (uint32_t{morsels[1]} << 20) |
               (uint32_t{morsels[2]} << 14) | (uint32_t{morsels[3]} << 8);
  uint32_t unused = tail_bytes == 0 ? ~uint32_t{0} : (~uint32_t{0} >> (tail_bytes * 8));
  if ((n & unused) != 0) {
    return fail("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1);
  }
  for (size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<uint8_t>(n >> (24 - 8 * k)));
  return out;
}

}  // namespace brenk::util
