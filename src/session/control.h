#pragma once
// Operations on sessions that the request handlers and the idle monitor use:
// attach with replay, kill, kill-all and the exit sweep.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "session/output_ring.h"
#include "util/uuid.h"
#include "wire/frame.h"
#include "wire/sink.h"

namespace brenk::session {

class SessionTable;
class TerminalSession;

// The most output bytes one Replay frame can carry: the frame limit less the
// tag byte and the 16 UUID bytes. Writing a larger frame would fail and end
// the connection's writer, so a replay never exceeds it.
inline constexpr uint64_t kMaxReplayBytes = wire::kMaxBody - 16;  // 16777199

// What an Attach at `since` gets from a ring.
struct AttachWindow {
  uint64_t from = 0;
  uint64_t to = 0;
  bool reset = false;
  uint64_t dropped_bytes = 0;
  std::vector<uint8_t> bytes;  // to replay: offsets [from, to)
};

// Negative since: live output only. Since past the end: reset. Otherwise the
// retained bytes from since on, at most `max_replay` of the newest; bytes
// from since that are not replayed count as dropped.
AttachWindow attach_window(const OutputRing& ring, int64_t since,
                           uint64_t max_replay = kMaxReplayBytes);
// The same under the session's ring lock.
AttachWindow attach_window(TerminalSession& session, int64_t since,
                           uint64_t max_replay = kMaxReplayBytes);

// Attach with exact continuity: reads the ring, attaches the sink and queues
// Attached (built by `send_attached` from the window) and the Replay as one
// step with respect to the output pump, so no live Output slips in between
// or goes missing. When the Replay does not fit at once, the sink is detached,
// the Replay retried as deliver_replay does, and once it fits the sink is
// attached again together with the output written meanwhile (as Output
// frames), so no byte goes missing. Returns the window (without its bytes).
AttachWindow attach_with_replay(TerminalSession& session, const wire::Sink& sink, const Uuid& uuid,
                                int64_t since,
                                const std::function<void(const AttachWindow&)>& send_attached);

// Puts the Replay frame, retrying every 5 ms for up to 2 s while the queue is
// full. When it never fits, the sink is detached from the session (its
// writer role stays). Returns whether it was delivered.
bool deliver_replay(TerminalSession& session, const wire::Sink& sink, const wire::FramePtr& replay);

// How long a hung-up program has to end by itself (a shell saves its
// history) before it is killed.
inline constexpr std::chrono::milliseconds kHangUpGrace{1000};
// How long a killed program is waited for. Every wait on a kill path is
// bounded: a program the daemon may not signal never ends.
inline constexpr std::chrono::milliseconds kKillGrace{500};

// Starts a kill waiter: it hangs the session up, polls the program for up to
// kHangUpGrace, then kills it and waits for it at most kKillGrace. It
// announces nothing: the output pump announces the code the program ended
// with.
void start_kill_waiter(std::shared_ptr<TerminalSession> session);

// Takes every session out of the table and hangs them all up; gives their
// programs kHangUpGrace to end, then kills the rest, waits for them at most
// kKillGrace together, announces Exited -1 for each (ended or not) and
// deletes its directory. Returns when that is done, within about
// kHangUpGrace + kKillGrace whatever the programs do.
void kill_all(SessionTable& table);

// Finishes every live session whose program has ended (try-wait only).
void sweep_exited(SessionTable& table);

}  // namespace brenk::session
