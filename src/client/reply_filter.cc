/*
 * Keeps a terminal's answers to replayed queries from being taken for typed keys. A scanner reads
 * the output being replayed and counts, for each kind of answer, how many the terminal will send.
 * The filter then watches the input, holds back a sequence while it could still be an answer, and
 * drops it if one of its kind is expected; other bytes pass on as keys. Call replaying with the
 * output, then replay_written once it is out, and pass input through filter. While bytes are held,
 * deadline tells when flush should be called.
 */
#include "client/reply_filter.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace brenk::client {
namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kBel = 0x07;
// Longer sequences are nobody's answer (and no query worth following).
constexpr size_t kMaxCsi = 64;
constexpr size_t kMaxString = 4096;
// Enough of a string's start to tell a query from a command.
constexpr size_t kStringPrefix = 16;

// In a CSI sequence the parameters are digits and : ; < = > ?, the intermediates run from space to
// "/", and one byte from "@" to "~" ends it.
bool is_param(uint8_t b) { return b >= 0x30 && b <= 0x3f; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2f; }
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7e; }

// Stops at the maximum, as wrapping to 0 would forget all expected answers of this kind.
void add(std::array<uint32_t, kReplyKinds>& expected, ReplyKind kind) {
  auto& n = expected[static_cast<size_t>(kind)];
  if (n < UINT32_MAX) ++n;
}

// A CSI's parts: "?" / ">" / "=" / "<" prefix, the parameters, the intermediates.
struct CsiParts {
  char prefix = 0;
  std::string_view params;
  std::string_view intermediates;
};

// Takes the text between ESC [ and the final byte. "?25$" splits into prefix "?", parameters "25"
// and intermediates "$".
CsiParts split_csi(std::string_view body) {
  CsiParts p;
  if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=' || body[0] == '<')) {
    p.prefix = body[0];
    body.remove_prefix(1);
  }
  size_t i = 0;
  while (i < body.size() && is_param(static_cast<uint8_t>(body[i]))) ++i;
  p.params = body.substr(0, i);
  p.intermediates = body.substr(i);
  return p;
}

