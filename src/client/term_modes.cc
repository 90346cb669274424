#include "client/term_modes.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>

namespace brenk::client {
namespace {

// The DEC private modes worth undoing. 25 is the cursor: its "on" state here
// means hidden (the mode is reset by "l", which hides it).
constexpr std::array<unsigned, 13> kTracked = {1,    25,   47,   1000, 1002, 1003, 1004,
                                               1005, 1006, 1015, 1047, 1049, 2004};

bool tracked(unsigned mode) {
  for (unsigned m : kTracked) {
    if (m == mode) return true;
  }
  return false;
}

constexpr size_t kMaxParams = 64;  // longer CSI sequences are not ours to follow

}  // namespace

void ModeTracker::feed(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) wrote_anything_ = true;
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  while (p != end) {
    if (state_ == State::Ground) {
      // Output is mostly text: straight on to the next escape.
      p = static_cast<const uint8_t*>(std::memchr(p, 0x1b, static_cast<size_t>(end - p)));
      if (p == nullptr) return;
      ++p;
      state_ = State::Escape;
      continue;
    }
    const uint8_t b = *p++;
    switch (state_) {
      case State::Ground:
        break;
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
          csi_private_ = false;
          csi_bad_ = false;
          params_.clear();
        } else {
          if (b == '=') keypad_app_ = true;
          if (b == '>') keypad_app_ = false;
          state_ = b == 0x1b ? State::Escape : State::Ground;
        }
        break;
      case State::Csi:
        if (b == '?' && params_.empty() && !csi_private_) {
          csi_private_ = true;
        } else if ((b >= '0' && b <= '9') || b == ';') {
          if (params_.size() < kMaxParams) {
            params_ += static_cast<char>(b);
          } else {
            csi_bad_ = true;
          }
        } else if (b >= 0x40 && b <= 0x7e) {
          finish_csi(b);
          state_ = State::Ground;
        } else if (b == 0x1b) {
          state_ = State::Escape;
        } else if (b < 0x20 || b > 0x7e) {
          // A control character inside a sequence is executed by the
          // terminal; the sequence goes on. Anything else we do not follow.
          if (b >= 0x80) csi_bad_ = true;
        } else {
          csi_bad_ = true;  // intermediate bytes: not a plain mode switch
        }
        break;
    }
  }
}

void ModeTracker::finish_csi(uint8_t final_byte) {
  if (!csi_private_ || csi_bad_ || (final_byte != 'h' && final_byte != 'l')) return;
  const bool set = final_byte == 'h';
  std::string_view rest = params_;
  while (true) {
    const size_t semi = rest.find(';');
    const std::string_view p = rest.substr(0, semi);
    unsigned mode = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), mode);
    if (ec == std::errc() && ptr == p.data() + p.size() && tracked(mode)) {
      // For the cursor (25), "l" hides it: that is the state to undo.
      const bool on = mode == 25 ? !set : set;
      if (on) {
        modes_on_.insert(mode);
      } else {
        modes_on_.erase(mode);
      }
    }
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
}

std::string ModeTracker::restore_sequence() const {
  std::string out;
  // The alternate screen first, so the rest applies to the normal screen.
  for (unsigned m : {1049u, 1047u, 47u}) {
    if (modes_on_.count(m)) out += fmt::format("\x1b[?{}l", m);
  }
  for (unsigned m : modes_on_) {
    if (m == 1049 || m == 1047 || m == 47) continue;
    out += m == 25 ? std::string("\x1b[?25h") : fmt::format("\x1b[?{}l", m);
  }
  if (keypad_app_) out += "\x1b>";
  if (wrote_anything_) out += "\x1b[0m";
  return out;
}

}  // namespace brenk::client
