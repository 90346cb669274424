#pragma once
// The local terminal and the client's standard streams, and the events an
// attached client waits for. Implemented in posix/terminal_posix.cc and
// win32/terminal_win32.cc (a console: virtual-terminal mode both ways for
// RawMode; window size records, Ctrl-Break and a closing window as the
// events; no suspension and no reconnect request there).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "client/link.h"
#include "platform/console.h"
#include "util/result.h"

namespace brenk::client {

struct TermSize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

using platform::is_terminal;
using platform::StdStream;

// The size of the first of standard input, output and error that is a
// terminal; nullopt when none is (or it reports 0 x 0).
std::optional<TermSize> terminal_size();

// Writes every byte to standard output / error, retrying partial writes.
Status write_stdout(std::span<const uint8_t> bytes);
Status write_stdout(std::string_view text);
Status write_stderr(std::string_view text);

// Reads what standard input has (at most buf.size() bytes); 0 at its end.
Result<size_t> read_stdin(std::span<uint8_t> buf);

// Raw mode of the terminal on standard input: every key reaches the client
// unchanged (no echo, no line editing, no signals from Ctrl-C or Ctrl-Z, no
// flow control, no output processing). The modes found at enter() are put
// back by restore() and by the destructor, whichever comes first.
class RawMode {
 public:
  // Does nothing (and restores nothing) when standard input is no terminal.
  static Result<RawMode> enter();
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode();

  void restore();
  // Raw again after restore() (after the client was suspended and resumed).
  void reenter();

 private:
  RawMode() = default;
  struct Saved;
  Saved* saved_ = nullptr;
  bool raw_ = false;
};

// What woke an attached client.
struct Events {
  bool input = false;      // standard input has bytes (or its end)
  bool link = false;       // the daemon connection has a frame (or its end)
  bool resize = false;     // the terminal changed size (SIGWINCH)
  bool reconnect = false;  // SIGUSR1: drop the connection and resume it
  bool suspend = false;    // SIGTSTP: stop until continued
  int stop_signal = 0;     // SIGTERM, SIGHUP or SIGINT: leave the session running and end
};

// Turns the signals above into events (they are blocked while it lives, and
// their earlier dispositions come back when it goes) and waits for events.
// While it lives SIGPIPE is ignored, so a closed output is a write error.
class EventWaiter {
 public:
  static Result<EventWaiter> create();
  EventWaiter(EventWaiter&& other) noexcept;
  EventWaiter& operator=(EventWaiter&&) = delete;
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;
  ~EventWaiter();

  // Waits at most `timeout` for any event; watches standard input only when
  // `watch_input`, the link only when given.
  Result<Events> wait(bool watch_input, Link* link, std::chrono::milliseconds timeout);

  // Stops this process (as SIGTSTP would) until it is continued.
  void suspend_self();

 private:
  EventWaiter() = default;
  struct State;
  State* state_ = nullptr;
};

}  // namespace brenk::client
