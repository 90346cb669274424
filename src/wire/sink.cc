#include "wire/sink.h"

#include <algorithm>

namespace brenk::wire {

bool OutboundQueue::try_put(FramePtr f, bool wake) {
  if (!f) return false;
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_ || frames_.size() >= kQueueFrames) return false;
    bytes_ += queued_cost(*f);
    frames_.push_back(std::move(f));
  }
  if (wake) cv_.notify_one();
  return true;
}

// The frames were queued under the lock before, so a consumer that is about
// to wait sees them; one that waits already is woken here.
void OutboundQueue::wake() { cv_.notify_one(); }

bool OutboundQueue::take_batch(std::vector<FramePtr>& out, size_t max, size_t* left) {
  out.clear();
  if (max == 0) max = 1;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !frames_.empty() || senders_gone_ || receiver_gone_; });
  if (frames_.empty()) return false;
  while (!frames_.empty() && out.size() < max) {
    out.push_back(std::move(frames_.front()));
    frames_.pop_front();
  }
  if (left) *left = frames_.size();
  return true;
}

void OutboundQueue::written(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    bytes_ -= std::min(bytes, bytes_);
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

void OutboundQueue::close_receiver() {
  std::deque<FramePtr> dropped;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped.swap(frames_);  // nothing will write them; free them now
    bytes_ = 0;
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
