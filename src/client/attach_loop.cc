#include "client/attach_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "client/reply_filter.h"
#include "client/term_modes.h"
#include "client/terminal.h"

namespace brenk::client {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDetachWait = 2s;     // for the daemon to confirm a Detach
constexpr auto kResumeWindow = 15s;  // reconnecting after a lost connection
constexpr auto kFirstRetry = 50ms;
constexpr auto kLongestRetry = 1s;
constexpr auto kShutdownWait = 2s;     // for a daemon that ended every session to go
constexpr size_t kFramesPerTurn = 64;  // then look at keys and signals again
// Output gathered for one write; a burst past this is written in pieces.
constexpr size_t kMaxPendingOutput = 64 * 1024;
// Keys typed while the connection is down wait for the next one; past this
// much, standard input is left unread until then (nothing is thrown away).
constexpr size_t kMaxWaitingKeys = 1u << 20;
// The key that ends a line of input with nothing more: a program reading
// the session's terminal sees the end of its input.
constexpr uint8_t kEndOfInput = 0x04;

// The attachment's effects on this process: the screen and the connection.
class TerminalIo final : public AttachIo {
 public:
  TerminalIo(bool raw, bool screen) : raw_(raw), screen_(screen) {}

  void set_connection(Connection* c) { conn_ = c; }
  void set_raw(bool raw) { raw_ = raw; }
  bool lost() const { return lost_; }
  void clear_lost() { lost_ = false; }
  bool output_failed() const { return output_failed_; }
  const ModeTracker& modes() const { return modes_; }
  ReplyFilter& replies() { return replies_; }

  // Gathered until flush(), so that the frames of one burst reach the
  // screen with one write.
  void show(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return;
    if (screen_) modes_.feed(bytes);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= kMaxPendingOutput) flush();
    at_line_start_ = bytes.back() == '\n';
  }

  // Writes what show() gathered.
  void flush() {
    if (pending_.empty()) return;
    if (!output_failed_ && !write_stdout(pending_)) output_failed_ = true;
    pending_.clear();
  }

  void show_replay(std::span<const uint8_t> bytes) override {
    if (!raw_) {
      show(bytes);
      return;
    }
    replies_.replaying(bytes);
    show(bytes);
    flush();  // the terminal's answers to it are told apart from this moment
    replies_.replay_written(Clock::now());
  }

  void send(const wire::Frame& frame) override {
    if (conn_ == nullptr || lost_) return;
    if (!conn_->send(frame)) lost_ = true;
  }

  void status(std::string_view line) override { say(line); }

  // A line for the person on standard error, on a line of its own; in raw
  // mode the line break needs its carriage return.
  void say(std::string_view line) {
    flush();  // after the output it follows
    const std::string_view nl = raw_ ? "\r\n" : "\n";
    std::string text = at_line_start_ ? std::string(raw_ ? "\r" : "") : std::string(nl);
    text += line;
    text += nl;
    // A note for the person; the session goes on whether or not it was shown.
    (void)write_stderr(text);
    at_line_start_ = true;
  }

 private:
  bool raw_;
  bool screen_;
  Connection* conn_ = nullptr;
  bool lost_ = false;
  bool output_failed_ = false;
  bool at_line_start_ = true;
  ModeTracker modes_;
  ReplyFilter replies_;
  std::vector<uint8_t> pending_;  // shown, not yet written
};

TermSize current_size() { return terminal_size().value_or(TermSize{}); }

std::chrono::milliseconds until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - now) + 1ms;
}

bool holds_detach_key(const DetachKey& key, std::span<const uint8_t> keys) {
  return key.byte && std::find(keys.begin(), keys.end(), *key.byte) != keys.end();
}

// After a session was ended by the daemon (code -1: `brenk kill --all` or
// `brenk shutdown`): true when the daemon then closes the connection, that
// is, it is shutting down.
bool daemon_goes_away(Connection& conn) {
  const auto deadline = Clock::now() + kShutdownWait;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (!conn.wait_readable(until(deadline, now))) return false;
    if (!conn.read()) return true;
  }
}

}  // namespace

