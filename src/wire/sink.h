#pragma once
// The sending side of one connection: a bounded queue of 1024 frames with
// non-blocking puts, and the Sink handle through which anything in the daemon
// (handlers, session output pumps) sends to that connection. The queue also
// counts the bytes it holds, so that the connection's reader can stop taking
// requests while the client leaves their replies unread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "wire/frame.h"

namespace brenk::wire {

inline constexpr size_t kQueueFrames = 1024;

// The byte budget of one connection's unsent frames. Its reader takes no
// further request while the queue holds this much (wait_for_room), so a
// client that asks for file chunks and never reads them holds about this
// much memory, instead of kQueueFrames chunks of 256 KiB (256 MiB).
inline constexpr size_t kQueueBytes = 32 * 1024 * 1024;

// What a frame costs the queue: its 5-byte header and its body.
inline size_t queued_cost(const Frame& f) { return 5 + f.body.size(); }

// The largest frame (header and body) a producer writes itself when the
// connection is idle: live output and small replies, not file chunks, whose
// copying is the writer's work.
inline constexpr size_t kDirectWriteBytes = 16 * 1024;

// Multi-producer, single-consumer. Producers never block.
//
// One thread at a time writes to the connection's stream: the consumer (the
// writer) while it holds a batch, or a producer that found the connection
// idle. Once direct writes are allowed, a frame put with `wake` while nothing
// is queued and nobody writes is written by the producer itself, without
// waiting, so a keystroke's echo costs no wake-up of the writer. What the
// stream does not take at once stays at the front of the queue for the
// writer, which goes on from there; frames put meanwhile queue behind it.
//
// Bytes are bounded by back-pressure on the connection's own requests, not by
// refusing puts: a reply is never dropped for its size, and the reader waits
// before the next request instead. So the queue holds at most kQueueBytes plus
// the replies of one request (a Replay or a listing: at most one frame of
// MAX_FRAME) plus broadcast frames, which the frame count bounds (live
// output frames are at most 4 KiB each).
class OutboundQueue {
 public:
  // Non-blocking put: false when the queue holds kQueueFrames frames or the
  // consumer has gone. With `wake` false the consumer is not woken: a
  // producer that knows more frames follow at once puts them all and then
  // calls wake(), so a burst costs the consumer one wake-up, not one each.
  // The frame's bytes count against the queue until the consumer reports
  // them written. With `wake`, an idle connection and direct writes allowed,
  // the frame (if at most kDirectWriteBytes) is written here instead; a
  // failed write closes the receiving end, as a failed write of the writer
  // does, and the put fails.
  bool try_put(FramePtr f, bool wake = true);

  // Lets producers write to `stream` themselves (see above). Called once,
  // before the first put. `stream` must stay until take_batch has returned
  // false or the receiving end is closed: from then on no producer writes
  // (every sender is gone, or puts fail).
  void allow_direct_writes(platform::Stream& stream);

  // Wakes the consumer for frames put without waking it.
  void wake();

  // Consumer: blocks until at least one frame is queued and no producer is
  // writing, then moves up to `max` queued frames into `out`, which is
  // cleared first (so a writer can send a batch with one system call).
  // Returns false when the queue is empty and every sender is gone: the
  // consumer should end. Frames queued before the last sender went are all
  // delivered first. `left`, when given, is set to the number of frames still
  // queued after the batch; `first_done` to the number of bytes (header
  // included) of the first frame a producer has written already.
  // Taken frames still count against the byte budget until written(), and
  // the consumer is the stream's one writer until then.
  bool take_batch(std::vector<FramePtr>& out, size_t max, size_t* left = nullptr,
                  size_t* first_done = nullptr);

  // Consumer: the batch is written; frames costing `bytes` in all
  // (queued_cost, less what a producer wrote of the first) are no longer
  // held; wakes a reader waiting for room.
  void written(size_t bytes);

  // The connection's reader, before it reads the next request: blocks while
  // the queue holds `limit` bytes or more (queued, or taken and not yet
  // written). Returns at once when the consumer is gone (nothing will drain
  // the queue; puts fail from then on).
  void wait_for_room(size_t limit = kQueueBytes);

  // Bytes queued, or taken and not yet written.
  size_t bytes() const;

  // Consumer is gone (its write failed): later puts fail as "closed", and a
  // reader waiting for room is let go.
  void close_receiver();

  // Called when the last Sink copy is destroyed.
  void close_senders();

 private:
  // Writes `f` from this producer; `lock` holds mu_ on entry and is
  // released on return.
  bool put_directly(std::unique_lock<std::mutex>& lock, FramePtr f);
  // With mu_ held: the receiving end is gone; queued frames move to `dropped`.
  void close_receiver_locked(std::deque<FramePtr>& dropped);

  mutable std::mutex mu_;
  std::condition_variable cv_;       // the consumer waits here for frames
  std::condition_variable room_cv_;  // the reader waits here for room
  std::deque<FramePtr> frames_;      // guarded by mu_
  // The queued_cost of frames_ and of frames taken but not yet written(),
  // less what a producer wrote of the front frame.
  size_t bytes_ = 0;            // guarded by mu_
  bool senders_gone_ = false;   // guarded by mu_
  bool receiver_gone_ = false;  // guarded by mu_
  // Where producers may write themselves; nullptr when they may not.
  platform::Stream* direct_ = nullptr;  // guarded by mu_
  // The consumer writes: between take_batch and written().
  bool consumer_writing_ = false;  // guarded by mu_
  // A producer writes, in put_directly; the consumer takes nothing meanwhile.
  bool producer_writing_ = false;  // guarded by mu_
  // Bytes of frames_.front() a producer wrote before leaving the rest.
  size_t front_done_ = 0;  // guarded by mu_
};

// Cheap to copy; every copy feeds the same queue. When the last copy is
// destroyed the queue learns that no sender is left. Build one Sink per queue
// and copy it: two Sinks built separately on one queue would each close it.
class Sink {
 public:
  Sink(std::shared_ptr<OutboundQueue> queue, std::shared_ptr<const std::string> epoch, uint64_t id);

  uint64_t id() const { return id_; }
  const std::string& epoch() const { return *epoch_; }

  // Puts the frame without blocking; a full or closed queue drops it and
  // returns false. With `wake` false the writer is woken only by a later
  // wake() (see OutboundQueue::try_put).
  bool send(FramePtr f, bool wake = true) const;
  void wake() const;

 private:
  struct Sender;  // closes the queue's sending side when destroyed
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<const std::string> epoch_;
  uint64_t id_;
};

// Process-wide sink id counter: the first connection is sink 1.
uint64_t next_sink_id();

}  // namespace brenk::wire