// "14;2" gives 14. Text without a leading number, or with one too large, gives 0.
unsigned first_param(std::string_view params) {
  unsigned v = 0;
  std::from_chars(params.data(), params.data() + params.size(), v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// QueryScanner

void QueryScanner::feed(std::span<const uint8_t> bytes,
                        std::array<uint32_t, kReplyKinds>& expected) {
  // The state outlives the call, so a query cut in two by a buffer's end is still recognised.
  for (uint8_t b : bytes) {
    switch (state_) {
      case State::Ground:
        if (b == kEsc) state_ = State::Escape;
        break;
      case State::Escape:
        seq_.clear();
        if (b == '[') {
          state_ = State::Csi;
        } else if (b == ']' || b == 'P') {
          dcs_ = b == 'P';
          state_ = State::String;
        } else {
          state_ = b == kEsc ? State::Escape : State::Ground;
        }
        break;
      case State::Csi:
        if (is_param(b) || is_intermediate(b)) {
          if (seq_.size() < kMaxCsi) seq_ += static_cast<char>(b);
        } else if (is_final(b)) {
          // A sequence that has filled the limit was cut short, so it is not interpreted.
          if (seq_.size() < kMaxCsi) finish_csi(b, expected);
          state_ = State::Ground;
        } else if (b == kEsc) {
          state_ = State::Escape;
        } else if (b >= 0x20) {
          // Only bytes from 0x7f up get here. Control characters below 0x20 match no branch and
          // leave the sequence open.
          state_ = State::Ground;  // not a sequence after all
        }
        break;
      case State::String:
        // BEL ends an OSC string, but inside a DCS string it is ordinary content.
        if (b == kBel && !dcs_) {
          finish_string(expected);
          state_ = State::Ground;
        } else if (b == kEsc) {
          state_ = State::StringEscape;
        } else if (seq_.size() < kStringPrefix) {
          seq_ += static_cast<char>(b);
        }
        break;
      case State::StringEscape:
        if (b == '\\') {
          finish_string(expected);
          state_ = State::Ground;
        } else {
          // ESC inside a string cancels it and starts a new sequence.
          state_ = State::Escape;
          // The state is Escape now, so this nested call handles the one byte without going any
          // deeper.
          feed(std::span<const uint8_t>(&b, 1), expected);
        }
        break;
    }
  }
}

void QueryScanner::finish_csi(uint8_t final_byte, std::array<uint32_t, kReplyKinds>& expected) {
  const CsiParts p = split_csi(seq_);
  const bool plain = p.prefix == 0 && p.intermediates.empty();
  switch (final_byte) {
    case 'n':
      if (!p.intermediates.empty() || p.params.empty()) break;
      if (p.prefix == 0 || p.prefix == '?') {
        // "6n" asks for the cursor position; others such as "5n" ask for a status.
        add(expected, p.params == "6" ? ReplyKind::CursorPosition : ReplyKind::Status);
      }
      break;
    case 'c':
      // Only an empty or zero parameter makes this a query. With "?" it is itself an answer and
      // adds nothing.
      if (!p.intermediates.empty() || (p.params != "" && p.params != "0")) break;
      if (p.prefix == 0) add(expected, ReplyKind::DeviceAttributes);
      if (p.prefix == '>') add(expected, ReplyKind::SecondaryAttributes);
      // This query is answered with a DCS string, not with a CSI sequence.
      if (p.prefix == '=') add(expected, ReplyKind::Dcs);
      break;
    case 'p':
      // The answer ends in "$y", which csi_kind looks for.
      if (p.intermediates == "$" && (p.prefix == 0 || p.prefix == '?')) {
        add(expected, ReplyKind::ModeReport);
      }
      break;
    case 't':
      if (plain) {
        const unsigned op = first_param(p.params);
        // Other operations, such as 8 for resizing, change the window and bring no answer. 20 and
        // 21 ask for titles, which come back as OSC strings.
        if (op == 11 || op == 13 || op == 14 || op == 15 || op == 16 || op == 18 || op == 19) {
          add(expected, ReplyKind::WindowReport);
        } else if (op == 20 || op == 21) {
          add(expected, ReplyKind::Osc);
        }
      }
      break;
    case 'q':
      if (p.prefix == '>' && p.intermediates.empty()) add(expected, ReplyKind::Dcs);
      break;
    case 'u':
      if (p.prefix == '?' && p.intermediates.empty() && p.params.empty()) {
        add(expected, ReplyKind::KeyboardFlags);
      }
      break;
    case 'x':
      if (plain && (p.params.empty() || p.params == "0" || p.params == "1")) {
        add(expected, ReplyKind::TerminalParameters);
      }
      break;
    default:
      break;
  }
}

void QueryScanner::finish_string(std::array<uint32_t, kReplyKinds>& expected) {
  if (dcs_) {
    // DECRQSS ($q) and XTGETTCAP (+q) ask; other strings set things.
    if (seq_.starts_with("$q") || seq_.starts_with("+q")) add(expected, ReplyKind::Dcs);
    return;
  }
  // Colour and clipboard queries put "?" where the value would go: "11;?",
  // "4;1;?", "52;c;?".
  if (seq_.size() < kStringPrefix && seq_.size() >= 3 && seq_.ends_with(";?")) {
    add(expected, ReplyKind::Osc);
  }
}

// ---------------------------------------------------------------------------
// ReplyFilter

void ReplyFilter::replaying(std::span<const uint8_t> output) {
  // Answers can arrive while the output is still being written, so the counts are made first and
  // the filter is active from here on.
  scanner_.feed(output, expected_);
  replaying_ = true;
}

// The time allowed for answers starts only now, when the terminal has been given the last query.
void ReplyFilter::replay_written(Clock::time_point now) {
  replaying_ = false;
  written_at_ = now;
}

// Needs both an outstanding answer and a replay that is running or ended less than kAnswerWindow
// ago.
bool ReplyFilter::active(Clock::time_point now) const {
  const bool waiting = std::any_of(expected_.begin(), expected_.end(), [](uint32_t n) { return n; });
  if (!waiting) return false;
  return replaying_ || (written_at_ && now < *written_at_ + kAnswerWindow);
}

// Forgets answers that never came, so a later key sequence of the same form is not dropped in
// their place.
void ReplyFilter::close_window() {
  expected_.fill(0);
  written_at_.reset();
}

std::string ReplyFilter::filter(std::span<const uint8_t> keys, Clock::time_point now) {
  std::string out;
  if (!active(now)) {
    close_window();
    // Whatever was kept back goes first, then the keys as they are.
    out = std::move(pending_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    pending_.clear();
    state_ = State::Ground;
    held_since_.reset();
    out.append(keys.begin(), keys.end());
    return out;
  }
  for (uint8_t b : keys) step(b, out);
  // held_since_ keeps its time while later bytes only extend the held sequence, so slow input
  // cannot put off the deadline.
  if (pending_.empty()) {
    held_since_.reset();
  } else if (!held_since_) {
    held_since_ = now;
  }
  return out;
}

std::optional<ReplyFilter::Clock::time_point> ReplyFilter::deadline() const {
  if (pending_.empty() || !held_since_) return std::nullopt;
  return *held_since_ + kHoldLimit;
}

// Gives up on a sequence that stays unfinished. A lone Esc key is held as a possible start and
// goes out here after kHoldLimit, or at once when no answer is expected any more.
std::string ReplyFilter::flush(Clock::time_point now) {
  if (pending_.empty()) return {};
  if (active(now) && held_since_ && now < *held_since_ + kHoldLimit) return {};
  std::string out;
  release(out);
  return out;
}

// Passes the sequence read so far on as keys.
void ReplyFilter::release(std::string& out) {
  out += pending_;
  pending_.clear();
  state_ = State::Ground;
  held_since_.reset();
}

// Each expected answer is used up once. After one replayed "6n", the first ESC [5;10R is dropped
// and a second one passes as keys.
void ReplyFilter::finish(std::optional<ReplyKind> kind, std::string& out) {
  if (kind) {
    auto& n = expected_[static_cast<size_t>(*kind)];
    if (n > 0) {
      --n;
      pending_.clear();
      state_ = State::Ground;
      return;
    }
  }
  release(out);
}

// The two leading bytes and the final one are always there, so the length below cannot go under
// zero. ESC [?1;2c has 7 bytes, and its body is the 4 bytes "?1;2".
std::optional<ReplyKind> ReplyFilter::csi_kind() const {
  // pending_ is ESC [ body final.
  const std::string_view all(pending_);
  const char final_byte = all.back();
  const CsiParts p = split_csi(all.substr(2, all.size() - 3));
  const bool no_inter = p.intermediates.empty();
  switch (final_byte) {
    case 'R':
      // A cursor report has a row and a column, so ESC [R without ";" remains a key.
      if (no_inter && (p.prefix == 0 || p.prefix == '?') &&
          p.params.find(';') != std::string_view::npos) {
        return ReplyKind::CursorPosition;
      }
      break;
    case 'n':
      if (no_inter && (p.prefix == 0 || p.prefix == '?')) return ReplyKind::Status;
      break;
    case 'c':
      if (no_inter && p.prefix == '?') return ReplyKind::DeviceAttributes;
      if (no_inter && p.prefix == '>') return ReplyKind::SecondaryAttributes;
      break;
    case 'y':
      if (p.intermediates == "$" && (p.prefix == 0 || p.prefix == '?')) {
        return ReplyKind::ModeReport;
      }
      break;
    case 't':
      if (no_inter && p.prefix == 0) return ReplyKind::WindowReport;
      break;
    case 'u':
      if (no_inter && p.prefix == '?') return ReplyKind::KeyboardFlags;
      break;
    case 'x':
      if (no_inter && p.prefix == 0) return ReplyKind::TerminalParameters;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Each byte goes to out or to pending_, so unless an answer is dropped, input comes out complete
// and in order.
void ReplyFilter::step(uint8_t b, std::string& out) {
  switch (state_) {
    case State::Ground:
      if (b == kEsc) {
        pending_.assign(1, static_cast<char>(kEsc));
        state_ = State::Escape;
      } else {
        out += static_cast<char>(b);
      }
      return;
    case State::Escape:
      if (b == '[') {
        pending_ += '[';
        state_ = State::Csi;
      } else if (b == ']' || b == 'P') {
        pending_ += static_cast<char>(b);
        dcs_ = b == 'P';
        state_ = State::String;
      } else {
        // ESC and another key (Alt-x, SS3 keys): not an answer.
        release(out);
        // release has set the state to Ground, so the byte is judged afresh. After ESC ESC the
        // first goes out and the second is held.
        step(b, out);
      }
      return;
    case State::Csi:
      // At the limit a further parameter byte falls through to release, while a final byte is
      // still accepted.
      if ((is_param(b) || is_intermediate(b)) && pending_.size() < kMaxCsi) {
        pending_ += static_cast<char>(b);
      } else if (is_final(b)) {
        pending_ += static_cast<char>(b);
        finish(csi_kind(), out);
      } else {
        release(out);
        step(b, out);
      }
      return;
    case State::String:
      if (b == kBel && !dcs_) {
        pending_ += static_cast<char>(b);
        finish(ReplyKind::Osc, out);
      } else if (b == kEsc) {
        pending_ += static_cast<char>(b);
        state_ = State::StringEscape;
      } else if (pending_.size() < kMaxString) {
        // Without a limit, a string that never ends would go on holding back typed keys.
        pending_ += static_cast<char>(b);
      } else {
        release(out);
        step(b, out);
      }
      return;
    case State::StringEscape:
      if (b == '\\') {
        pending_ += '\\';
        finish(dcs_ ? ReplyKind::Dcs : ReplyKind::Osc, out);
      } else {
        // Not a string terminator: what came before was no answer, and this
        // ESC may start one.
        pending_.pop_back();
        release(out);
        // ESC ] a ESC [ sends out ESC ] a and goes on with ESC [ as a new sequence. release
        // emptied pending_, so the ESC is put back before the byte after it is judged.
        pending_.assign(1, static_cast<char>(kEsc));
        state_ = State::Escape;
        step(b, out);
      }
      return;
  }
}

}  // namespace brenk::client