int run_attached(Connection first, const AttachPlan& plan) {
  // Without a terminal on standard input nothing is typed: the session's
  // program runs with the end of its input, and its output and exit code
  // are what brenk gives back.
  const bool interactive = is_terminal(StdStream::In);
  auto raw = RawMode::enter();
  if (!raw) {
    // Exit status 1 tells the failure even when standard error is gone.
    (void)write_stderr(fmt::format("brenk {}: {}\n", plan.command, raw.error()));
    return 1;
  }
  auto waiter = EventWaiter::create();
  if (!waiter) {
    raw->restore();
    // As above: the exit status tells it.
    (void)write_stderr(fmt::format("brenk {}: {}\n", plan.command, waiter.error()));
    return 1;
  }

  TerminalIo io(interactive, is_terminal(StdStream::Out));
  std::optional<Connection> conn(std::move(first));
  io.set_connection(&*conn);
  Attachment att(plan.uuid, plan.mode, plan.key, io);

  TermSize size = current_size();
  std::optional<AttachEnd> end;
  if (plan.spawn) {
    wire::Spawn spawn = *plan.spawn;
    spawn.cols = size.cols;
    spawn.rows = size.rows;
    att.begin_spawn(conn->hello(), std::move(spawn));
    if (!interactive) att.send_input(std::span<const uint8_t>(&kEndOfInput, 1));
  } else {
    if (plan.mode == AttachMode::ReadOnly) {
      // Said first, so nobody types into a session that ignores them.
      io.say(fmt::format("[brenk: watching session {} read-only; keys are not sent{}]",
                         att.short_id(),
                         plan.key.byte ? fmt::format(", {} detaches", describe(plan.key)) : ""));
    }
    end = att.begin_attach(conn->hello(), size.cols, size.rows);
  }

  bool stdin_open = interactive;
  bool drop = false;
  int stop_signal = 0;
  Clock::time_point detach_deadline{};
  std::array<uint8_t, 65536> keys{};
  std::string waiting_keys;  // typed while the connection was down

  auto pass_keys = [&](std::string_view k) {
    if (k.empty()) return;
    att.on_keys({reinterpret_cast<const uint8_t*>(k.data()), k.size()});
    if (att.detaching() && detach_deadline == Clock::time_point{}) {
      detach_deadline = Clock::now() + kDetachWait;
    }
  };

  while (!end) {
    if (io.output_failed()) {
      end = AttachEnd{AttachEnd::Why::Failed, 1, "standard output is closed"};
      break;
    }

    // A lost connection (or SIGUSR1) is resumed on a new one.
    if (drop || io.lost()) {
      drop = false;
      att.connection_lost();
      conn->link().shutdown();
      conn.reset();
      io.set_connection(nullptr);
      io.clear_lost();
      if (att.detaching()) {
        // The session keeps running either way; nothing left to confirm.
        end = att.detach_now();
        break;
      }
      const auto give_up = Clock::now() + kResumeWindow;
      auto delay = std::chrono::milliseconds(0);
      bool told = false;
      while (!end) {
        if (delay > 0ms) {
          const bool room = waiting_keys.size() < kMaxWaitingKeys;
          auto ev = waiter->wait(stdin_open && room, nullptr, delay);
          if (ev && ev->stop_signal != 0) {
            stop_signal = ev->stop_signal;
            end = att.detach_now();
            break;
          }
          if (ev && ev->input) {
            auto n = read_stdin(keys);
            if (!n || *n == 0) {
              stdin_open = false;
            } else {
              const std::span<const uint8_t> got(keys.data(), *n);
              if (holds_detach_key(plan.key, got)) {
                end = att.detach_now();
                break;
              }
              waiting_keys += io.replies().filter(got, Clock::now());
            }
            continue;
          }
        }
        auto next = Connection::resume(plan.endpoint);
        if (next) {
          conn.emplace(std::move(*next));
          io.set_connection(&*conn);
          size = current_size();
          end = att.begin_attach(conn->hello(), size.cols, size.rows);
          if (!end) {
            pass_keys(waiting_keys);
            waiting_keys.clear();
          }
          break;
        }
        if (!told) {
          io.say("[brenk: lost the connection to the daemon; reconnecting...]");
          told = true;
        }
        if (next.error().daemon_gone) {
          // Nothing listens on the daemon's socket: the daemon stopped or
          // died, and its sessions with it.
          end = AttachEnd{AttachEnd::Why::Failed, 1,
                          fmt::format("the daemon is not running any more (it was stopped, "
                                      "killed or restarted); session {} is lost",
                                      att.short_id())};
          break;
        }
        if (Clock::now() >= give_up) {
          end = AttachEnd{AttachEnd::Why::Failed, 1,
                          fmt::format("could not reconnect within {} s ({}); session {} may "
                                      "still run: `brenk attach {}`",
                                      kResumeWindow.count(), next.error().text, att.short_id(),
                                      att.short_id())};
          break;
        }
        delay = std::min<std::chrono::milliseconds>(
            std::max<std::chrono::milliseconds>(delay * 2, kFirstRetry), kLongestRetry);
      }
      continue;
    }

    auto now = Clock::now();
    Clock::time_point wake = now + 1000ms;
    if (att.detaching()) {
      if (detach_deadline <= now) {
        end = att.detach_now();
        break;
      }
      wake = std::min(wake, detach_deadline);
    }
    wake = std::min(wake, att.next_tick());
    if (auto held = io.replies().deadline()) wake = std::min(wake, *held);
    // Frames already read and not yet handled are not waited for: a look at
    // keys and signals, then they are handled.
    const bool buffered = conn->has_buffered();
    auto ev = waiter->wait(stdin_open && !att.detaching(), &conn->link(),
                           buffered ? 0ms : until(wake, now));
    if (!ev) {
      end = AttachEnd{AttachEnd::Why::Failed, 1, ev.error()};
      break;
    }
    if (buffered) ev->link = true;
    now = Clock::now();
    if (ev->stop_signal != 0 && !att.detaching()) {
      stop_signal = ev->stop_signal;
      att.request_detach();
      detach_deadline = now + kDetachWait;
    }
    if (ev->suspend) {
      raw->restore();
      waiter->suspend_self();
      raw->reenter();
      ev->resize = true;  // the window may have changed meanwhile
    }
    if (ev->resize) {
      size = current_size();
      att.on_resize(size.cols, size.rows);
    }
    if (ev->reconnect) drop = true;
    if (!att.detaching()) pass_keys(io.replies().flush(now));
    if (ev->input && !att.detaching()) {
      auto n = read_stdin(keys);
      if (!n || *n == 0) {
        // The end of standard input: keep showing output.
        stdin_open = false;
      } else {
        pass_keys(io.replies().filter(std::span<const uint8_t>(keys.data(), *n), now));
      }
    }
    if (ev->link) {
      for (size_t i = 0; i < kFramesPerTurn && !end; ++i) {
        auto f = conn->read();
        if (!f) {
          drop = true;
          break;
        }
        end = att.on_frame(*f, Clock::now());
        // What one read brought is handled; for more the socket is watched
        // again, with the keys and signals.
        if (!conn->has_buffered()) break;
      }
      io.flush();
    }
    if (!end && !drop) end = att.tick(Clock::now());
    io.flush();
  }

  io.flush();
  // A session the daemon ended: by `brenk kill --all`, or because the
  // daemon is shutting down, which then closes the connection.
  bool daemon_shut_down = false;
  if (end->why == AttachEnd::Why::Exited && end->code == -1 && conn) {
    daemon_shut_down = daemon_goes_away(*conn);
  }
  if (conn) conn->link().shutdown();
  // Best effort: a terminal that cannot take the reset has gone away.
  if (is_terminal(StdStream::Out)) (void)write_stdout(io.modes().restore_sequence());
  raw->restore();
  io.set_raw(false);
  switch (end->why) {
    case AttachEnd::Why::Exited:
      if (daemon_shut_down) {
        io.say("[brenk: the daemon shut down]");
      } else if (end->code == -1) {
        io.say(fmt::format("[brenk: session {} was ended by the daemon]", att.short_id()));
      } else if (interactive) {
        io.say(fmt::format("[brenk: {}]", end->message));
      }
      return end->exit_status;
    case AttachEnd::Why::Detached:
      io.say(fmt::format("[brenk: {}]", end->message));
      return stop_signal != 0 ? 128 + stop_signal : 0;
    case AttachEnd::Why::Failed:
      break;
  }
  io.say(fmt::format("brenk {}: {}", plan.command, end->message));
  return end->exit_status;
}

}  // namespace brenk::client
