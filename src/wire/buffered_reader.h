#pragma once
// The reading side of a connection through a small buffer: a request's length
// word, tag and body usually arrive with one system call instead of three.
// Reads at least as large as the buffer, asked for while nothing is buffered,
// go straight into the caller's memory, so large bodies are copied once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/stream.h"

namespace brenk::wire {

class BufferedReader final : public platform::Stream {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  explicit BufferedReader(platform::Stream& inner, size_t capacity = kDefaultCapacity);

  // Buffered bytes first; a read of the inner stream only when none is left.
  Result<size_t> read_some(std::span<uint8_t> buf) override;

  // Deadlines bound the inner stream's reads; buffered bytes are always
  // there to read.
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    inner_.set_read_deadline(deadline);
  }

  // Bytes read from the inner stream and not yet taken.
  size_t buffered() const { return end_ - pos_; }

  // Writes are the inner stream's own.
  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    return inner_.write_all(parts);
  }

 private:
  platform::Stream& inner_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;  // allocated at the first buffered read
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace brenk::wire
