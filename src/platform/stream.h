#pragma once
// A connected, full-duplex byte stream (on Linux a Unix-domain socket). One
// thread may read while another writes; neither call blocks the other.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

  // Writes what the stream takes at once, with one call and without waiting:
  // the number of bytes written from the front of `parts`, 0 when nothing
  // fits now. Never called while write_all runs. Streams that cannot write
  // without waiting (in memory) take nothing here and leave it to write_all.
  virtual Result<size_t> write_now(std::span<const std::span<const uint8_t>> parts) {
    (void)parts;
    return size_t{0};
  }

  // Bounds the reads that follow: once `deadline` has passed, a read_some
  // that finds nothing to read fails ("Connection timed out") instead of
  // waiting; bytes that arrived in time are still read. The deadline holds
  // for every read until it is replaced, so a peer that sends one byte now
  // and then cannot stretch it. nullopt lifts it. Set by the reading thread
  // only. Streams whose reads never wait (in memory) may ignore it.
  virtual void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)deadline;
  }
};

}  // namespace brenk::platform
