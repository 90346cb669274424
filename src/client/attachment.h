#pragma once
// What an attached client does, without any terminal or socket: which frames
// to send for keys, resizes and (re)attaching, which bytes to show, and when
// the attachment ends. The loop in attach_loop.h drives it; tests drive it
// with frames.
//
// Output continuity: the client counts the session's output bytes it has
// shown (`offset`). A fresh connection attaches with that offset, so the
// daemon replays exactly what was missed. Output that arrives on a new
// connection before its Attached reply and Replay is held back and shown
// after the replay, so bytes keep their order.
//
// Falling behind: a client that does not read its connection fast enough
// (its terminal stopped reading) is dropped from the session by the daemon
// without a word, and no more output comes. When no output has come for a
// while, the attachment asks for the session list: a session that has
// written more than was shown (or is gone) means the client was dropped, and
// it detaches and attaches again from its offset on the same connection,
// taking the input back when it had it. Bytes that the old attachment still
// delivered before the Detach was confirmed are shown, and the replay skips
// what was already shown, so every byte is shown once and in order.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/detach_key.h"
#include "util/uuid.h"
#include "wire/messages.h"

namespace brenk::client {

// The world an attachment acts on.
class AttachIo {
 public:
  virtual ~AttachIo() = default;
  // Session output, to be written to the terminal as it is.
  virtual void show(std::span<const uint8_t> bytes) = 0;
  // A frame for the daemon on the current connection.
  virtual void send(const wire::Frame& frame) = 0;
  // One status line for the person (no line break).
  virtual void status(std::string_view line) = 0;
  // Replayed session output: shown like any output, but the terminal's
  // answers to queries in it are not the session's input.
  virtual void show_replay(std::span<const uint8_t> bytes) { show(bytes); }
};

enum class AttachMode : uint8_t { Writer, ReadOnly };

// Why an attachment ended, and brenk's exit status.
struct AttachEnd {
  enum class Why : uint8_t { Exited, Detached, Failed };
  Why why = Why::Failed;
  int exit_status = 1;
  // Failed: the error line, without prefix. Exited: what happened, for a
  // status line ("session 3f2a9c1e ended, exit code 0").
  std::string message;
  std::optional<int32_t> code;  // Exited: the session's exit code (-1: ended by the daemon)
};

// The exit status that stands for a session's exit code: the code itself
// when it is 0..255, else 255.
int exit_status_for(int32_t code);

class Attachment {
 public:
  using Clock = std::chrono::steady_clock;
  // Quiet time before the first look at the session list, doubled after
  // every look that finds nothing missing, up to the longest.
  static constexpr auto kFirstProbe = std::chrono::milliseconds(1000);
  static constexpr auto kLongestProbe = std::chrono::milliseconds(30000);
  // A look whose answer has not come by then is given up (the daemon drops
  // replies to a connection whose queue is full).
  static constexpr auto kProbePatience = std::chrono::milliseconds(10000);
  // A session missing from the list may still be on its way out (a kill
  // waits for the program a moment before it announces the end): its Exited
  // is awaited this long before the end is taken as unseen.
  static constexpr auto kEndGrace = std::chrono::milliseconds(3000);

  Attachment(Uuid uuid, AttachMode mode, DetachKey key, AttachIo& io);

  // The connection was spawned on: it is attached and holds the input from
  // the start, and its output begins at offset 0. Sends `spawn` (with the
  // session's uuid and an id of this attachment's choosing).
  void begin_spawn(const wire::HelloOk& hello, wire::Spawn spawn);

  // A fresh connection: sends Attach from the current offset (and TakeWrite
  // unless read-only). Ends the attachment when the daemon is another run
  // than the one the offsets came from.
  std::optional<AttachEnd> begin_attach(const wire::HelloOk& hello, uint16_t cols, uint16_t rows,
                                        Clock::time_point now = Clock::now());

  // A frame from the daemon, received at `now`.
  std::optional<AttachEnd> on_frame(const wire::Frame& frame, Clock::time_point now = Clock::now());

  // Time passes: after a quiet spell, looks whether the daemon still sends
  // this client the session's output (see the top of this file). Ends the
  // attachment when the session ended without this client being told.
  std::optional<AttachEnd> tick(Clock::time_point now);
  // When tick() next has something to do.
  Clock::time_point next_tick() const;

  // Keys typed locally. Up to the detach key they go to the session (unless
  // read-only); the detach key sends Detach, and the attachment ends when
  // the daemon confirms it (or the caller gives up waiting: detach_now()).
  void on_keys(std::span<const uint8_t> keys);

  // Sends `bytes` to the session as they are (the detach key is not looked
  // for): for input that no person typed.
  void send_input(std::span<const uint8_t> bytes);

  // The local terminal changed size.
  void on_resize(uint16_t cols, uint16_t rows);

  // Asked to leave (a signal): sends Detach like the detach key.
  void request_detach();

  // True once Detach was sent; the caller waits a little for its reply.
  bool detaching() const { return detach_id_ != 0; }
  AttachEnd detach_now() const;

  // The connection was lost: forget what was pending on it.
  void connection_lost();

  uint64_t offset() const { return offset_; }
  const std::string& epoch() const { return epoch_; }
  std::string short_id() const;

 private:
  uint32_t next_id() { return ++last_id_; }
  void send_json_frame(const wire::Frame& frame);
  void take_write_if_needed();
  void send_attach();
  uint32_t send_detach();  // its request id
  void show_now(std::span<const uint8_t> bytes);
  void flush_held();
  void resync();
  std::optional<AttachEnd> on_attached(const wire::Attached& a);
  std::optional<AttachEnd> on_error(const wire::Error& e);
  std::optional<AttachEnd> on_session_list(const wire::SessionList& list, Clock::time_point now);

  Uuid uuid_;
  std::string uuid_text_;
  AttachMode mode_;
  DetachKey key_;
  AttachIo& io_;

  std::string epoch_;     // the daemon run the offset belongs to
  uint64_t sink_id_ = 0;  // this connection's id at the daemon
  uint64_t offset_ = 0;   // session output bytes shown so far
  bool ever_attached_ = false;
  bool writer_ = false;  // this connection holds (or has just asked for) the input
  uint32_t last_id_ = 0;
  uint32_t spawn_id_ = 0;      // pending Spawn
  uint32_t attach_id_ = 0;     // pending Attach
  uint32_t detach_id_ = 0;     // pending Detach
  bool resuming_ = false;      // the pending Attach resumes an earlier connection
  bool resyncing_ = false;     // the pending Attach follows a drop by the daemon
  bool replay_due_ = false;    // Attached announced a Replay that has not come yet
  uint64_t skip_ = 0;          // bytes at the start of the coming Replay already shown
  std::vector<uint8_t> held_;  // output that must wait for the Attached reply / Replay
  uint16_t cols_ = 80, rows_ = 24;  // the size last asked for

  // Noticing a drop.
  Clock::time_point last_heard_{};  // the last frame from the daemon
  Clock::duration probe_gap_ = kFirstProbe;
  uint32_t probe_id_ = 0;  // pending ListSessions
  Clock::time_point probe_sent_{};
  bool output_since_probe_ = false;
  uint32_t resync_detach_id_ = 0;  // pending Detach of a re-attach: output before its Ok is old
  std::optional<Clock::time_point> unseen_end_;  // the session is gone: end then unless told
};

}  // namespace brenk::client
