#pragma once
// The retained output of one session with absolute byte offsets: offset 0 is
// the first byte the program ever wrote; the ring keeps the newest `limit`
// bytes. Not thread-safe: the session's ring lock guards it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace brenk::session {

class OutputRing {
 public:
  // Reserves nothing: the first output takes min(limit, 1024) bytes or what
  // it needs, and storage grows with the output up to the limit. A limit of 0
  // is raised to 1.
  explicit OutputRing(uint64_t limit);

  // Adds bytes at the back; afterwards at most `limit` bytes are retained.
  // When the storage cannot grow (no memory), the limit becomes the size it
  // has: the ring goes on as a full ring, dropping its oldest bytes, and never
  // throws.
  void append(std::span<const uint8_t> bytes);

  struct Slice {
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<uint8_t> bytes;  // the retained output at offsets [from, to)
  };

  // The retained bytes from offset `since` on. A negative `since` gives
  // (total, total, nothing); one below base starts at base; one at or past
  // the total gives (total, total, nothing). When more than `max_bytes`
  // would be returned, only the newest `max_bytes` are, and `from` says so.
  Slice read_since(int64_t since, uint64_t max_bytes = UINT64_MAX) const;

  uint64_t limit() const { return limit_; }
  uint64_t total_written() const { return total_; }
  uint64_t base() const { return total_ - len_; }
  uint64_t size() const { return len_; }
  size_t capacity() const { return cap_; }

 private:
  // Storage for `needed` bytes, or else a lower limit (see append).
  void make_room(size_t needed);
  void copy_out(size_t logical_start, size_t n, uint8_t* out) const;

  uint64_t limit_;
  std::unique_ptr<uint8_t[]> storage_;  // circular, cap_ bytes, not zero-filled; none yet: cap_ 0
  size_t cap_ = 0;
  size_t head_ = 0;     // index of the oldest retained byte
  size_t len_ = 0;      // retained bytes
  uint64_t total_ = 0;  // bytes ever appended
};

}  // namespace brenk::session
