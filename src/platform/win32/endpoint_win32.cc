// The daemon's endpoint on Windows: a named pipe per user, guarded by a
// per-user mutex. Every instance is overlapped, so one thread may wait in a
// read while another writes on the same handle, and a read can be given up
// at a deadline (CancelIoEx) without closing the pipe.
#include "platform/win32/endpoint_win32.h"

#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/endpoint.h"
#include "platform/os_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "util/log.h"

namespace brenk::platform {
namespace win32 {

std::string sanitize_user_tag(std::wstring_view sid_text) {
  std::string out;
  out.reserve(sid_text.size());
  for (size_t i = 0; i < sid_text.size(); ++i) {
    const wchar_t c = sid_text[i];
    const bool ascii_word = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                            (c >= L'0' && c <= L'9') || c == L'-';
    if (ascii_word) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A surrogate pair is one character and gets one "_".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < sid_text.size() && sid_text[i + 1] >= 0xDC00 &&
        sid_text[i + 1] <= 0xDFFF) {
      ++i;
    }
    out.push_back('_');
  }
  return out;
}

Result<std::vector<uint8_t>> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail("OpenProcessToken failed (err {})", ::GetLastError());
  }
  const win32::Handle closer(token);
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return fail("GetTokenInformation(size) failed (err {})", ::GetLastError());
  // Rounded up to whole 8-byte words: TOKEN_USER holds a pointer.
  std::vector<uint64_t> buf((size + 7) / 8);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size() * 8),
                             &size)) {
    return fail("GetTokenInformation failed (err {})", ::GetLastError());
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid;
  if (sid == nullptr) return fail("token user SID is null");
  const DWORD len = ::GetLengthSid(sid);
  if (len == 0) return fail("GetLengthSid failed (err {})", ::GetLastError());
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + len);
}

std::string user_tag() {
  auto sid = current_user_sid();
  if (!sid) return "default";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid->data(), &text) || text == nullptr) return "default";
  std::wstring wide(text);
  ::LocalFree(text);
  return sanitize_user_tag(wide);
}

Result<std::unique_ptr<PipeSecurity>> build_pipe_security() {
  auto sec = std::make_unique<PipeSecurity>();
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  sec->sid = std::move(*sid);
  // Room for the ACL header and one access-allowed entry holding the SID.
  const uint64_t acl_size = static_cast<uint64_t>(sec->sid.size()) + 20;
  if (acl_size > UINT32_MAX) return fail("ACL too large");
  sec->acl.assign((acl_size + 7) / 8, 0);
  auto* acl = reinterpret_cast<PACL>(sec->acl.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_size), ACL_REVISION)) {
    return fail("InitializeAcl failed (err {})", ::GetLastError());
  }
  if (!::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sec->sid.data())) {
    return fail("AddAccessAllowedAce failed (err {})", ::GetLastError());
  }
  if (!::InitializeSecurityDescriptor(&sec->descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    return fail("InitializeSecurityDescriptor failed (err {})", ::GetLastError());
  }
  if (!::SetSecurityDescriptorDacl(&sec->descriptor, TRUE, acl, FALSE)) {
    return fail("SetSecurityDescriptorDacl failed (err {})", ::GetLastError());
  }
  sec->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  sec->attributes.lpSecurityDescriptor = &sec->descriptor;
  sec->attributes.bInheritHandle = FALSE;
  return sec;
}

namespace {

Status write_bytes(HANDLE pipe, HANDLE event, const uint8_t* data, size_t len) {
  while (len > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
    OVERLAPPED ov{};
    ov.hEvent = event;
    if (!::WriteFile(pipe, data, chunk, nullptr, &ov)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) return fail(os_error_text(static_cast<int>(err)));
    }
    DWORD put = 0;
    if (!::GetOverlappedResult(pipe, &ov, &put, TRUE)) {
      return fail(os_error_text(static_cast<int>(::GetLastError())));
    }
    if (put == 0) return fail("failed to write whole buffer");
    data += put;
    len -= put;
  }
  return ok();
}

}  // namespace

