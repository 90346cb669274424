#include "wire/writer.h"

#include <array>
#include <vector>

#include "platform/process.h"
#include "util/log.h"

namespace brenk::wire {
namespace {

// Leaves out the first `n` bytes of `parts`.
void drop_front(std::vector<std::span<const uint8_t>>& parts, size_t n) {
  size_t whole = 0;
  while (whole < parts.size() && n >= parts[whole].size()) n -= parts[whole++].size();
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(whole));
  if (n > 0 && !parts.empty()) parts.front() = parts.front().subspan(n);
}

}  // namespace

void run_writer(OutboundQueue& queue, platform::Stream& stream) {
  std::vector<FramePtr> batch;
  batch.reserve(kWriteBatch);
  std::vector<std::array<uint8_t, 5>> headers(kWriteBatch);
  std::vector<std::span<const uint8_t>> parts;
  parts.reserve(2 * kWriteBatch);

  // A connection that fell far behind held up to kQueueFrames frames, or
  // its byte budget of file chunks: megabytes. Once it has caught up, that
  // memory goes back to the system rather than staying with the allocator.
  constexpr size_t kFarBehindFrames = 256;
  constexpr size_t kFarBehindBytes = 8 * 1024 * 1024;
  bool far_behind = false;
  size_t left = 0;
  size_t first_done = 0;  // of the first frame, written by a producer

  while (queue.take_batch(batch, kWriteBatch, &left, &first_done)) {
    size_t batch_bytes = 0;
    for (const FramePtr& f : batch) batch_bytes += queued_cost(*f);
    batch_bytes -= first_done;
    if (left >= kFarBehindFrames || queue.bytes() >= kFarBehindBytes) {
      far_behind = true;
    } else if (far_behind && left == 0) {
      far_behind = false;
      platform::release_free_memory();
    }
    parts.clear();
    bool oversized = false;
    for (size_t i = 0; i < batch.size(); ++i) {
      const Frame& f = *batch[i];
      if (f.body.size() > kMaxBody) {
        oversized = true;  // written as far as the frames before it
        break;
      }
      headers[i] = frame_header(f);
      parts.emplace_back(headers[i]);
      if (!f.body.empty()) parts.emplace_back(f.body);
    }
    drop_front(parts, first_done);
    if (!parts.empty()) {
      if (auto r = stream.write_all(parts); !r) {
        log::daemon().debug("connection write failed: {}", r.error());
        queue.close_receiver();
        return;
      }
    }
    if (oversized) {
      log::daemon().debug("connection write failed: frame exceeds MAX_FRAME");
      queue.close_receiver();
      return;
    }
    // The batch is let go before the reader, waiting for room, may go on.
    batch.clear();
    queue.written(batch_bytes);
  }
}

}  // namespace brenk::wire
