/*
 * Runs real Windows programs with their output going to files, and speaks length-prefixed frames
 * to the daemon over its named pipe. Both run_exe and PipeDaemon start processes through
 * start_exe, which turns argument and environment lists into the command line and block that
 * CreateProcessW takes. run_exe waits for the end and then reads the files back, while PipeDaemon
 * holds the process handle until its destructor. PipeClient does overlapped I/O on a single event,
 * one operation at a time: fill appends the bytes that arrive to buf_, and recv cuts whole frames
 * off its front.
 */
#include "support/win32/pipe_daemon.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/win32/wide.h"
#include "support/paths.h"

namespace brenk::testing::win32 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not a zero wait that would spin. A deadline already past
// gives 0, and the upper bound stays below INFINITE (0xffffffff), so the result can't turn into an
// endless wait.
DWORD millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<int64_t>(left, 0, 0x7fffffff));
}

// A program under test: the build's, which under Wine a Unix path names
// through drive Z: (the root of the Unix file system). Copied to a Windows
// machine, the build's path is not there: then `name` beside this test
// program, or in the folder above it (the build's own layout).
std::wstring program_exe(const char* build_path, const wchar_t* name) {
  // For example, "/build/brenkd.exe" becomes "Z:\build\brenkd.exe".
  std::wstring p = platform::to_wide(build_path);
  if (!p.empty() && p.front() == L'/') p = L"Z:" + p;
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (!p.empty() && ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return p;
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  // Each turn cuts one more component: for C:\t\bin\x.exe it looks in C:\t\bin, then in C:\t.
  for (int up = 0; up < 2; ++up) {
    const size_t cut = self.find_last_of(L'\\');
    if (cut == std::wstring::npos) break;
    self.resize(cut);
    const std::wstring beside = self + L"\\" + name;
    if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
  }
  return p;  // not found: starting it reports the build's path
}

std::wstring brenkd_exe() { return program_exe(brenkd_path(), L"brenkd.exe"); }

// The test's environment with the keys of `env` replaced (keys compare
// without case, as Windows does), as a sorted Unicode block.
std::wstring environment_block(const EnvList& env) {
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
  };
  std::map<std::wstring, std::wstring> vars;  // upper-case key -> "Key=value"
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry(e);
      const size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::wstring::npos) continue;
      vars[upper(entry.substr(0, eq))] = entry;
    }
    ::FreeEnvironmentStringsW(block);
  }
  // Assigned in list order after the inherited variables, so a key given twice keeps its last
  // value. daemon_env relies on this for its overrides.
  for (const auto& [k, v] : env)
    vars[upper(platform::to_wide(k))] = platform::to_wide(k) + L"=" + platform::to_wide(v);
  std::wstring out;
  // The map is keyed by the upper-case name, which gives the sorted order while each entry keeps
  // its own spelling.
  for (const auto& [k, entry] : vars) {
    out += entry;
    out.push_back(L'\0');
  }
  // Each entry has its own NUL; this further one ends the block.
  out.push_back(L'\0');
  return out;
}

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes are literal there unless a double quote follows them, so they are counted and
// written only once the next character is known. An empty argument becomes "", since otherwise it
// would vanish from the command line.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: one
    // backslash and a quote come out as three backslashes and a quote. Before other characters the
    // backslashes stay as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// A process that was started; the receiver must close `process`, which is null when the start
// failed.
struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Starts `exe` with the three standard handles given (inheritable).
Started start_exe(const std::wstring& exe, const std::vector<std::string>& args,
                  const EnvList& env, HANDLE in, HANDLE out, HANDLE err) {
  std::wstring cmd = quote(exe);
  for (const auto& a : args) cmd += L" " + quote(platform::to_wide(a));
  std::wstring block = environment_block(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets a mutable buffer. Handle
  // inheritance (TRUE) is what lets the child use the three standard handles.
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si,
                        &pi)) {
    ADD_FAILURE() << "cannot start " << platform::from_wide(exe) << ": error "
                  << ::GetLastError();
    return {};
  }
  ::CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}

