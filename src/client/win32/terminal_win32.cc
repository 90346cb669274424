// The console, standard streams and console events, on Windows.
//
// An attached client puts the console in virtual-terminal mode both ways:
// keys arrive as the byte sequences a terminal sends (arrows as ESC [ A,
// Ctrl-C as 0x03), and the session's output, escape sequences and all, is
// interpreted by the console. Window size changes come as
// WINDOW_BUFFER_SIZE_EVENT records in the console's input; Ctrl-Break and
// closing the window come through the console control handler.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "client/terminal.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace brenk::client {
namespace {

using Clock = std::chrono::steady_clock;

using platform::windows_error_text;

HANDLE std_handle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// The values a POSIX client reports for the same events (its exit status is
// 128 + this): Ctrl-C and Ctrl-Break interrupt, a closed console hangs up,
// logging off and shutting down terminate.
constexpr int kInterrupt = 2;
constexpr int kHangUp = 1;
constexpr int kTerminate = 15;

Status write_handle(HANDLE h, std::span<const uint8_t> bytes) {
  if (h == nullptr) return fail(windows_error_text(ERROR_INVALID_HANDLE));
  if (bytes.empty()) return ok();
  // A console whose output code page is not UTF-8 (outside an attachment)
  // takes the text as UTF-16, which needs no code page at all.
  if (is_console(h) && ::GetConsoleOutputCP() != CP_UTF8) {
    const std::wstring wide = platform::to_wide(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      const DWORD len = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1u << 15));
      if (!::WriteConsoleW(h, wide.data() + done, len, &n, nullptr)) {
        return fail(windows_error_text(::GetLastError()));
      }
      if (n == 0) return fail(windows_error_text(ERROR_WRITE_FAULT));
      done += n;
    }
    return ok();
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, len, &n, nullptr)) {
      return fail(windows_error_text(::GetLastError()));
    }
    if (n == 0) return fail(windows_error_text(ERROR_WRITE_FAULT));
    done += n;
  }
  return ok();
}

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Reads typed characters from the console as UTF-8: at least one, as many as
// are there and fit. Records that are no characters (key releases, focus,
// size changes) are passed over by the console itself.
Result<size_t> read_console(HANDLE in, std::span<uint8_t> buf) {
  // Each UTF-16 unit becomes at most 3 bytes (a pair of them 4).
  const size_t units = std::max<size_t>(1, buf.size() / 3);
  if (buf.size() < 4) return fail("a console read needs room for one character");
  std::wstring wide(units + 1, L'\0');
  DWORD got = 0;
  if (!::ReadConsoleW(in, wide.data(), static_cast<DWORD>(units), &got, nullptr)) {
    return fail(windows_error_text(::GetLastError()));
  }
  // The console queues both halves of a pair at once: take the second.
  if (got > 0 && is_high_surrogate(wide[got - 1])) {
    DWORD more = 0;
    if (::ReadConsoleW(in, wide.data() + got, 1, &more, nullptr)) got += more;
  }
  const std::string text = platform::from_wide(std::wstring_view(wide.data(), got));
  const size_t n = std::min(text.size(), buf.size());
  std::copy_n(text.begin(), n, buf.begin());
  return n;
}

// What a signalled console input holds. Records that are no characters are
// taken out of the queue (otherwise the handle stays signalled and the
// wait would spin); characters are left for read_stdin.
void inspect_console(HANDLE in, Events& ev) {
  INPUT_RECORD recs[128];
  // Bounded: each turn takes records out of the queue or returns.
  for (int turn = 0; turn < 64; ++turn) {
    DWORD avail = 0;
    if (!::GetNumberOfConsoleInputEvents(in, &avail) || avail == 0) return;
    DWORD got = 0;
    if (!::PeekConsoleInputW(in, recs, std::min<DWORD>(avail, 128), &got) || got == 0) return;
    bool characters = false;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = recs[i];
      if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) ev.resize = true;
      if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
          r.Event.KeyEvent.uChar.UnicodeChar != 0) {
        characters = true;
      }
    }
    if (characters) {
      ev.input = true;
      return;
    }
    DWORD taken = 0;
    if (!::ReadConsoleInputW(in, recs, got, &taken)) return;
  }
}

// How standard input is watched.
enum class InputKind : uint8_t {
  Console,  // its handle is signalled when records arrive
  Pipe,     // looked at with PeekNamedPipe every few milliseconds
  Ready,    // a file or device: a read never waits long
};

InputKind input_kind(HANDLE in) {
  if (is_console(in)) return InputKind::Console;
  if (in != nullptr && ::GetFileType(in) == FILE_TYPE_PIPE) return InputKind::Pipe;
  return InputKind::Ready;
}

