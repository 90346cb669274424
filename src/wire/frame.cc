/*
 * Reads and writes length-prefixed frames on a byte stream. A read takes the length, the tag and
 * then the body, checking each header part before going on. Bytes taken before an error are not
 * put back, so the caller cannot simply retry the frame.
 */
#include "wire/frame.h"

#include <algorithm>
#include <array>

// Pairs with the extern declaration in the header; without it, calls that are not inlined would
// not link.
template class std::vector<uint8_t, brenk::wire::NoZeroAllocator<uint8_t>>;

namespace brenk::wire {

namespace {

constexpr std::array<bool, 256> make_valid_tags() {
  std::array<bool, 256> v{};
  auto set = [&](int lo, int hi) {
    for (int t = lo; t <= hi; ++t) v[static_cast<size_t>(t)] = true;
  };
  set(1, 14);
  set(16, 18);
  set(20, 25);
  set(27, 33);
  set(128, 141);
  set(143, 148);
  set(150, 156);
  return v;
}

constexpr std::array<bool, 256> kValidTags = make_valid_tags();

}  // namespace

bool is_valid_tag(uint8_t tag) { return kValidTags[tag]; }

Status read_exact(platform::Stream& s, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = s.read_some(buf.subspan(got));
    if (!n) return fail(std::move(n.error()));
    // A read of 0 bytes means the end; without this check the loop would never finish.
    if (*n == 0) return fail("early eof");
    got += *n;
  }
  return ok();
}

Result<Frame> read_frame(platform::Stream& s) {
  uint8_t header[4];
  if (auto r = read_exact(s, header); !r) return fail(std::move(r.error()));
  const uint32_t len = load_be32(header);
  if (len == 0) return fail("zero-length frame");
  // Comes before the reserve below, which so never exceeds kMaxBody bytes.
  if (len > kMaxFrame) return fail("frame exceeds MAX_FRAME");

  uint8_t tag = 0;
  if (auto r = read_exact(s, std::span<uint8_t>(&tag, 1)); !r) return fail(std::move(r.error()));
  if (!is_valid_tag(tag)) return fail("unknown frame tag 0x{:02x}", tag);

  // The length word lets the body be allocated once, at its exact size. The
  // pages are only touched as bytes arrive: a client that announces 16 MiB
  // and then sends nothing must not make the daemon hold 16 MiB of memory.
  constexpr size_t kStep = 64 * 1024;
  Frame f;
  f.tag = tag;
  // The length counts the tag, and the zero check above keeps this from wrapping.
  const size_t body_len = len - 1;
  f.body.reserve(body_len);
  while (f.body.size() < body_len) {
    const size_t done = f.body.size();
    // A body of 70000 bytes grows by 65536, then 4464. The reserve keeps earlier bytes from being
    // moved.
    f.body.resize(done + std::min(kStep, body_len - done));
    if (auto r = read_exact(s, std::span<uint8_t>(f.body).subspan(done)); !r) {
      return fail(std::move(r.error()));
    }
  }
  return f;
}

std::array<uint8_t, 5> frame_header(const Frame& f) {
  const auto len = static_cast<uint32_t>(f.body.size() + 1);
  return {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
          static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), f.tag};
}

Status write_frame(platform::Stream& s, const Frame& f) {
  // Checked before frame_header, whose 32-bit length would cut off a much larger size.
  if (f.body.size() > kMaxBody) return fail("frame exceeds MAX_FRAME");
  const auto header = frame_header(f);
  const std::span<const uint8_t> parts[2] = {header, f.body};
  return s.write_all(parts);
}

}  // namespace brenk::wire