// Sharing for read and write lets a test read an output file, as stderr_text does, while the child
// still has it open for writing.
HANDLE inheritable_file(const fs::path& p, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(p.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Binary mode keeps CR LF as written; a file that can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `extra` goes last so that its values win over these defaults in environment_block.
EnvList daemon_env(const fs::path& root, const EnvList& extra) {
  EnvList env{{"USERPROFILE", (root / "home").string()},
              {"HOME", (root / "home").string()},
              {"TEMP", (root / "tmp").string()},
              {"TMP", (root / "tmp").string()},
              {"BRENK_HEARTBEAT", "0"}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

std::string visible_text(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\x1b' && i + 1 < out.size()) {
      const char kind = out[++i];
      // A CSI sequence runs to its first byte in 0x40..0x7e, so ESC [ 3 1 m is dropped through the
      // m. One cut off by the end of the text takes the rest with it.
      if (kind == '[') {
        while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7e)) ++i;
        ++i;
      } else if (kind == ']') {
        while (i + 1 < out.size() && out[i + 1] != '\x07' && out[i + 1] != '\x1b') ++i;
        // Steps onto the terminator, either BEL or the ESC of a two-byte end.
        ++i;
        if (i < out.size() && out[i] == '\x1b') ++i;  // ESC \ ends it
      }
      // For other kinds the byte after ESC was already consumed above, which drops the two-byte
      // escape whole.
      continue;
    }
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  return text;
}

std::wstring user_pipe_name() {
  HANDLE token = nullptr;
  std::wstring tag = L"default";
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The call without a buffer only reports the size needed. Elements of 64 bits keep the
    // TOKEN_USER aligned, and the count rounds up with one to spare: 44 bytes give 7 elements, or
    // 56 bytes.
    std::vector<uint64_t> buf((size + 7) / 8 + 1);
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size() * 8),
                              &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      tag = text;
      ::LocalFree(text);
    }
    ::CloseHandle(token);
  }
  return L"\\\\.\\pipe\\brenk-" + tag;
}

std::wstring brenk_exe() { return program_exe(client_path(), L"brenk.exe"); }