bool pipe_has_input(HANDLE in) {
  DWORD avail = 0;
  // A pipe whose writer has gone reads as its end: that is input too.
  if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) return true;
  return avail > 0;
}

bool signalled(HANDLE h) { return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// What the console control handler shares with the waiter. The system calls
// the handler on a thread of its own and without any context, so this is
// the process's one record of it; it is made once and never freed, so a
// handler still running after its waiter has gone touches nothing freed.
struct ConsoleEvents {
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);      // an event to report
  HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the waiter has gone
  std::atomic<int> signal{0};     // the last event, as a signal number
  std::atomic<bool> active{false};  // a waiter lives
};

ConsoleEvents& console_events() {
  static ConsoleEvents* const events = new ConsoleEvents;
  return *events;
}

BOOL WINAPI on_console_event(DWORD type) {
  ConsoleEvents& ce = console_events();
  if (!ce.active.load()) return FALSE;  // the default: the process ends
  int sig = kTerminate;
  bool ending = true;  // the process is ended as soon as this returns
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = kInterrupt;
      ending = false;
      break;
    case CTRL_CLOSE_EVENT:
      sig = kHangUp;
      break;
    default:
      break;
  }
  ce.signal.store(sig);
  ::SetEvent(ce.stop);
  // The window is closing: the attachment detaches and hands the console
  // back before the process is ended (the system allows about five seconds).
  if (ending) ::WaitForSingleObject(ce.finished, 4500);
  return TRUE;
}

}  // namespace

std::optional<TermSize> terminal_size() {
  auto size_of = [](HANDLE h) -> std::optional<TermSize> {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (cols <= 0 || rows <= 0) return std::nullopt;
    return TermSize{static_cast<uint16_t>(std::min(cols, 0xFFFF)),
                    static_cast<uint16_t>(std::min(rows, 0xFFFF))};
  };
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (auto s = size_of(std_handle(which))) return s;
  }
  // Only standard input is the console: its window is the one typed in.
  if (is_console(std_handle(STD_INPUT_HANDLE))) {
    HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      auto s = size_of(out);
      ::CloseHandle(out);
      return s;
    }
  }
  return std::nullopt;
}

Status write_stdout(std::span<const uint8_t> bytes) {
  return write_handle(std_handle(STD_OUTPUT_HANDLE), bytes);
}

