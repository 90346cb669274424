#pragma once
// A connected, full-duplex byte stream (on Linux a Unix-domain socket). One
// thread may read while another writes; neither call blocks the other.
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace brenk::platform {

class Stream {
 public:
  virtual ~Stream() = default;

  // Blocks until at least one byte is available and reads up to buf.size()
  // bytes. Returns 0 at the end of the stream; an error text on failure.
  virtual Result<size_t> read_some(std::span<uint8_t> buf) = 0;

  // Writes every byte of every part, in order, retrying partial and
  // interrupted writes. A write that makes no progress is an error.
  virtual Status write_all(std::span<const std::span<const uint8_t>> parts) = 0;
};

}  // namespace brenk::platform
