// The client's end of the daemon's named pipe and the start of a background
// daemon, on Windows.
//
// The link keeps one overlapped read posted whenever it holds no unread
// bytes: its event is then signalled exactly when something can be read
// (bytes, the end of the pipe, a failure), so the event waiter can watch the
// pipe beside the console with one WaitForMultipleObjects.
#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/link.h"
#include "platform/os_error.h"
#include "platform/profile_dir.h"
#include "platform/program.h"
#include "platform/win32/endpoint_win32.h"
#include "platform/win32/program_win32.h"
#include "platform/win32/wide.h"

namespace brenk::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::to_wide;

using platform::windows_error_text;

// The errors with which a pipe tells its reader that the other end has gone:
// the end of the stream, not a failure. A read cut by shutdown() ends too.
bool is_end_of_pipe(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF ||
         err == ERROR_NO_DATA || err == ERROR_OPERATION_ABORTED;
}

DWORD clamp_millis(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<int64_t>(ms.count(), 0, INFINITE - 1));
}

class PipeLink final : public Link {
 public:
  // Takes `pipe` (closed here on failure).
  static Result<std::unique_ptr<PipeLink>> adopt(HANDLE pipe) {
    auto events = platform::win32::make_pipe_events(pipe);
    if (!events) return fail(events.error());
    std::unique_ptr<PipeLink> link(new PipeLink(pipe, events->read, events->write));
    link->post_read();
    return link;
  }

  ~PipeLink() override {
    shutdown();
    ::CloseHandle(read_event_);
    ::CloseHandle(write_event_);
  }
  PipeLink(const PipeLink&) = delete;
  PipeLink& operator=(const PipeLink&) = delete;

  Result<size_t> read_some(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    // Bounded: each turn either returns or posts a new read after one that
    // brought no bytes (a zero-length message is not the end).
    for (;;) {
      if (pending_) collect(INFINITE);
      if (taken_ < have_) {
        const size_t n = std::min(buf.size(), have_ - taken_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(taken_), n, buf.begin());
        taken_ += n;
        if (taken_ == have_) post_read();
        return n;
      }
      if (error_) return fail(*error_);
      if (ended_) return size_t{0};
      post_read();
    }
  }

  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    if (pipe_ == INVALID_HANDLE_VALUE) return fail(windows_error_text(ERROR_BROKEN_PIPE));
    return platform::win32::write_overlapped(pipe_, write_event_, joined_, parts);
  }

  bool wait_readable(std::chrono::milliseconds timeout) override {
    if (taken_ < have_ || ended_ || error_) return true;
    if (!pending_) post_read();
    return ::WaitForSingleObject(read_event_, clamp_millis(timeout)) == WAIT_OBJECT_0;
  }

  void shutdown() override {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    if (pending_) {
      // The posted read writes into buffer_: it must be over before the
      // handle goes.
      ::CancelIoEx(pipe_, &read_ov_);
      DWORD unused = 0;
      (void)::GetOverlappedResult(pipe_, &read_ov_, &unused, TRUE);
      pending_ = false;
    }
    ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
    have_ = taken_ = 0;
    ended_ = true;
    ::SetEvent(read_event_);  // a waiter sees the end at once
  }

  platform::OsHandle event_handle() const override {
    return static_cast<platform::OsHandle>(reinterpret_cast<intptr_t>(read_event_));
  }

 private:
  PipeLink(HANDLE pipe, HANDLE read_event, HANDLE write_event)
      : pipe_(pipe), read_event_(read_event), write_event_(write_event), buffer_(65536) {}

  // Posts the next read; only with nothing unread and nothing posted.
  void post_read() {
    if (pending_ || ended_ || error_ || pipe_ == INVALID_HANDLE_VALUE) return;
    have_ = taken_ = 0;
    read_ov_ = OVERLAPPED{};
    read_ov_.hEvent = read_event_;
    // A read that completes at once still signals the event and is
    // collected like one that waited.
    if (::ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &read_ov_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    settle_failure(::GetLastError());
  }

  // Waits up to `millis` for the posted read and takes its result.
  void collect(DWORD millis) {
    if (::WaitForSingleObject(read_event_, millis) != WAIT_OBJECT_0) return;
    DWORD got = 0;
    pending_ = false;
    if (!::GetOverlappedResult(pipe_, &read_ov_, &got, FALSE)) {
      settle_failure(::GetLastError());
      return;
    }
    have_ = got;
    taken_ = 0;
  }

  void settle_failure(DWORD err) {
    if (is_end_of_pipe(err)) {
      ended_ = true;
    } else {
      error_ = windows_error_text(err);
    }
    ::SetEvent(read_event_);
  }

  HANDLE pipe_;
  HANDLE read_event_;  // signalled while something can be read
  HANDLE write_event_;
  OVERLAPPED read_ov_{};
  bool pending_ = false;  // a read is posted and not yet collected
  bool ended_ = false;    // the daemon closed the pipe, or shutdown()
  std::optional<std::string> error_;
  std::vector<uint8_t> buffer_;  // what the last read brought
  size_t have_ = 0;              // bytes of buffer_ filled
  size_t taken_ = 0;             // bytes of buffer_ handed out
  std::vector<uint8_t> joined_;  // a frame gathered for one write
};