Result<PipeEvents> make_pipe_events(HANDLE pipe) {
  PipeEvents ev;
  ev.read = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ev.write = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ev.read == nullptr || ev.write == nullptr) {
    const DWORD err = ::GetLastError();
    for (HANDLE h : {ev.read, ev.write, pipe}) {
      if (h != nullptr) ::CloseHandle(h);
    }
    return fail(os_error_text(static_cast<int>(err)));
  }
  return ev;
}

Status write_overlapped(HANDLE pipe, HANDLE event, std::vector<uint8_t>& joined,
                        std::span<const std::span<const uint8_t>> parts) {
  constexpr size_t kJoinUpTo = 65536;
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  if (parts.size() > 1 && total <= kJoinUpTo) {
    joined.clear();
    for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
    return write_bytes(pipe, event, joined.data(), joined.size());
  }
  for (const auto& p : parts) {
    if (auto st = write_bytes(pipe, event, p.data(), p.size()); !st) return st;
  }
  return ok();
}

Expected<HANDLE, DWORD> open_pipe_client(const std::wstring& name) {
  using Clock = std::chrono::steady_clock;
  // How long a client waits for a free instance of a pipe whose every
  // instance is busy.
  constexpr std::chrono::milliseconds kBusyWait{5000};
  const auto deadline = Clock::now() + kBusyWait;
  // Bounded by the deadline: each turn either opens, fails, or waits for a
  // free instance until the deadline at the latest.
  for (;;) {
    // SECURITY_IDENTIFICATION: the server may learn who connects, never act
    // as this user.
    HANDLE pipe = ::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD err = ::GetLastError();
    if (err != ERROR_PIPE_BUSY) return tl::unexpected(err);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return tl::unexpected(DWORD{ERROR_PIPE_BUSY});
    if (!::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count()))) {
      const DWORD wait_err = ::GetLastError();
      if (wait_err == ERROR_SEM_TIMEOUT) return tl::unexpected(DWORD{ERROR_PIPE_BUSY});
      // The instance that was busy is gone and the next is not made yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

Status check_pipe_server_user(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) {
    return fail("cannot learn the pipe's server: {}", os_error_text(static_cast<int>(::GetLastError())));
  }
  auto cannot = [pid](std::string_view step) {
    return fail("cannot inspect the pipe's server (pid {}): {} failed: {}", pid, step,
                os_error_text(static_cast<int>(::GetLastError())));
  };
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return cannot("OpenProcess");
  HANDLE token = nullptr;
  const BOOL opened = ::OpenProcessToken(process, TOKEN_QUERY, &token);
  ::CloseHandle(process);
  if (!opened) return cannot("OpenProcessToken");
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // Rounded up to whole 8-byte words: TOKEN_USER holds a pointer.
  std::vector<uint64_t> buf((size + 7) / 8 + 1);
  const BOOL got = ::GetTokenInformation(token, TokenUser, buf.data(),
                                         static_cast<DWORD>(buf.size() * 8), &size);
  ::CloseHandle(token);
  if (!got) return cannot("GetTokenInformation");
  auto mine = current_user_sid();
  if (!mine) return fail(mine.error());
  const PSID server_sid = reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid;
  if (server_sid == nullptr || !::EqualSid(server_sid, mine->data())) {
    return fail("the pipe is served by another user's process (pid {})", pid);
  }
  return ok();
}

}  // namespace win32

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxInstances = 254;
constexpr DWORD kBufferBytes = 65536;
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
// The errors with which a pipe tells its reader that the other end has gone:
// the end of the stream, not a failure.
bool is_end_of_pipe(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF ||
         err == ERROR_NO_DATA;
}

