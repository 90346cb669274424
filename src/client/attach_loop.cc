#include "client/attach_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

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
constexpr size_t kFramesPerTurn = 64;  // then look at keys and signals again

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

  void show(std::span<const uint8_t> bytes) override {
    if (screen_) modes_.feed(bytes);
    if (!output_failed_ && !write_stdout(bytes)) output_failed_ = true;
  }

  void send(const wire::Frame& frame) override {
    if (conn_ == nullptr || lost_) return;
    if (!conn_->send(frame)) lost_ = true;
  }

  void status(std::string_view line) override { say(line); }

  // A line for the person on standard error; in raw mode the line break
  // needs its carriage return.
  void say(std::string_view line) const {
    std::string text = raw_ ? fmt::format("\r\n{}\r\n", line) : fmt::format("\n{}\n", line);
    (void)write_stderr(text);
  }

 private:
  bool raw_;
  bool screen_;
  Connection* conn_ = nullptr;
  bool lost_ = false;
  bool output_failed_ = false;
  ModeTracker modes_;
};

TermSize current_size() { return terminal_size().value_or(TermSize{}); }

}  // namespace

int run_attached(Connection first, const AttachPlan& plan) {
  auto raw = RawMode::enter();
  if (!raw) {
    (void)write_stderr(fmt::format("brenk {}: {}\n", plan.command, raw.error()));
    return 1;
  }
  auto waiter = EventWaiter::create();
  if (!waiter) {
    raw->restore();
    (void)write_stderr(fmt::format("brenk {}: {}\n", plan.command, waiter.error()));
    return 1;
  }

  const bool stdin_tty = is_terminal(StdStream::In);
  TerminalIo io(stdin_tty, is_terminal(StdStream::Out));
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
  } else {
    end = att.begin_attach(conn->hello(), size.cols, size.rows);
  }

  bool stdin_open = true;
  bool drop = false;
  int stop_signal = 0;
  Clock::time_point detach_deadline{};
  std::array<uint8_t, 65536> keys{};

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
      std::string why;
      while (!end) {
        auto ev = waiter->wait(stdin_open, nullptr, delay);
        if (ev && ev->stop_signal != 0) {
          stop_signal = ev->stop_signal;
          end = att.detach_now();
          break;
        }
        if (ev && ev->input) {
          auto n = read_stdin(keys);
          if (!n || *n == 0) {
            stdin_open = false;
          } else if (plan.key.byte &&
                     std::find(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(*n),
                               *plan.key.byte) != keys.begin() + static_cast<ptrdiff_t>(*n)) {
            end = att.detach_now();
            break;
          }
          continue;  // keys typed while there is no connection are dropped
        }
        auto next = Connection::reopen(plan.endpoint);
        if (next) {
          conn.emplace(std::move(*next));
          io.set_connection(&*conn);
          size = current_size();
          end = att.begin_attach(conn->hello(), size.cols, size.rows);
          break;
        }
        why = next.error();
        if (Clock::now() >= give_up) {
          end = AttachEnd{AttachEnd::Why::Failed, 1,
                          fmt::format("lost the connection and could not resume it: {}", why)};
          break;
        }
        delay = std::min<std::chrono::milliseconds>(
            std::max<std::chrono::milliseconds>(delay * 2, kFirstRetry), kLongestRetry);
      }
      continue;
    }

    auto timeout = std::chrono::milliseconds(1000);
    if (att.detaching()) {
      const auto left = detach_deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        end = att.detach_now();
        break;
      }
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms;
    }
    auto ev = waiter->wait(stdin_open && !att.detaching(), &conn->link(), timeout);
    if (!ev) {
      end = AttachEnd{AttachEnd::Why::Failed, 1, ev.error()};
      break;
    }
    if (ev->stop_signal != 0 && !att.detaching()) {
      stop_signal = ev->stop_signal;
      att.request_detach();
      detach_deadline = Clock::now() + kDetachWait;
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
    if (ev->input && !att.detaching()) {
      auto n = read_stdin(keys);
      if (!n || *n == 0) {
        // The end of standard input (a pipe): keep showing output.
        stdin_open = false;
      } else {
        att.on_keys(std::span<const uint8_t>(keys.data(), *n));
        if (att.detaching()) detach_deadline = Clock::now() + kDetachWait;
      }
    }
    if (ev->link) {
      for (size_t i = 0; i < kFramesPerTurn && !end; ++i) {
        auto f = conn->read();
        if (!f) {
          drop = true;
          break;
        }
        end = att.on_frame(*f);
        if (!conn->link().wait_readable(0ms)) break;
      }
    }
  }

  if (conn) conn->link().shutdown();
  if (is_terminal(StdStream::Out)) (void)write_stdout(io.modes().restore_sequence());
  raw->restore();
  io.set_raw(false);
  switch (end->why) {
    case AttachEnd::Why::Exited:
      return end->exit_status;
    case AttachEnd::Why::Detached:
      io.say(fmt::format("[brenk: {}]", end->message));
      return stop_signal != 0 ? 128 + stop_signal : 0;
    case AttachEnd::Why::Failed:
      break;
  }
  (void)write_stderr(fmt::format("brenk {}: {}\n", plan.command, end->message));
  return end->exit_status;
}

}  // namespace brenk::client
