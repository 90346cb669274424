#include "session/output_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brenk::session {
namespace {
// Small: most sessions sit idle after a prompt, and each idle session's
// memory counts when there are hundreds of them.
constexpr size_t kInitialBytes = 1024;
constexpr size_t kGentleGrowthFrom = 64u << 20;
}  // namespace

OutputRing::OutputRing(uint64_t limit) : limit_(limit == 0 ? 1 : limit) {}

void OutputRing::make_room(size_t needed) {
  if (needed <= cap_) return;
  // Doubling keeps appends amortised O(1); past kGentleGrowthFrom the steps
  // get smaller, so a ring that is allowed to be huge never asks for much
  // more than its output needs. The limit caps the storage, since never more
  // than `limit` bytes are retained.
  size_t step = cap_ < kGentleGrowthFrom ? cap_ : cap_ / 4;
  size_t cap = std::max({needed, cap_ + step, kInitialBytes});
  cap = static_cast<size_t>(std::min<uint64_t>(cap, limit_));
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[cap]);
  if (!fresh && cap > needed) {
    cap = needed;
    fresh.reset(new (std::nothrow) uint8_t[cap]);
  }
  if (!fresh) {
    // The memory is not there: this ring stops growing and from now on
    // behaves as a full ring of the size it has, dropping its oldest bytes.
    // Only this session loses history; the daemon and its other sessions go
    // on.
    limit_ = cap_;
    return;
  }
  copy_out(0, len_, fresh.get());
  storage_ = std::move(fresh);
  cap_ = cap;
  head_ = 0;
}

void OutputRing::copy_out(size_t logical_start, size_t n, uint8_t* out) const {
  if (n == 0) return;
  size_t pos = (head_ + logical_start) % cap_;
  size_t first = std::min(n, cap_ - pos);
  std::memcpy(out, storage_.get() + pos, first);
  if (first < n) std::memcpy(out + first, storage_.get(), n - first);
}

void OutputRing::append(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n == 0) return;
  total_ += n;
  // Room first: when the storage cannot grow, the limit drops to what it has.
  make_room(static_cast<size_t>(std::min<uint64_t>(limit_, len_ + n)));
  if (cap_ == 0) return;  // not even the first block could be had: nothing is retained
  if (n >= limit_) {
    // The new bytes alone fill the ring: keep their newest `limit` bytes.
    size_t keep = static_cast<size_t>(limit_);
    std::memcpy(storage_.get(), bytes.data() + (n - keep), keep);
    head_ = 0;
    len_ = keep;
    return;
  }
  // Discard the oldest bytes that the new ones push past the limit, then
  // write at the back. The result equals appending first and trimming after.
  if (len_ + n > limit_) {
    size_t drop = static_cast<size_t>(len_ + n - limit_);
    head_ = (head_ + drop) % cap_;
    len_ -= drop;
  }
  size_t tail = (head_ + len_) % cap_;
  size_t first = std::min(n, cap_ - tail);
  std::memcpy(storage_.get() + tail, bytes.data(), first);
  if (first < n) std::memcpy(storage_.get(), bytes.data() + first, n - first);
  len_ += n;
}

OutputRing::Slice OutputRing::read_since(int64_t since, uint64_t max_bytes) const {
  Slice out;
  out.from = out.to = total_;
  if (since < 0) return out;
  uint64_t start = std::max<uint64_t>(static_cast<uint64_t>(since), base());
  if (start >= total_) return out;
  if (total_ - start > max_bytes) start = total_ - max_bytes;
  size_t n = static_cast<size_t>(total_ - start);
  out.from = start;
  out.bytes.resize(n);
  copy_out(static_cast<size_t>(start - base()), n, out.bytes.data());
  return out;
}

}  // namespace brenk::session