// One end of a connected pipe, opened for overlapped I/O. Reads and writes
// each have their own event and OVERLAPPED, so the reading thread and the
// writing thread never wait for each other.
class PipeStream final : public Stream {
 public:
  // Takes `pipe` (closed here when the events cannot be made).
  static Result<std::unique_ptr<PipeStream>> adopt(HANDLE pipe) {
    auto events = win32::make_pipe_events(pipe);
    if (!events) return fail(events.error());
    return std::unique_ptr<PipeStream>(new PipeStream(pipe, events->read, events->write));
  }
  ~PipeStream() override {
    ::CloseHandle(pipe_);
    ::CloseHandle(read_event_);
    ::CloseHandle(write_event_);
  }
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  HANDLE handle() const { return pipe_; }
  HANDLE read_event() const { return read_event_; }

  Result<size_t> read_some(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    // A read that completes with no bytes is not the end (that is a broken
    // pipe): it is read again.
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = read_event_;
      bool timed_out = false;
      if (!::ReadFile(pipe_, buf.data(), want, nullptr, &ov)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_IO_PENDING) {
          if (is_end_of_pipe(err)) return size_t{0};
          return fail(windows_error_text(err));
        }
        if (::WaitForSingleObject(read_event_, wait_millis()) == WAIT_TIMEOUT) {
          // Bytes that arrive before the cancel takes effect are still read.
          timed_out = true;
          ::CancelIoEx(pipe_, &ov);
        }
      }
      DWORD got = 0;
      if (!::GetOverlappedResult(pipe_, &ov, &got, TRUE)) {
        const DWORD err = ::GetLastError();
        if (timed_out && err == ERROR_OPERATION_ABORTED) {
          return fail(windows_error_text(ERROR_TIMEOUT));
        }
        if (is_end_of_pipe(err)) return size_t{0};
        return fail(windows_error_text(err));
      }
      if (got > 0) return static_cast<size_t>(got);
      if (timed_out) return fail(windows_error_text(ERROR_TIMEOUT));
    }
  }

  Status write_all(std::span<const std::span<const uint8_t>> parts) override {
    return win32::write_overlapped(pipe_, write_event_, joined_, parts);
  }

  // Overlapped pipe writes cannot be asked to take only what fits now:
  // everything goes through write_all (the default takes nothing).

  void set_read_deadline(std::optional<Clock::time_point> deadline) override {
    read_deadline_ = deadline;
  }

 private:
  PipeStream(HANDLE pipe, HANDLE read_event, HANDLE write_event)
      : pipe_(pipe), read_event_(read_event), write_event_(write_event) {}

  DWORD wait_millis() const {
    if (!read_deadline_) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*read_deadline_ - Clock::now());
    return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, INFINITE - 1));
  }

  HANDLE pipe_;
  HANDLE read_event_;   // used by the reading thread only
  HANDLE write_event_;  // used by the writing thread only
  // Touched by the reading thread only (set_read_deadline, read_some).
  std::optional<Clock::time_point> read_deadline_;
  // Touched by the writing thread only.
  std::vector<uint8_t> joined_;
};

// Waits for a client to open `pipe` (a fresh server instance). A client
// that connected before the wait began (ERROR_PIPE_CONNECTED), or connected
// and already closed its end (ERROR_NO_DATA), counts as connected.
Status await_client(PipeStream& pipe) {
  OVERLAPPED ov{};
  ov.hEvent = pipe.read_event();
  if (::ConnectNamedPipe(pipe.handle(), &ov)) return ok();
  DWORD err = ::GetLastError();
  if (err == ERROR_IO_PENDING) {
    DWORD unused = 0;
    err =
        ::GetOverlappedResult(pipe.handle(), &ov, &unused, TRUE) ? ERROR_SUCCESS : ::GetLastError();
  }
  if (err == ERROR_SUCCESS || err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return ok();
  return fail(windows_error_text(err));
}

std::wstring pipe_prefix() { return L"\\\\.\\pipe\\brenk-"; }

}  // namespace

fs::path socket_path(const fs::path& state_dir) {
  (void)state_dir;  // one pipe per user, wherever the state lives
  return fs::path(pipe_prefix() + to_wide(win32::user_tag()));
}

fs::path instance_lock_name(const fs::path& state_dir) {
  (void)state_dir;
  return fs::path(L"Local\\brenkd-" + to_wide(win32::user_tag()));
}

