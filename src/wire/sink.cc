#include "wire/sink.h"

#include <algorithm>
#include <array>

#include "util/log.h"

namespace brenk::wire {

bool OutboundQueue::try_put(FramePtr f, bool wake) {
  if (!f) return false;
  std::unique_lock lock(mu_);
  if (receiver_gone_ || frames_.size() >= kQueueFrames) return false;
  if (wake && direct_ != nullptr && !consumer_writing_ && !producer_writing_ && frames_.empty() &&
      queued_cost(*f) <= kDirectWriteBytes) {
    return put_directly(lock, std::move(f));
  }
  bytes_ += queued_cost(*f);
  frames_.push_back(std::move(f));
  lock.unlock();
  if (wake) cv_.notify_one();
  return true;
}

bool OutboundQueue::put_directly(std::unique_lock<std::mutex>& lock, FramePtr f) {
  // This producer is the stream's one writer until it is done; the lock is
  // not held while it writes, so other puts queue meanwhile.
  platform::Stream* stream = direct_;
  producer_writing_ = true;
  lock.unlock();
  const std::array<uint8_t, 5> header = frame_header(*f);
  const std::span<const uint8_t> parts[] = {header, f->body};
  auto done = stream->write_now(parts);
  lock.lock();
  producer_writing_ = false;
  std::deque<FramePtr> dropped;  // freed after the lock is released
  bool put = true;
  if (!done) {
    log::daemon().debug("connection write failed: {}", done.error());
    close_receiver_locked(dropped);
    put = false;
  } else if (*done < queued_cost(*f)) {
    // The rest goes first, by the writer.
    bytes_ += queued_cost(*f) - *done;
    front_done_ = *done;
    frames_.push_front(std::move(f));
  }
  // The writer is woken only when there is something for it: frames put
  // while this one was written, the rest of this one, or its end. An idle
  // writer is left asleep: that wake-up is what writing here saves.
  const bool wake_writer = !frames_.empty() || receiver_gone_;
  lock.unlock();
  if (wake_writer) cv_.notify_one();
  if (!put) room_cv_.notify_all();
  return put;
}

void OutboundQueue::allow_direct_writes(platform::Stream& stream) {
  std::lock_guard lock(mu_);
  direct_ = &stream;
}

// The frames were queued under the lock before, so a consumer that is about
// to wait sees them; one that waits already is woken here.
void OutboundQueue::wake() { cv_.notify_one(); }

bool OutboundQueue::take_batch(std::vector<FramePtr>& out, size_t max, size_t* left,
                               size_t* first_done) {
  out.clear();
  if (max == 0) max = 1;
  std::unique_lock lock(mu_);
  // A producer writing its frame is the stream's writer until it is done.
  cv_.wait(lock, [&] {
    return receiver_gone_ || (!producer_writing_ && (!frames_.empty() || senders_gone_));
  });
  if (frames_.empty()) return false;
  consumer_writing_ = true;
  while (!frames_.empty() && out.size() < max) {
    out.push_back(std::move(frames_.front()));
    frames_.pop_front();
  }
  if (left) *left = frames_.size();
  if (first_done) *first_done = front_done_;
  front_done_ = 0;
  return true;
}

void OutboundQueue::written(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    bytes_ -= std::min(bytes, bytes_);
    consumer_writing_ = false;
  }
  room_cv_.notify_all();
}

void OutboundQueue::wait_for_room(size_t limit) {
  std::unique_lock lock(mu_);
  room_cv_.wait(lock, [&] { return bytes_ < limit || receiver_gone_; });
}

size_t OutboundQueue::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void OutboundQueue::close_receiver_locked(std::deque<FramePtr>& dropped) {
  receiver_gone_ = true;
  dropped.swap(frames_);  // nothing will write them; free them now
  bytes_ = 0;
  front_done_ = 0;
}

void OutboundQueue::close_receiver() {
  std::deque<FramePtr> dropped;
  {
    std::lock_guard lock(mu_);
    close_receiver_locked(dropped);
  }
  cv_.notify_all();
  room_cv_.notify_all();
}

void OutboundQueue::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
  }
  cv_.notify_all();
}

struct Sink::Sender {
  explicit Sender(std::shared_ptr<OutboundQueue> q) : queue(std::move(q)) {}
  ~Sender() {
    if (queue) queue->close_senders();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  std::shared_ptr<OutboundQueue> queue;
};

Sink::Sink(std::shared_ptr<OutboundQueue> queue, std::shared_ptr<const std::string> epoch,
           uint64_t id)
    : sender_(std::make_shared<Sender>(std::move(queue))), epoch_(std::move(epoch)), id_(id) {}

bool Sink::send(FramePtr f, bool wake) const {
  if (!sender_->queue) return false;
  return sender_->queue->try_put(std::move(f), wake);
}

void Sink::wake() const {
  if (sender_->queue) sender_->queue->wake();
}

uint64_t next_sink_id() {
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace brenk::wire
