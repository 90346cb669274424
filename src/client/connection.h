#pragma once
// One conversation with the daemon: find its socket, connect (starting a
// daemon when none answers and that is allowed), say Hello, then send
// requests and read replies.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "client/link.h"
#include "util/result.h"
#include "wire/buffered_reader.h"
#include "wire/messages.h"

namespace brenk::client {

// Where the daemon is and whether brenk may start one.
struct Endpoint {
  std::filesystem::path socket;
  bool explicit_socket = false;  // from --socket: a started daemon is told the path
  bool may_start = true;
};

// The socket: `socket_option` (--socket) when given, else $BRENK_SOCKET
// when set and not empty, else daemon.sock in the state directory.
Result<Endpoint> find_endpoint(const std::optional<std::string>& socket_option, bool may_start);

// A failure reply of the daemon as one line: "error from daemon (fs): cannot
// stat path: No such file or directory (os error 2)".
std::string daemon_error_text(const wire::Error& e);
// A failure about one path, named first as the person asked for it:
// "/home/ann/notes.txt: cannot stat path: No such file or directory (os error 2)".
// Without a subject, as above.
std::string daemon_error_text(const wire::Error& e, std::string_view subject);

class Connection {
 public:
  // Connects and says Hello. When no daemon answers and the endpoint allows
  // it, starts one first (link.h) and waits up to 10 s for it.
  static Result<Connection> open(const Endpoint& endpoint);
  // Connects to a daemon that must already run (no start), and says Hello.
  static Result<Connection> reopen(const Endpoint& endpoint);
  // reopen(), telling apart a daemon that is not running any more (nothing
  // listens on its socket: the sessions it had are gone with it).
  struct ReopenFailure {
    bool daemon_gone = false;
    std::string text;
  };
  static Expected<Connection, ReopenFailure> resume(const Endpoint& endpoint);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  const wire::HelloOk& hello() const { return hello_; }
  Link& link() { return *link_; }

  // Request ids start at 1; replies to a request repeat its id.
  uint32_t next_id() { return ++last_id_; }

  Status send(const wire::Frame& frame);
  template <class M>
  Status send(const M& msg) {
    auto frame = wire::encode_json(msg);
    if (!frame) return fail(std::move(frame.error()));
    return send(*frame);
  }

  // The next frame; blocks. "the daemon closed the connection" at its end.
  // Frames are read through a buffer: a burst of them costs one read.
  Result<wire::Frame> read();

  // Bytes read from the daemon and not yet taken by read(): the start of a
  // frame (whose rest follows it), so read() goes on without a look at the
  // socket first.
  bool has_buffered() const { return reader_->buffered() > 0; }

  // True when read() has something to take within `timeout`: buffered bytes,
  // or data (or the end) on the socket.
  bool wait_readable(std::chrono::milliseconds timeout) {
    return has_buffered() || link_->wait_readable(timeout);
  }

  // Reads frames until the reply with `id` arrives (other frames are
  // skipped). An Error reply becomes its daemon_error_text (about
  // `subject`, when given); a reply that is not a `Reply` becomes an error too.
  template <class Reply>
  Result<Reply> await_reply(uint32_t id, std::string_view subject = {}) {
    for (;;) {
      auto f = read();
      if (!f) return fail(std::move(f.error()));
      auto tag = static_cast<wire::Tag>(f->tag);
      if (tag == wire::Tag::Error) {
        auto e = wire::decode_json<wire::Error>(f->body);
        if (e && (e->id == id || e->id == 0)) return fail(daemon_error_text(*e, subject));
        continue;
      }
      if (tag != Reply::kTag) continue;
      auto r = wire::decode_json<Reply>(f->body);
      if (!r) return fail("unreadable {} reply from the daemon", Reply::kName);
      if (r->id == id) return std::move(*r);
    }
  }

  // Sends an OpOnly request (KillAll, ListSessions, Shutdown) and waits for
  // its `Reply`.
  template <class Reply>
  Result<Reply> call_op(wire::Tag tag, std::string op) {
    wire::OpOnly msg{next_id(), std::move(op)};
    auto frame = wire::encode_json(tag, msg);
    if (!frame) return fail(std::move(frame.error()));
    if (auto st = send(*frame); !st) return fail(std::move(st.error()));
    return await_reply<Reply>(msg.id);
  }

  // Sends `msg` (its id set to a fresh one) and waits for its `Reply`; a
  // failure names `subject` (the path asked about), when given.
  template <class Reply, class M>
  Result<Reply> call(M msg, std::string_view subject = {}) {
    msg.id = next_id();
    if (auto st = send(msg); !st) return fail(std::move(st.error()));
    return await_reply<Reply>(msg.id, subject);
  }

 private:
  Connection() = default;
  static Result<Connection> handshake(std::unique_ptr<Link> link);

  // Room for a burst of output frames (live ones are at most 4 KiB each).
  static constexpr size_t kReadBuffer = 64 * 1024;

  std::unique_ptr<Link> link_;
  std::unique_ptr<wire::BufferedReader> reader_;  // reads *link_
  wire::HelloOk hello_;
  uint32_t last_id_ = 0;
};

}  // namespace brenk::client
