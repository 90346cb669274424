#pragma once
// Replayed output can hold terminal queries (cursor position, device
// attributes, colours) that a program asked long ago. Written to the person's
// terminal again, they make it answer again, and those answers arrive on
// standard input as if typed: forwarded, they would land at a shell prompt or
// run as editor commands. The filter learns which answers the replay asked
// for, and while the replay is written and for a short moment after, drops
// exactly those answers from the keys; every other byte passes unchanged and
// in order.
//
// An answer is dropped only when it is a complete reply sequence (CSI ... R,
// CSI ? ... c, OSC ... BEL/ST, DCS ... ST and the like) of a kind that a
// replayed query still waits for, so a key that happens to look like a reply
// (Shift-F3 sends CSI 1;2R) passes unless a cursor position answer is due.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brenk::client {

// The kinds of answers a terminal gives.
enum class ReplyKind : uint8_t {
  CursorPosition,       // CSI row;col R (CSI ? row;col;page R)
  Status,               // CSI 0 n, CSI ? ... n
  DeviceAttributes,     // CSI ? ... c
  SecondaryAttributes,  // CSI > ... c
  ModeReport,           // CSI ... $ y
  WindowReport,         // CSI 8;rows;cols t and friends
  KeyboardFlags,        // CSI ? flags u
  TerminalParameters,   // CSI 2;... x
  Osc,                  // OSC ... BEL or ST (colours, clipboard, window title)
  Dcs,                  // DCS ... ST (settings, capabilities, version)
};
inline constexpr size_t kReplyKinds = 10;

// Finds the queries in output written to the terminal; sequences may be split
// across calls.
class QueryScanner {
 public:
  // Adds one to `expected` for every query in `bytes`, by the kind of its answer.
  void feed(std::span<const uint8_t> bytes, std::array<uint32_t, kReplyKinds>& expected);

 private:
  enum class State : uint8_t { Ground, Escape, Csi, String, StringEscape };
  void finish_csi(uint8_t final_byte, std::array<uint32_t, kReplyKinds>& expected);
  void finish_string(std::array<uint32_t, kReplyKinds>& expected);

  State state_ = State::Ground;
  bool dcs_ = false;  // the string is a DCS (else an OSC)
  std::string seq_;   // parameters and intermediates of a CSI, or the string's start
};

class ReplyFilter {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after a replay was written its answers are still expected.
  static constexpr auto kAnswerWindow = std::chrono::milliseconds(3000);
  // How long the start of a possible answer is kept waiting for its end.
  static constexpr auto kHoldLimit = std::chrono::milliseconds(100);

  // Replayed output is about to be written to the terminal.
  void replaying(std::span<const uint8_t> output);
  // The replay has been written, at `now`.
  void replay_written(Clock::time_point now);

  // Keys read from the terminal at `now`: the bytes to pass on. The start of
  // a sequence that may be an answer and is not complete yet is kept back
  // until more keys come or deadline() passes.
  std::string filter(std::span<const uint8_t> keys, Clock::time_point now);
  // When kept-back bytes are due (then call flush()); nullopt when none are kept.
  std::optional<Clock::time_point> deadline() const;
  // The kept-back bytes once they are due (or the window closed); else nothing.
  std::string flush(Clock::time_point now);

  // True while answers to replayed queries are expected.
  bool active(Clock::time_point now) const;

 private:
  enum class State : uint8_t { Ground, Escape, Csi, String, StringEscape };
  void step(uint8_t b, std::string& out);
  void release(std::string& out);
  void finish(std::optional<ReplyKind> kind, std::string& out);
  std::optional<ReplyKind> csi_kind() const;
  void close_window();

  QueryScanner scanner_;
  std::array<uint32_t, kReplyKinds> expected_{};
  bool replaying_ = false;                      // a replay is being written
  std::optional<Clock::time_point> written_at_;  // when the last replay was written

  State state_ = State::Ground;
  bool dcs_ = false;
  std::string pending_;  // the bytes of the sequence being read, ESC first
  std::optional<Clock::time_point> held_since_;
};

}  // namespace brenk::client
