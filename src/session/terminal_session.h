#pragma once
#include <functional>
// One live program on a pseudo-terminal: its retained output, the connections
// attached to it and the one connection (the writer) whose input is typed.
//
// Locks, each guarding the fields named beside it. Order: a session lock is
// taken after the registry lock (alive, ring), never the other way round; the
// writer and attachment locks are never held together; nothing is held while
// a frame is put into a connection's queue except the attachment lock (puts
// never block). The child lock is held for one non-blocking call at a time:
// nobody waits for a program under it, so a program that outlives its output
// (or cannot be killed) never holds up a kill, KillAll or the sweep.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "session/output_ring.h"
#include "util/result.h"
#include "util/uuid.h"
#include "wire/frame.h"
#include "wire/sink.h"

namespace brenk::session {

// What a session records about itself when it is created; never changed.
struct SessionFacts {
  Uuid uuid;
  std::string kind;
  std::optional<std::string> cwd;       // as requested, not the resolved one
  std::optional<std::string> exec_cmd;  // as requested
  std::optional<std::string> brenk_id;
  std::optional<std::string> wing_id;
  std::optional<uint32_t> shell_pid;
  int64_t spawned_at = 0;  // ms since the Unix epoch
  bool exec_in_args = false;
};

class TerminalSession {
 public:
  TerminalSession(SessionFacts facts, uint64_t ring_limit,
                  std::unique_ptr<platform::PseudoTerminal> master,
                  std::unique_ptr<platform::PtyWriter> input,
                  std::unique_ptr<platform::ChildProcess> child);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const SessionFacts& facts() const { return facts_; }
  const Uuid& uuid() const { return facts_.uuid; }
  // Lower-case hyphenated: the form of events, listings and file names.
  const std::string& uuid_text() const { return uuid_text_; }

  // --- master lock
  // Errors are ignored by every caller, so none is reported.
  void resize(uint16_t cols, uint16_t rows);
  Result<std::unique_ptr<platform::PtyReader>> clone_reader();

  // --- input lock
  // Writes and flushes; failures are ignored.
  void write_input(std::span<const uint8_t> bytes);

  // --- child lock (each call takes it for one non-blocking step)
  // The exit code (negative -> -1) when the program has ended; nullopt while
  // it runs or when try-wait fails.
  std::optional<int32_t> try_exit_code();
  // At the end of the output: the program's code, waiting for it when it
  // still runs (it may have left its terminal and go on for ever); 0 when
  // waiting fails. Polls with the child lock released between polls.
  int32_t exit_code_after_output();
  // Whether the program has ended by `deadline`, polling every few
  // milliseconds with no lock held in between.
  bool wait_exit_until(std::chrono::steady_clock::time_point deadline);

  // --- master lock, then child lock (one after the other, never together)
  // Hangs the session up as closing its terminal window does: the terminal's
  // foreground job and the program get SIGHUP. Failures (a program the daemon
  // may not signal) are ignored.
  void hang_up();
  // Forced termination of the foreground job and the program, no wait.
  // Failures are ignored: a program that cannot be killed goes on running.
  void force_kill();

  // --- ring lock
  void append_output(std::span<const uint8_t> bytes);
  // --- attachment lock, then ring lock
  // The output pump's step: appends to the ring and broadcasts the frame as
  // one step with respect to attach_atomically, so an attaching client gets
  // each byte exactly once, either in its Replay or as live Output.
  //
  // With `more_coming` (the pump knows the next read returns at once) the
  // attachments' writers are not woken yet: they are woken together when a
  // piece without `more_coming` is published, after kMaxUnwokenFrames pieces,
  // or by wake_attachments(), so a burst of output costs each writer one
  // wake-up and one gathered write instead of one per piece.
  void publish_output(std::span<const uint8_t> bytes, const wire::FramePtr& frame,
                      bool more_coming = false);
  // Wakes every writer that holds pieces it was not woken for.
  void wake_attachments();
  // Under the attachment lock: reads the ring from `since` (at most
  // `max_bytes`), adds the sink unless attached, and hands the slice to
  // `queue_replies`, which queues Attached and the Replay before any later
  // Output can be queued. When it returns false (the Replay did not fit), the
  // sink is removed again before the lock is released.
  void attach_atomically(const wire::Sink& sink, int64_t since, uint64_t max_bytes,
                         const std::function<bool(OutputRing::Slice)>& queue_replies);
  OutputRing::Slice read_since(int64_t since, uint64_t max_bytes);
  uint64_t total_written();

  // --- attachment lock
  // Adds the sink unless its sink id is attached already.
  void attach_sink(const wire::Sink& sink);
  // Puts the frame into every attachment's queue without blocking; an
  // attachment whose queue refuses it is removed. Order is kept.
  void broadcast(const wire::FramePtr& frame);
  // Removes every attachment of this sink id.
  void detach_sink(uint64_t sink_id);
  size_t attachment_count();

  // --- writer lock (events are broadcast after the lock is released)
  std::optional<uint64_t> writer();
  bool is_writer(uint64_t sink_id);
  // Set at spawn for the spawning connection, without an event.
  void set_writer(uint64_t sink_id);
  void claim_writer_if_free(uint64_t sink_id);
  void take_writer(uint64_t sink_id);
  void release_writer(uint64_t sink_id);

  // --- alive lock
  bool alive();
  void mark_dead();

  // True for the first caller only: that caller announces Exited.
  bool claim_exit_announcement() { return !exit_announced_.exchange(true); }

  // Broadcasts Exited with this code.
  void broadcast_exited(int32_t code);

 private:
  void broadcast_writer_changed(std::optional<uint64_t> writer);
  // Sends to every attachment with attach_mu_ held; refused sinks move to
  // `dropped`, to be destroyed after the lock is released.
  // With `unwoken` set, puts without waking and records each sink there (once).
  void send_to_attachments(const wire::FramePtr& frame, std::vector<wire::Sink>& dropped,
                           std::vector<wire::Sink>* unwoken = nullptr);

  static constexpr int kMaxUnwokenFrames = 16;

  // Declared first so that it runs last, once the ring's storage is gone.
  struct ReturnMemoryOnRelease {
    ~ReturnMemoryOnRelease();
  } return_memory_;

  const SessionFacts facts_;
  const std::string uuid_text_;

  std::mutex master_mu_;
  std::unique_ptr<platform::PseudoTerminal> master_;  // guarded by master_mu_

  std::mutex input_mu_;
  std::unique_ptr<platform::PtyWriter> input_;  // guarded by input_mu_

  std::mutex child_mu_;
  std::unique_ptr<platform::ChildProcess> child_;  // guarded by child_mu_

  std::mutex ring_mu_;
  OutputRing ring_;  // guarded by ring_mu_

  std::mutex attach_mu_;
  std::vector<wire::Sink> attachments_;  // guarded by attach_mu_
  std::vector<wire::Sink> unwoken_;      // guarded by attach_mu_: sinks owed a wake-up
  int unwoken_frames_ = 0;               // guarded by attach_mu_

  std::mutex writer_mu_;
  std::optional<uint64_t> writer_;  // guarded by writer_mu_

  std::mutex alive_mu_;
  bool alive_ = true;  // guarded by alive_mu_

  std::atomic<bool> exit_announced_{false};
};

}  // namespace brenk::session
