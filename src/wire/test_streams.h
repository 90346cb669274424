#pragma once
// In-memory streams for the wire tests.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace brenk::wire::testing {

// Serves a fixed byte string in pieces of at most `chunk` bytes, then end of
// stream (or `error` when set). Counts what was consumed.
class ScriptedReader : public platform::Stream {
 public:
  explicit ScriptedReader(std::vector<uint8_t> data, size_t chunk = 7)
      : data_(std::move(data)), chunk_(chunk) {}

  std::string error;  // returned at the end instead of end of stream
  size_t consumed() const { return pos_; }

  Result<size_t> read_some(std::span<uint8_t> buf) override {
    if (pos_ == data_.size()) {
      if (!error.empty()) return fail(error);
      return size_t{0};
    }
    const size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  Status write_all(std::span<const std::span<const uint8_t>>) override { return fail("read-only"); }

 private:
  std::vector<uint8_t> data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Records every write_all call; fails each call after `fail_after` calls.
class RecordingWriter : public platform::Stream {
 public:
  size_t fail_after = SIZE_MAX;

  Result<size_t> read_some(std::span<uint8_t>) override { return size_t{0}; }
  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    std::lock_guard lock(mu_);
    if (calls_ >= fail_after) return fail("Broken pipe (os error 32)");
    ++calls_;
    part_counts_.push_back(parts.size());
    for (auto p : parts) bytes_.insert(bytes_.end(), p.begin(), p.end());
    return ok();
  }

  size_t calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<size_t> part_counts() const {
    std::lock_guard lock(mu_);
    return part_counts_;
  }
  std::vector<uint8_t> bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  mutable std::mutex mu_;
  size_t calls_ = 0;
  std::vector<size_t> part_counts_;
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace brenk::wire::testing