InstanceLock take_instance_lock(const fs::path& lock_file) {
  // The guard of this process: written once, never closed, so the mutex
  // lives exactly as long as the process.
  static std::atomic<HANDLE> held{nullptr};
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, lock_file.wstring().c_str());
  if (mutex == nullptr) return InstanceLock::Unavailable;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return InstanceLock::HeldElsewhere;
  }
  held.store(mutex);
  return InstanceLock::Acquired;
}

Result<Listener> Listener::bind(const fs::path& path) {
  if (path.empty()) return fail(windows_error_text(ERROR_INVALID_NAME));
  Listener listener(OsHandle::Invalid);
  listener.pipe_name_ = path;
  return listener;
}

Result<std::optional<Listener>> Listener::inherited() { return std::optional<Listener>(); }

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle::Invalid)),
      pipe_name_(std::move(other.pipe_name_)),
      created_instance_(other.created_instance_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    handle_ = std::exchange(other.handle_, OsHandle::Invalid);
    pipe_name_ = std::move(other.pipe_name_);
    created_instance_ = other.created_instance_;
  }
  return *this;
}

Listener::~Listener() = default;

Result<std::unique_ptr<Stream>> Listener::accept() {
  const std::wstring name = pipe_name_.wstring();
  // While all instances are busy, creation is retried with a growing pause
  // until a connection ends: refusing to serve there would end every
  // session with it.
  constexpr std::chrono::milliseconds kFirstPause{5}, kLongestPause{200};
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    // A fresh descriptor per instance; the pipe copies what it needs.
    auto security = win32::build_pipe_security();
    if (!security) return fail(security.error());
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                            (created_instance_ ? 0 : FILE_FLAG_FIRST_PIPE_INSTANCE);
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), open_mode, kPipeMode, kMaxInstances,
                                     kBufferBytes, kBufferBytes, 0, &(*security)->attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_PIPE_BUSY && created_instance_) {
        if (pause == kFirstPause) {
          log::daemon().debug("all {} pipe instances are busy; waiting for one to end",
                              kMaxInstances);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      return fail("create named pipe instance failed: {}", windows_error_text(err));
    }
    created_instance_ = true;
    auto stream = PipeStream::adopt(pipe);
    if (!stream) return fail("create named pipe instance failed: {}", stream.error());
    if (auto st = await_client(**stream); !st) return fail("pipe connect failed: {}", st.error());
    return std::unique_ptr<Stream>(std::move(*stream));
  }
}

Result<std::unique_ptr<Stream>> connect_socket(const fs::path& path) {
  auto pipe = win32::open_pipe_client(path.wstring());
  if (!pipe) return fail(windows_error_text(pipe.error()));
  auto stream = PipeStream::adopt(*pipe);
  if (!stream) return fail(stream.error());
  return std::unique_ptr<Stream>(std::move(*stream));
}

Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> stream_pair() {
  // A private pipe of one instance, opened by this process at once; the name
  // only has to be unique while the two ends are being joined.
  static std::atomic<uint64_t> pairs_made{0};
  const std::wstring name = L"\\\\.\\pipe\\brenk-pair-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(pairs_made.fetch_add(1));
  auto security = win32::build_pipe_security();
  if (!security) return fail(security.error());
  HANDLE server_end = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      kPipeMode, 1, kBufferBytes, kBufferBytes, 0, &(*security)->attributes);
  if (server_end == INVALID_HANDLE_VALUE) return fail(windows_error_text(::GetLastError()));
  auto server = PipeStream::adopt(server_end);
  if (!server) return fail(server.error());
  HANDLE client_end = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (client_end == INVALID_HANDLE_VALUE) return fail(windows_error_text(::GetLastError()));
  auto client = PipeStream::adopt(client_end);
  if (!client) return fail(client.error());
  if (auto st = await_client(**server); !st) return fail(st.error());
  return std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>(std::move(*server),
                                                                     std::move(*client));
}

}  // namespace brenk::platform
