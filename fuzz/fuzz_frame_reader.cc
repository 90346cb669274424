// Feeds an arbitrary byte stream to the frame reader, in pieces of a size the
// input chooses, through the connection's small read buffer (of a size the
// input chooses too), and reads frames until the stream ends or is rejected.
// A frame that is accepted must round-trip through the header encoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/stream.h"
#include "wire/buffered_reader.h"
#include "wire/frame.h"

namespace {

class BytesStream : public brenk::platform::Stream {
 public:
  BytesStream(const uint8_t* data, size_t size, size_t chunk)
      : data_(data), size_(size), chunk_(chunk) {}

  brenk::Result<size_t> read_some(std::span<uint8_t> buf) override {
    const size_t n = std::min({buf.size(), chunk_, size_ - pos_});
    if (n > 0) std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  brenk::Status write_all(std::span<const std::span<const uint8_t>>) override {
    return brenk::fail("read-only");
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const size_t buffer = 1 + data[1] % 32;
  BytesStream socket(data + 2, size - 2, chunk);
  brenk::wire::BufferedReader stream(socket, buffer);
  // Every frame consumes at least its 5-byte header, so this bound is never
  // reached by a correct reader; it only stops a reader that loops in place.
  for (size_t i = 0; i <= size; ++i) {
    auto frame = brenk::wire::read_frame(stream);
    if (!frame) return 0;
    if (!brenk::wire::is_valid_tag(frame->tag)) std::abort();
    if (frame->body.size() > brenk::wire::kMaxBody) std::abort();
    auto header = brenk::wire::frame_header(*frame);
    const uint32_t len = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                         (uint32_t{header[2]} << 8) | uint32_t{header[3]};
    if (len != frame->body.size() + 1) std::abort();
    if (header[4] != frame->tag) std::abort();
  }
  std::abort();
}
