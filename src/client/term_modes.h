#pragma once
// Follows the terminal modes that a session's programs switch on in the local
// terminal through its output (alternate screen, hidden cursor, application
// keys, mouse reporting, bracketed paste), so that a client that detaches
// while such a program runs can hand the terminal back as it found it.
#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace brenk::client {

class ModeTracker {
 public:
  // Feeds output as it is written to the terminal; sequences may be split
  // across calls.
  void feed(std::span<const uint8_t> bytes);

  // The bytes that switch off every mode still on, and reset the character
  // attributes once anything was written; empty when nothing needs undoing.
  std::string restore_sequence() const;

 private:
  enum class State : uint8_t { Ground, Escape, Csi };
  void finish_csi(uint8_t final_byte);

  State state_ = State::Ground;
  bool csi_private_ = false;
  bool csi_bad_ = false;
  std::string params_;           // the parameter bytes of the current CSI
  std::set<unsigned> modes_on_;  // DEC private modes switched on (25 = cursor hidden)
  bool keypad_app_ = false;      // ESC = seen after the last ESC >
  bool wrote_anything_ = false;
};

}  // namespace brenk::client
