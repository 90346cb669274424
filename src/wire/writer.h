#pragma once
// The writer side of a connection: drains the outbound queue into the stream.
#include "platform/stream.h"
#include "wire/sink.h"

namespace brenk::wire {

// Most frames gathered into one write.
inline constexpr size_t kWriteBatch = 64;

// Takes batches of queued frames and writes each batch with one gathered
// write, going on where a producer's own write of the first frame stopped. Returns when the queue is empty and no sender is left, or at the
// first failed write (or a frame over MAX_FRAME), after which the queue's
// receiving end is closed so that later puts fail at once.
void run_writer(OutboundQueue& queue, platform::Stream& stream);

}  // namespace brenk::wire