// Output goes to files rather than pipes, so a child that writes a lot never blocks on a reader.
// The files live in `capture` and are read into the result before it is removed on return.
ExeRun run_exe(const std::wstring& exe, const std::vector<std::string>& args, const EnvList& env,
               std::chrono::milliseconds timeout, const fs::path& input) {
  ExeRun r;
  TempDir capture;
  const fs::path out_path = capture.path() / "out", err_path = capture.path() / "err";
  HANDLE in = inheritable_file(input.empty() ? fs::path("NUL") : input, GENERIC_READ,
                               OPEN_EXISTING);
  HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  const Started s = start_exe(exe, args, env, in, out, err);
  // The child holds inherited copies by now, so this process's own handles can go whether or not
  // the start succeeded.
  for (HANDLE h : {in, out, err}) ::CloseHandle(h);
  if (s.process == nullptr) return r;
  // After a forced end the process is waited for again, so that its exit code is final (99 then)
  // and it writes no more to the files read below.
  if (::WaitForSingleObject(s.process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    ADD_FAILURE() << platform::from_wide(exe) << " did not end within " << timeout.count()
                  << " ms; ended";
    ::TerminateProcess(s.process, 99);
    ::WaitForSingleObject(s.process, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(s.process, &code);
  ::CloseHandle(s.process);
  r.status = static_cast<int>(code);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

ExeRun run_brenkd(const std::vector<std::string>& args, const EnvList& env,
                  std::chrono::milliseconds timeout) {
  return run_exe(brenkd_exe(), args, env, timeout, {});
}

ExeRun run_brenk(const std::vector<std::string>& args, const EnvList& env,
                 std::chrono::milliseconds timeout) {
  return run_exe(brenk_exe(), args, env, timeout, {});
}

// --- PipeClient ---

std::optional<PipeClient> PipeClient::try_connect(const std::wstring& pipe,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Bounded by the deadline: every turn either opens, fails, or waits.
  for (;;) {
    // Overlapped mode is what lets fill give up on a read at its deadline.
    HANDLE h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return PipeClient(h);
    const DWORD err = ::GetLastError();
    // Checked after the attempt, so even a zero timeout tries to open the pipe once.
    if (Clock::now() >= deadline) return std::nullopt;
    // A wait of 0 would select the pipe's own default time-out, hence at least 1 ms. A free
    // instance may be taken by another client before the next open, so the result is not relied on
    // and the loop tries again.
    if (err == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe.c_str(), std::max<DWORD>(1, millis_until(deadline)));
    } else if (err == ERROR_FILE_NOT_FOUND) {
      ::Sleep(10);  // between two instances, or not serving yet
    } else {
      return std::nullopt;
    }
  }
}

// The event is manual-reset, as GetOverlappedResult expects. Reads and writes can share it because
// each finishes before the next begins.
PipeClient::PipeClient(HANDLE pipe)
    : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// Leaves `other` with no handles, so its destructor closes nothing that now belongs here.
PipeClient::PipeClient(PipeClient&& other) noexcept
    : pipe_(std::exchange(other.pipe_, INVALID_HANDLE_VALUE)),
      event_(std::exchange(other.event_, nullptr)),
      closed_(other.closed_),
      buf_(std::move(other.buf_)) {}

PipeClient& PipeClient::operator=(PipeClient&& other) noexcept {
  if (this != &other) {
    close();
    if (event_ != nullptr) ::CloseHandle(event_);
    pipe_ = std::exchange(other.pipe_, INVALID_HANDLE_VALUE);
    event_ = std::exchange(other.event_, nullptr);
    closed_ = other.closed_;
    buf_ = std::move(other.buf_);
  }
  return *this;
}

PipeClient::~PipeClient() {
  close();
  if (event_ != nullptr) ::CloseHandle(event_);
}

// Can be called repeatedly. It leaves closed_ alone: that flag records a pipe that failed while
// reading, not a close from this side.
void PipeClient::close() {
  if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

bool PipeClient::write_bytes(const uint8_t* data, size_t len) {
  while (len > 0 && pipe_ != INVALID_HANDLE_VALUE) {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD put = 0;
    if (!::WriteFile(pipe_, data, static_cast<DWORD>(len), nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    // A write may take only part of the data; the loop goes on from the first byte not yet
    // written.
    if (!::GetOverlappedResult(pipe_, &ov, &put, TRUE) || put == 0) return false;
    data += put;
    len -= put;
  }
  return len == 0;
}

// The length is big-endian and counts the tag with the body: a body of 3 bytes is sent as 00 00 00
// 04, the tag, then the 3 bytes, 8 in all.
bool PipeClient::send_frame(uint8_t tag, std::span<const uint8_t> body) {
  const uint32_t n = static_cast<uint32_t>(body.size() + 1);
  std::vector<uint8_t> bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), tag};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return write_bytes(bytes.data(), bytes.size());
}

bool PipeClient::send_json(uint8_t tag, const nlohmann::json& body) {
  const std::string text = body.dump();
  return send_frame(tag, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Does one read and appends what came to buf_. False means that nothing was added; closed_ then
// tells a failed pipe from a read that merely ran out of time.
bool PipeClient::fill(Clock::time_point deadline) {
  if (pipe_ == INVALID_HANDLE_VALUE || closed_) return false;
  uint8_t chunk[65536];
  OVERLAPPED ov{};
  ov.hEvent = event_;
  DWORD got = 0;
  if (!::ReadFile(pipe_, chunk, sizeof chunk, nullptr, &ov)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) {
      closed_ = true;
      return false;
    }
    if (::WaitForSingleObject(event_, millis_until(deadline)) == WAIT_TIMEOUT) {
      ::CancelIoEx(pipe_, &ov);
    }
  }
  // Waits even after a cancel, because the system may use `ov` and `chunk`, both on this stack,
  // until the read has really ended. If data won the race against the cancel, the read succeeds
  // and its bytes are kept.
  if (!::GetOverlappedResult(pipe_, &ov, &got, TRUE)) {
    // An aborted read is the time-out's own cancel, so the pipe remains usable for a later recv.
    if (::GetLastError() != ERROR_OPERATION_ABORTED) closed_ = true;
    return false;
  }
  buf_.insert(buf_.end(), chunk, chunk + got);
  return got > 0;
}

std::optional<wire::Frame> PipeClient::recv(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Five bytes are the smallest frame: the length and a tag with no body.
    if (buf_.size() >= 5) {
      const uint32_t n = (uint32_t{buf_[0]} << 24) | (uint32_t{buf_[1]} << 16) |
                         (uint32_t{buf_[2]} << 8) | uint32_t{buf_[3]};
      if (n >= 1 && buf_.size() >= 4 + size_t{n}) {
        wire::Frame f;
        f.tag = buf_[4];
        // With n = 4 the frame takes 8 bytes and the body is bytes 5 to 7. Bytes past it stay in
        // buf_ for the next call.
        f.body.assign(buf_.begin() + 5, buf_.begin() + 4 + n);
        buf_.erase(buf_.begin(), buf_.begin() + 4 + n);
        return f;
      }
    }
    // Comes after the look into buf_, so a frame already received is returned even with a zero
    // timeout.
    if (Clock::now() >= deadline) return std::nullopt;
    if (!fill(deadline) && closed_) return std::nullopt;
  }
}

nlohmann::json PipeClient::recv_json(uint8_t expect_tag, std::chrono::milliseconds timeout) {
  auto f = recv(timeout);
  if (!f) {
    ADD_FAILURE() << "no frame (tag " << int(expect_tag) << ") arrived"
                  << (closed_ ? ": the daemon closed the pipe" : " in time");
    return nullptr;
  }
  // Parsing without exceptions yields a discarded value for bad JSON, which is returned as null. A
  // wrong tag fails the test, but the body is still handed back.
  auto body = nlohmann::json::parse(f->body.begin(), f->body.end(), nullptr, false);
  EXPECT_EQ(f->tag, expect_tag) << body.dump();
  return body.is_discarded() ? nlohmann::json() : body;
}

nlohmann::json PipeClient::hello() {
  send_json(1, {{"id", 1}, {"op", "hello"}, {"proto", 1}, {"appPid", ::GetCurrentProcessId()}});
  return recv_json(128);
}

// --- PipeDaemon ---

PipeDaemon::PipeDaemon() : PipeDaemon(Options{}) {}

// The directories must exist before the start, since the daemon's output files and its environment
// point into them. A daemon that fails to start or serve is recorded as a test failure and the
// object is still built, so process_ may be null afterwards.
PipeDaemon::PipeDaemon(Options opts) {
  home_ = tmp_.path() / "home";
  std::error_code ec;
  fs::create_directories(home_, ec);
  fs::create_directories(tmp_.path() / "tmp", ec);
  env_ = daemon_env(tmp_.path(), opts.env);
  HANDLE in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable_file(tmp_.path() / "daemon.out", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable_file(tmp_.path() / "daemon.err", GENERIC_WRITE, CREATE_ALWAYS);
  const Started s = start_exe(brenkd_exe(), opts.args, env_, in, out, err);
  for (HANDLE h : {in, out, err}) ::CloseHandle(h);
  process_ = s.process;
  pid_ = s.pid;
  if (process_ != nullptr && opts.wait_for_pipe) {
    EXPECT_TRUE(wait_listening()) << "brenkd.exe did not serve its pipe; stderr:\n"
                                  << stderr_text();
  }
}

std::string PipeDaemon::stderr_text() const { return read_file(tmp_.path() / "daemon.err"); }

// The first exit code seen is kept and returned from then on. A zero timeout just polls, and a
// process that never started gives nullopt.
std::optional<int> PipeDaemon::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (process_ == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

bool PipeDaemon::wait_listening(std::chrono::milliseconds timeout) {
  const std::wstring pipe = user_pipe_name();
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Looked at on each turn, so a daemon that dies during startup ends the wait early.
    if (wait_exit(std::chrono::milliseconds(0))) return false;
    // Waits for a free instance without opening it.
    if (::WaitNamedPipeW(pipe.c_str(), 50)) return true;
    // With no pipe of that name WaitNamedPipeW returns at once, so this pause keeps the loop from
    // spinning.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) ::Sleep(20);
  }
  return false;
}

// On failure the client handed back has no pipe, and its sends return false.
PipeClient PipeDaemon::connect() const {
  auto c = PipeClient::try_connect(user_pipe_name());
  if (!c) {
    ADD_FAILURE() << "cannot open the daemon's pipe";
    return PipeClient(INVALID_HANDLE_VALUE);
  }
  return std::move(*c);
}

PipeDaemon::~PipeDaemon() {
  // The process should be gone before tmp_ is removed, since Windows does not normally delete
  // files that are still held open. Shutdown is asked for first, and force follows after 5
  // seconds.
  if (process_ != nullptr && !wait_exit(std::chrono::milliseconds(0))) {
    if (auto c = PipeClient::try_connect(user_pipe_name(), std::chrono::seconds(2))) {
      c->send_json(1, {{"id", 1}, {"op", "hello"}, {"proto", 1}, {"appPid", 0}});
      (void)c->recv(std::chrono::seconds(2));
      c->send_json(10, {{"id", 2}, {"op", "shutdown"}});
    }
    if (!wait_exit(std::chrono::seconds(5))) {
      ::TerminateProcess(process_, 99);
      (void)wait_exit(std::chrono::seconds(5));
    }
  }
  // Must happen in this body: tmp_ is a member, so daemon.err is removed right after it.
  if (::testing::Test::HasFailure()) {
    std::cerr << "--- brenkd.exe stderr ---\n" << stderr_text() << "--- end ---\n";
  }
  if (process_ != nullptr) ::CloseHandle(process_);
}

}  // namespace brenk::testing::win32