// A kernel handle closed when it goes.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
};

// The daemon's working directory: the profile when there is one, else the
// root of the system drive (never the directory brenk was started in, which
// the daemon would keep from being removed).
std::wstring daemon_directory() {
  if (auto home = platform::profile_dir()) {
    std::error_code ec;
    if (fs::is_directory(*home, ec)) return home->wstring();
  }
  wchar_t drive[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(drive, n) + L"\\";
  return L"C:\\";
}

// Reads what the daemon wrote to standard error so far, without waiting.
void drain_available(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return;
    char buf[1024];
    DWORD got = 0;
    if (!::ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) {
      return;
    }
    if (into.size() < 4096) into.append(buf, got);
  }
}

}  // namespace

Expected<std::unique_ptr<Link>, ConnectFailure> connect_link(const fs::path& socket) {
  auto pipe = platform::win32::open_pipe_client(socket.wstring());
  if (!pipe) {
    // No pipe of that name: no daemon serves it (or it just died).
    return tl::unexpected(
        ConnectFailure{pipe.error() == ERROR_FILE_NOT_FOUND, windows_error_text(pipe.error())});
  }
  // Only the same user's daemon is spoken to: a pipe of this name made by
  // another user's process would otherwise see every request.
  if (auto same = platform::win32::check_pipe_server_user(*pipe); !same) {
    ::CloseHandle(*pipe);
    return tl::unexpected(ConnectFailure{false, same.error()});
  }
  auto link = PipeLink::adopt(*pipe);
  if (!link) return tl::unexpected(ConnectFailure{false, link.error()});
  return std::unique_ptr<Link>(std::move(*link));
}

Result<fs::path> find_brenkd() {
  auto self = platform::current_executable();
  if (self) {
    const fs::path beside = self->parent_path() / "brenkd.exe";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  if (auto on_path = platform::find_on_path("brenkd.exe")) return *on_path;
  return fail("cannot find brenkd.exe next to brenk.exe ({}) or on PATH",
              self ? self->parent_path().string() : std::string("?"));
}

Result<std::unique_ptr<Link>> start_daemon(const fs::path& brenkd, const fs::path& socket,
                                           bool pass_socket, std::chrono::milliseconds timeout) {
  std::vector<std::string> words = daemon_command(brenkd, socket, pass_socket);
  std::wstring cmd = to_wide(platform::win32::command_line(words));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE err_r = nullptr, err_w = nullptr;
  if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    return fail("pipe: {}", windows_error_text(::GetLastError()));
  }
  Handle err_read(err_r), err_write(err_w);
  // Our end stays here.
  ::SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  Handle null_dev(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr));
  if (null_dev.h == nullptr) return fail("open NUL: {}", windows_error_text(::GetLastError()));

  // Only these two handles reach the daemon, whatever else this process has
  // open as inheritable.
  HANDLE inherited[2] = {null_dev.h, err_write.h};
  auto inherit_only = platform::win32::ProcessAttribute::make(PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                             inherited, sizeof inherited);
  if (!inherit_only) return fail("start {}: {}", brenkd.string(), inherit_only.error());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_dev.h;
  si.StartupInfo.hStdOutput = null_dev.h;
  si.StartupInfo.hStdError = err_write.h;
  si.lpAttributeList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherit_only->list());

  // No console at all (DETACHED_PROCESS; CREATE_NO_WINDOW would be ignored
  // beside it): no window, and the Ctrl-C of this console never reaches the
  // daemon. Out of this process's job when the job allows it, so closing
  // the window brenk runs in does not end the daemon with it.
  const std::wstring app = brenkd.wstring();
  const std::wstring dir = daemon_directory();
  const DWORD base_flags = EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS |
                           CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION pi{};
  BOOL started = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                  base_flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, dir.c_str(),
                                  &si.StartupInfo, &pi);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A job that does not allow breaking away: the daemon stays in it.
    started = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, base_flags,
                               nullptr, dir.c_str(), &si.StartupInfo, &pi);
  }
  if (!started) {
    return fail("cannot run {}: {}", brenkd.string(), windows_error_text(::GetLastError()));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  thread.reset();
  // The daemon holds the writing end now; ours must go, or its end is
  // never seen.
  err_write.reset();
  null_dev.reset();

  std::string daemon_err;
  bool exited = false;
  const auto deadline = Clock::now() + timeout;
  std::string last_connect_error;
  for (;;) {
    auto link = connect_link(socket);
    if (link) return std::move(*link);
    last_connect_error = link.error().text;
    if (!link.error().nobody_listening) break;
    if (Clock::now() >= deadline) break;
    if (!exited) {
      exited = ::WaitForSingleObject(process.h, 20) == WAIT_OBJECT_0;
      drain_available(err_read.h, daemon_err);
      // The daemon ended. Silently means another daemon of this user holds
      // the guard and is starting: keep waiting for it.
      if (exited && !daemon_err.empty()) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  drain_available(err_read.h, daemon_err);
  return fail(start_failure_text(brenkd, socket, last_connect_error, std::move(daemon_err)));
}

}  // namespace brenk::client
