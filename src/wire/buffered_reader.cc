/*
 * Hands out buffered bytes first and calls the inner stream at most once per read, so a short
 * count is normal.
 */
#include "wire/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace brenk::wire {

BufferedReader::BufferedReader(platform::Stream& inner, size_t capacity)
    : inner_(inner), capacity_(std::max<size_t>(capacity, 1)) {}

Result<size_t> BufferedReader::read_some(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ == end_) {
    if (buf.size() >= capacity_) return inner_.read_some(buf);
    if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
    auto n = inner_.read_some(std::span<uint8_t>(buf_.get(), capacity_));
    // On an error or end of stream pos_ still equals end_, so the next call asks the inner stream
    // again.
    if (!n || *n == 0) return n;
    pos_ = 0;
    end_ = *n;
  }
  const size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.get() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace brenk::wire
