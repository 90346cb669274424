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
};

enum class AttachMode : uint8_t { Writer, ReadOnly };

// Why an attachment ended, and brenk's exit status.
struct AttachEnd {
  enum class Why : uint8_t { Exited, Detached, Failed };
  Why why = Why::Failed;
  int exit_status = 1;
  std::string message;  // for Failed: the error line, without prefix
};

// The exit status that stands for a session's exit code: the code itself
// when it is 0..255, else 255.
int exit_status_for(int32_t code);

class Attachment {
 public:
  Attachment(Uuid uuid, AttachMode mode, DetachKey key, AttachIo& io);

  // The connection was spawned on: it is attached and holds the input from
  // the start, and its output begins at offset 0. Sends `spawn` (with the
  // session's uuid and an id of this attachment's choosing).
  void begin_spawn(const wire::HelloOk& hello, wire::Spawn spawn);

  // A fresh connection: sends Attach from the current offset (and TakeWrite
  // unless read-only). Ends the attachment when the daemon is another run
  // than the one the offsets came from.
  std::optional<AttachEnd> begin_attach(const wire::HelloOk& hello, uint16_t cols, uint16_t rows);

  // A frame from the daemon.
  std::optional<AttachEnd> on_frame(const wire::Frame& frame);

  // Keys typed locally. Up to the detach key they go to the session (unless
  // read-only); the detach key sends Detach, and the attachment ends when
  // the daemon confirms it (or the caller gives up waiting: detach_now()).
  void on_keys(std::span<const uint8_t> keys);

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
  void show_now(std::span<const uint8_t> bytes);
  void flush_held();
  std::optional<AttachEnd> on_attached(const wire::Attached& a);
  std::optional<AttachEnd> on_error(const wire::Error& e);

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
  bool replay_due_ = false;    // Attached announced a Replay that has not come yet
  std::vector<uint8_t> held_;  // output that must wait for the Attached reply / Replay
};

}  // namespace brenk::client
