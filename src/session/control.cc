#include "session/control.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "session/pump.h"
#include "session/registry.h"
#include "session/session_dir.h"
#include "session/terminal_session.h"
#include "session/thread.h"
#include "wire/raw.h"

namespace brenk::session {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

AttachWindow window_of(OutputRing::Slice slice, int64_t since) {
  AttachWindow w;
  w.from = slice.from;
  w.to = slice.to;
  w.bytes = std::move(slice.bytes);
  if (since < 0) return w;
  if (w.to < static_cast<uint64_t>(since)) {
    w.reset = true;
    return w;
  }
  w.dropped_bytes = w.from - static_cast<uint64_t>(since);
  return w;
}

// Output the pump wrote while a Replay waited for room went to the attached
// sinks only, and this sink was not one of them: it is queued now as Output,
// in order and in the same step that attaches the sink, so the client sees
// the Replay, then every later byte. When the ring no longer holds them (or
// the queue cannot take them) the sink stays detached, as a viewer that fell
// behind is.
void attach_after_late_replay(TerminalSession& session, const wire::Sink& sink, const Uuid& uuid,
                              uint64_t replayed_to) {
  constexpr size_t kPiece = 4096;  // the size of one piece of live output
  session.attach_atomically(
      sink, static_cast<int64_t>(replayed_to), kMaxReplayBytes, [&](OutputRing::Slice missed) {
        if (missed.from != replayed_to) return false;
        const std::span<const uint8_t> bytes(missed.bytes);
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
          const auto piece = bytes.subspan(at, std::min(kPiece, bytes.size() - at));
          if (!sink.send(wire::make_output_frame(wire::Tag::Output, uuid, piece))) return false;
        }
        return true;
      });
}

}  // namespace

AttachWindow attach_window(const OutputRing& ring, int64_t since, uint64_t max_replay) {
  return window_of(ring.read_since(since, max_replay), since);
}

AttachWindow attach_window(TerminalSession& session, int64_t since, uint64_t max_replay) {
  return window_of(session.read_since(since, max_replay), since);
}

AttachWindow attach_with_replay(TerminalSession& session, const wire::Sink& sink, const Uuid& uuid,
                                int64_t since,
                                const std::function<void(const AttachWindow&)>& send_attached) {
  AttachWindow w;
  wire::FramePtr replay;
  bool fitted = true;
  session.attach_atomically(sink, since, kMaxReplayBytes, [&](OutputRing::Slice slice) {
    w = window_of(std::move(slice), since);
    send_attached(w);
    if (w.bytes.empty()) return true;
    replay = wire::make_output_frame(wire::Tag::Replay, uuid, w.bytes);
    w.bytes = {};  // the frame holds its own copy
    fitted = sink.send(replay);
    return fitted;
  });
  if (!fitted && deliver_replay(session, sink, replay))
    attach_after_late_replay(session, sink, uuid, w.to);
  return w;
}

bool deliver_replay(TerminalSession& session, const wire::Sink& sink,
                    const wire::FramePtr& replay) {
  const auto deadline = Clock::now() + 2s;
  for (;;) {
    if (sink.send(replay)) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  session.detach_sink(sink.id());
  return false;
}

void start_kill_waiter(std::shared_ptr<TerminalSession> session) {
  start_detached(nullptr, [session = std::move(session)] {
    session->hang_up();
    if (session->wait_exit_until(Clock::now() + kHangUpGrace)) return;
    session->force_kill();
    // Bounded: a program the daemon may not signal never ends here.
    (void)session->wait_exit_until(Clock::now() + kKillGrace);
  });
}

void kill_all(SessionTable& table) {
  auto sessions = table.take_all();
  for (const auto& s : sessions) s->hang_up();
  const auto deadline = Clock::now() + kHangUpGrace;
  while (!sessions.empty()) {
    // Sessions that ended by themselves are announced by their output pump,
    // with the code their program ended with.
    std::erase_if(sessions, [](const auto& s) { return s->try_exit_code().has_value(); });
    if (sessions.empty()) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  // The announcement is claimed before the kill: once the program is dead
  // its output pump would otherwise race to announce the kill signal's code
  // instead of -1.
  std::vector<bool> announce;
  for (const auto& s : sessions) {
    announce.push_back(s->claim_exit_announcement());
    s->force_kill();
  }
  // One bounded wait for all of them together: a program that cannot be
  // killed (a set-uid program) is announced and forgotten all the same; its
  // pump finishes it quietly if it ever ends.
  const auto reap_deadline = Clock::now() + kKillGrace;
  for (const auto& s : sessions) (void)s->wait_exit_until(reap_deadline);
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (announce[i]) sessions[i]->broadcast_exited(-1);
    remove_session_dir(sessions[i]->uuid_text());
  }
}

void sweep_exited(SessionTable& table) {
  for (const auto& s : table.snapshot()) {
    if (!s->alive()) continue;
    if (auto code = s->try_exit_code()) finish_session(table, s, *code);
  }
}

}  // namespace brenk::session
