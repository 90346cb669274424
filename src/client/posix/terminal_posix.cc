// The local terminal, standard streams and signal events, on POSIX.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "client/terminal.h"
#include "platform/os_error.h"

namespace brenk::client {
namespace {

using platform::last_os_error;

// Returns success only when all bytes are out; a short write goes on from where it stopped.
Status write_fd(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A terminal or pipe left non-blocking by someone else: wait for room.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        // The result of poll does not matter, as the next write shows whether there is room. The
        // 100 ms limit only spaces out the attempts.
        continue;
      }
      return fail(last_os_error());
    }
    if (n == 0) return fail(platform::os_error_text(EIO));
    done += static_cast<size_t>(n);
  }
  return ok();
}

// The same set is blocked and given to signalfd. A signal missing from the block would take its
// normal action instead of waiting to be read as an event.
constexpr int kSignals[] = {SIGWINCH, SIGUSR1, SIGTSTP, SIGTERM, SIGHUP, SIGINT};

}  // namespace

// Any of the three streams may be redirected, so the first one that is a terminal with a usable
// size answers. A size of zero is passed over as unknown.
std::optional<TermSize> terminal_size() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return TermSize{ws.ws_col, ws.ws_row};
    }
  }
  return std::nullopt;
}

Status write_stdout(std::span<const uint8_t> bytes) { return write_fd(STDOUT_FILENO, bytes); }

Status write_stdout(std::string_view text) {
  return write_fd(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Status write_stderr(std::string_view text) {
  return write_fd(STDERR_FILENO, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// 0 means the end of the input, provided that buf is not empty.
Result<size_t> read_stdin(std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return fail(last_os_error());
  }
}

// ---------------------------------------------------------------------------
// RawMode

struct RawMode::Saved {
  termios original{};
};

// When standard input is no terminal, the result has no saved modes, and reenter and restore then
// do nothing.
Result<RawMode> RawMode::enter() {
  RawMode mode;
  if (::isatty(STDIN_FILENO) != 1) return mode;
  termios t{};
  if (::tcgetattr(STDIN_FILENO, &t) != 0) return fail("terminal modes: {}", last_os_error());
  // Must come before reenter, which derives the raw modes from this copy. mode owns it and frees
  // it on the error return as well.
  mode.saved_ = new Saved{t};
  mode.reenter();
  if (!mode.raw_) return fail("terminal raw mode: {}", last_os_error());
  return mode;
}

// The source is left without saved modes, so its destructor does not take the terminal out of raw
// mode under the new owner.
RawMode::RawMode(RawMode&& other) noexcept
    : saved_(std::exchange(other.saved_, nullptr)), raw_(std::exchange(other.raw_, false)) {}

RawMode::~RawMode() {
  restore();
  delete saved_;
}

// Starts from the saved modes each time, so it can follow restore any number of times. Success
// shows only in raw_.
void RawMode::reenter() {
  if (saved_ == nullptr || raw_) return;
  termios t = saved_->original;
  // With ICRNL off, Enter arrives as carriage return (13) and not as newline (10); with IXON off,
  // Ctrl-S and Ctrl-Q are plain keys.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  // Newlines in the output are no longer turned into carriage return and newline; the text written
  // must bring both.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Ctrl-C and Ctrl-Z now arrive as bytes 3 and 26 instead of raising signals, and keys come
  // without waiting for a whole line.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE covers the whole character-size field, which must be cleared before CS8 is set in it.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read waits for at least one byte, with no time limit.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSADRAIN lets output already written go out under the old modes and keeps typed input that
  // has not been read.
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) == 0) raw_ = true;
}

// Keeps saved_, so reenter can switch back to raw mode later.
void RawMode::restore() {
  if (saved_ == nullptr || !raw_) return;
  while (::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_->original) != 0 && errno == EINTR) {
  }
  raw_ = false;
}

// ---------------------------------------------------------------------------
// EventWaiter

struct EventWaiter::State {
  int sigfd = -1;
  // The mask and the SIGPIPE action found by create, which the destructor puts back.
  sigset_t old_mask{};
  struct sigaction old_pipe {};
};

// Signals are blocked before the descriptor exists, so one that arrives in between stays pending
// and is read later. Each failure undoes the steps before it.
Result<EventWaiter> EventWaiter::create() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  auto* st = new State;
  if (::sigprocmask(SIG_BLOCK, &set, &st->old_mask) != 0) {
    delete st;
    return fail("signals: {}", last_os_error());
  }
  // Non-blocking, because wait reads until nothing is left and would otherwise hang on the last
  // read.
  st->sigfd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (st->sigfd < 0) {
    // Taken before sigprocmask, which could change errno.
    const auto err = last_os_error();
    ::sigprocmask(SIG_SETMASK, &st->old_mask, nullptr);
    delete st;
    return fail("signalfd: {}", err);
  }
  // A closed standard output must end the attachment through a write
  // error, with the terminal restored, not kill the client on the spot.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &st->old_pipe);
  EventWaiter w;
  w.state_ = st;
  return w;
}

EventWaiter::EventWaiter(EventWaiter&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

EventWaiter::~EventWaiter() {
  // A moved-from object has nothing to undo. Otherwise the mask comes back last, and blocked
  // signals that nobody read are delivered then.
  if (state_ == nullptr) return;
  ::close(state_->sigfd);
  ::sigaction(SIGPIPE, &state_->old_pipe, nullptr);
  ::sigprocmask(SIG_SETMASK, &state_->old_mask, nullptr);
  delete state_;
}

// Slot 0 is the signal descriptor; the other two are filled only on request, and -1 marks an
// unused one. A timeout gives an Events with nothing set.
Result<Events> EventWaiter::wait(bool watch_input, Link* link, std::chrono::milliseconds timeout) {
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {state_->sigfd, POLLIN, 0};
  int input_slot = -1;
  int link_slot = -1;
  if (watch_input) {
    input_slot = static_cast<int>(n);
    fds[n++] = {STDIN_FILENO, POLLIN, 0};
  }
  if (link != nullptr) {
    link_slot = static_cast<int>(n);
    fds[n++] = {static_cast<int>(link->event_handle()), POLLIN, 0};
  }
  Events ev;
  const int r = ::poll(fds, n, static_cast<int>(std::max<int64_t>(0, timeout.count())));
  if (r < 0) {
    if (errno == EINTR) return ev;
    return fail("poll: {}", last_os_error());
  }
  auto ready = [&](int slot) {
    // Hangups and errors count as ready, so the caller goes on to read and learns of the end
    // there.
    return slot >= 0 && (fds[slot].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  };
  ev.input = ready(input_slot);
  ev.link = ready(link_slot);
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    // Takes all waiting signals at once, so one Events can carry several of them.
    while (::read(state_->sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      switch (static_cast<int>(info.ssi_signo)) {
        case SIGWINCH:
          ev.resize = true;
          break;
        case SIGUSR1:
          ev.reconnect = true;
          break;
        case SIGTSTP:
          ev.suspend = true;
          break;
        default:
          // SIGTERM, SIGHUP and SIGINT end up here; if more than one waits, the last one read
          // remains.
          ev.stop_signal = static_cast<int>(info.ssi_signo);
          break;
      }
    }
  }
  return ev;
}

// create blocks SIGTSTP so that it arrives as an event, so the actual stop needs another signal.
// Terminal modes are not touched here.
void EventWaiter::suspend_self() {
  // SIGSTOP cannot be blocked or caught; SIGCONT resumes us here.
  ::kill(::getpid(), SIGSTOP);
}

}  // namespace brenk::client