Status write_stdout(std::string_view text) {
  return write_handle(std_handle(STD_OUTPUT_HANDLE),
                      {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Status write_stderr(std::string_view text) {
  return write_handle(std_handle(STD_ERROR_HANDLE),
                      {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Result<size_t> read_stdin(std::span<uint8_t> buf) {
  HANDLE in = std_handle(STD_INPUT_HANDLE);
  if (in == nullptr) return size_t{0};  // no standard input at all: its end
  if (buf.empty()) return size_t{0};
  if (is_console(in)) return read_console(in, buf);
  DWORD n = 0;
  if (!::ReadFile(in, buf.data(), static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30)), &n,
                  nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
    return fail(windows_error_text(err));
  }
  return static_cast<size_t>(n);
}

// ---------------------------------------------------------------------------
// RawMode

struct RawMode::Saved {
  HANDLE in = nullptr;   // the console's input, when standard input is one
  HANDLE out = nullptr;  // the console's output, when standard output is one
  DWORD in_mode = 0;
  DWORD out_mode = 0;
  UINT out_code_page = 0;
};

Result<RawMode> RawMode::enter() {
  RawMode mode;
  HANDLE in = std_handle(STD_INPUT_HANDLE);
  HANDLE out = std_handle(STD_OUTPUT_HANDLE);
  auto* saved = new Saved;
  if (is_console(in)) {
    saved->in = in;
    ::GetConsoleMode(in, &saved->in_mode);
  }
  if (is_console(out)) {
    saved->out = out;
    ::GetConsoleMode(out, &saved->out_mode);
    saved->out_code_page = ::GetConsoleOutputCP();
  }
  if (saved->in == nullptr && saved->out == nullptr) {
    delete saved;
    return mode;
  }
  mode.saved_ = saved;
  mode.reenter();
  if (!mode.raw_) {
    const DWORD err = ::GetLastError();
    return fail("console virtual-terminal mode (Windows 10 or later): {}", windows_error_text(err));
  }
  return mode;
}

RawMode::RawMode(RawMode&& other) noexcept
    : saved_(std::exchange(other.saved_, nullptr)), raw_(std::exchange(other.raw_, false)) {}

RawMode::~RawMode() {
  restore();
  delete saved_;
}

void RawMode::reenter() {
  if (saved_ == nullptr || raw_) return;
  if (saved_->in != nullptr) {
    // Every key as it is typed, as the bytes a terminal sends: no line
    // editing, no echo, Ctrl-C a key rather than an interrupt; window size
    // changes as input records.
    DWORD m = saved_->in_mode;
    m &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    m |= ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_WINDOW_INPUT;
    if (!::SetConsoleMode(saved_->in, m)) return;
  }
  if (saved_->out != nullptr) {
    // Escape sequences interpreted, and a line feed only moves down (the
    // session's own terminal decides about carriage returns), UTF-8 bytes.
    const DWORD m = saved_->out_mode | ENABLE_PROCESSED_OUTPUT |
                    ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
    if (!::SetConsoleMode(saved_->out, m)) {
      const DWORD err = ::GetLastError();
      if (saved_->in != nullptr) ::SetConsoleMode(saved_->in, saved_->in_mode);
      ::SetLastError(err);
      return;
    }
    ::SetConsoleOutputCP(CP_UTF8);
  }
  raw_ = true;
}

void RawMode::restore() {
  if (saved_ == nullptr || !raw_) return;
  if (saved_->in != nullptr) ::SetConsoleMode(saved_->in, saved_->in_mode);
  if (saved_->out != nullptr) {
    ::SetConsoleMode(saved_->out, saved_->out_mode);
    if (saved_->out_code_page != 0) ::SetConsoleOutputCP(saved_->out_code_page);
  }
  raw_ = false;
}

// ---------------------------------------------------------------------------
// EventWaiter

struct EventWaiter::State {};

Result<EventWaiter> EventWaiter::create() {
  ConsoleEvents& ce = console_events();
  if (ce.stop == nullptr || ce.finished == nullptr) {
    return fail("console events: {}", windows_error_text(ERROR_NOT_ENOUGH_MEMORY));
  }
  if (ce.active.exchange(true)) return fail("console events are already watched");
  ::ResetEvent(ce.stop);
  ::ResetEvent(ce.finished);
  ce.signal.store(0);
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    const DWORD err = ::GetLastError();
    ce.active.store(false);
    return fail("console control handler: {}", windows_error_text(err));
  }
  EventWaiter w;
  w.state_ = new State;
  return w;
}

EventWaiter::EventWaiter(EventWaiter&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

EventWaiter::~EventWaiter() {
  if (state_ == nullptr) return;
  ConsoleEvents& ce = console_events();
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  ce.active.store(false);
  ::SetEvent(ce.finished);  // a closing console may end the process now
  delete state_;
}

Result<Events> EventWaiter::wait(bool watch_input, Link* link, std::chrono::milliseconds timeout) {
  ConsoleEvents& ce = console_events();
  HANDLE in = std_handle(STD_INPUT_HANDLE);
  const InputKind kind = input_kind(in);
  Events ev;
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = ce.stop;
  if (watch_input && kind == InputKind::Console) handles[count++] = in;
  HANDLE link_event = nullptr;
  if (link != nullptr) {
    link_event = reinterpret_cast<HANDLE>(static_cast<intptr_t>(link->event_handle()));
    handles[count++] = link_event;
  }
  if (watch_input && kind == InputKind::Ready) ev.input = true;

  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  // Bounded by the deadline: each turn waits until it at the latest.
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int64_t slice = ev.input ? 0 : std::max<int64_t>(0, left);
    if (watch_input && kind == InputKind::Pipe) slice = std::min<int64_t>(slice, 10);
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE,
                                             static_cast<DWORD>(std::min<int64_t>(slice, 1 << 30)));
    if (r == WAIT_FAILED) {
      return fail("waiting for events: {}", windows_error_text(::GetLastError()));
    }
    if (signalled(ce.stop)) {
      ::ResetEvent(ce.stop);  // before taking the value: a later event sets it again
      ev.stop_signal = ce.signal.exchange(0);
    }
    if (watch_input && kind == InputKind::Console && signalled(in)) inspect_console(in, ev);
    if (watch_input && kind == InputKind::Pipe && pipe_has_input(in)) ev.input = true;
    if (link_event != nullptr && signalled(link_event)) ev.link = true;
    if (ev.input || ev.link || ev.resize || ev.stop_signal != 0) return ev;
    if (Clock::now() >= deadline) return ev;
  }
}

void EventWaiter::suspend_self() {
  // Windows consoles have no job control: nothing asks for a suspension.
}

}  // namespace brenk::client
