// Pseudo-consoles on Windows (ConPTY): a console fed through two pipes, the
// program started attached to it inside a job object of its own, and the
// console closed once the program ends, which is what ends its output.
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <cstdio>
#include <mutex>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/pty.h"
#include "platform/thread.h"
#include "platform/win32/handle.h"
#include "platform/win32/program_win32.h"
#include "platform/win32/pty_command_win32.h"
#include "platform/win32/wide.h"
#include "platform/win32/wine.h"

namespace brenk::platform {
namespace {

using win32::EnvVars;

// What the console of a session is created with: PSEUDOCONSOLE_INHERIT_CURSOR
// (1), the resize quirk (2) and win32 input mode (4). With the first the
// console asks the terminal where its cursor is ("ESC [6n") and waits for
// the answer before it shows anything. Wine's console does not wait: its
// programs end at once, with nothing shown; there it is left out.
constexpr DWORD kConsoleFlags = 7;
constexpr DWORD kInheritCursor = 1;
// ProcThreadAttributePseudoConsole as an attribute value; older headers do
// not name it.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;
// A thread that only waits for one program needs little stack.
constexpr size_t kWatcherStackBytes = 64 * 1024;

// The hidden step of brenkd.exe that Wine needs (see run_console_shim_if_asked):
// its word on the command line and the variable that must name its parent.
constexpr wchar_t kShimWord[] = L"--brenkd-console-shim";
constexpr wchar_t kShimMarker[] = L"BRENKD_CONSOLE_SHIM_PARENT";

using PseudoConsole = void*;
using CreateFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ResizeFn = HRESULT(WINAPI*)(PseudoConsole, COORD);
using CloseFn = void(WINAPI*)(PseudoConsole);

// ConPTY's functions, looked up at run time: Windows before 10 1809 lacks
// them, and the daemon still serves there (files, system facts) and answers
// a Spawn with an error.
struct ConPtyApi {
  CreateFn create = nullptr;
  ResizeFn resize = nullptr;
  CloseFn close = nullptr;
  bool ok() const { return create != nullptr && resize != nullptr && close != nullptr; }
};

// Through void(*)() so the compiler knows the type change is meant.
template <class Fn>
Fn function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const ConPtyApi& conpty_api() {
  static const ConPtyApi api = [] {
    ConPtyApi a;
    if (const HMODULE k = ::GetModuleHandleW(L"kernel32.dll")) {
      a.create = function_of<CreateFn>(k, "CreatePseudoConsole");
      a.resize = function_of<ResizeFn>(k, "ResizePseudoConsole");
      a.close = function_of<CloseFn>(k, "ClosePseudoConsole");
    }
    return a;
  }();
  return api;
}

using win32::Handle;

Result<Handle> duplicate(HANDLE h) {
  HANDLE out = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &out, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return fail(windows_error_text(::GetLastError()));
  }
  return Handle(out);
}

// The console itself, shared by the terminal and the watcher that closes it
// when the program ends.
class Console {
 public:
  Console(PseudoConsole pc, Handle closed) : pc_(pc), closed_(std::move(closed)) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { close(); }

  // Ends the console: its output pipe reaches its end once what the console
  // still held has been read, and programs still attached are told it closed.
  void close() {
    PseudoConsole pc;
    {
      std::lock_guard lock(mu_);
      pc = std::exchange(pc_, nullptr);
    }
    // Outside the lock: on some Windows versions this waits until the output
    // has been read, and resize() must not wait for that.
    if (pc != nullptr) conpty_api().close(pc);
    ::SetEvent(closed_.get());
  }

  // Set once close() has returned (manual reset).
  HANDLE closed_event() const { return closed_.get(); }

  HRESULT resize(uint16_t cols, uint16_t rows) {
    std::lock_guard lock(mu_);
    if (pc_ == nullptr) return S_OK;  // closed: the program has ended
    return conpty_api().resize(pc_, COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
  }

  PseudoConsole handle() {
    std::lock_guard lock(mu_);
    return pc_;
  }

 private:
  std::mutex mu_;
  PseudoConsole pc_;  // guarded by mu_; nullptr once closed
  const Handle closed_;
};

// Reads the console's output pipe (overlapped, so that a read can be given
// up). The output ends when the console closes its end of the pipe, which
// it does once it was closed after the program ended. Wine's console
// sometimes stays behind after a killed program and keeps its end open:
// once the console was closed, a read that brings nothing within kDrainGrace
// is the end of the output as well (on Windows the pipe ends long before).
constexpr DWORD kDrainGraceMs = 2000;

class PipeReader final : public PtyReader {
 public:
  PipeReader(Handle pipe, Handle event, Handle closed)
      : h_(std::move(pipe)), event_(std::move(event)), closed_(std::move(closed)) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 20));
    if (!::ReadFile(h_.get(), buf.data(), len, nullptr, &ov)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) return ended_or(err);
      if (!wait_for_read()) {
        ::CancelIoEx(h_.get(), &ov);
        // The cancelled read completes (or had completed) either way.
        if (!::GetOverlappedResult(h_.get(), &ov, &n, TRUE)) return size_t{0};
        return static_cast<size_t>(n);
      }
    }
    if (!::GetOverlappedResult(h_.get(), &ov, &n, TRUE)) return ended_or(::GetLastError());
    return static_cast<size_t>(n);
  }

  bool more_ready() override {
    DWORD avail = 0;
    return ::PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0;
  }

 private:
  // The console closed its end: the output is over.
  static Result<size_t> ended_or(DWORD err) {
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) {
      return size_t{0};
    }
    return fail(windows_error_text(err));
  }

  // True when the read completed; false when the console was closed and
  // nothing came within the grace.
  bool wait_for_read() {
    const HANDLE both[2] = {event_.get(), closed_.get()};
    if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    return ::WaitForSingleObject(event_.get(), kDrainGraceMs) == WAIT_OBJECT_0;
  }

  Handle h_;
  Handle event_;   // signalled when the pending read completes
  Handle closed_;  // the console's closed event
};

class PipeWriter final : public PtyWriter {
 public:
  explicit PipeWriter(Handle h) : h_(std::move(h)) {}

  Status write_all(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      DWORD n = 0;
      const DWORD len = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(h_.get(), bytes.data(), len, &n, nullptr)) {
        return fail(windows_error_text(::GetLastError()));
      }
      bytes = bytes.subspan(n);
    }
    return ok();
  }

  // Nothing is buffered on this side of the pipe. (FlushFileBuffers on a
  // pipe would wait until the console has read everything.)
  Status flush() override { return ok(); }

 private:
  Handle h_;
};

class ConsoleProcess final : public ChildProcess {
 public:
  ConsoleProcess(Handle process, Handle job, uint32_t pid)
      : process_(std::move(process)), job_(std::move(job)), pid_(pid) {}

  std::optional<uint32_t> pid() const override { return pid_; }

  Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    const DWORD w = ::WaitForSingleObject(process_.get(), 0);
    if (w == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (w != WAIT_OBJECT_0) return fail(windows_error_text(::GetLastError()));
    return reap();
  }

  Result<ExitStatus> wait() override {
    if (status_) return *status_;
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
      return fail(windows_error_text(::GetLastError()));
    }
    auto st = reap();
    if (!st) return fail(st.error());
    return **st;
  }

  // Windows has no hang-up to send: a console program is told its window
  // closed only when the whole console goes, which would also end the
  // session's output. Programs end by themselves or by kill().
  Status hang_up() override { return ok(); }

  // Ends every process of the session's job (the program and whatever it
  // started) with exit code 1.
  Status kill() override {
    if (status_) return ok();
    if (!::TerminateJobObject(job_.get(), 1)) return fail(windows_error_text(::GetLastError()));
    return ok();
  }

 private:
  Result<std::optional<ExitStatus>> reap() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      return fail(windows_error_text(::GetLastError()));
    }
    // The 32-bit status as a signed number: 0xC000013A reads negative.
    status_ = ExitStatus{static_cast<int>(static_cast<int32_t>(code))};
    return status_;
  }

  Handle process_;
  // Kill-on-close: releasing the session ends every process still in it.
  Handle job_;
  uint32_t pid_;
  std::optional<ExitStatus> status_;
};

// A key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER holding environment
// variables, as the system stores them for new logons; expandable values
// expanded.
EnvVars registry_environment(HKEY root, const wchar_t* path) {
  EnvVars out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  // Bounded by the number of values the key has.
  for (DWORD i = 0; i < 4096; ++i) {
    std::wstring name(16384, L'\0');
    std::vector<uint8_t> data(64 * 1024);
    DWORD name_len = static_cast<DWORD>(name.size());
    DWORD data_len = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG r = ::RegEnumValueW(key, i, name.data(), &name_len, nullptr, &type, data.data(),
                                   &data_len);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    name.resize(name_len);
    std::wstring value(reinterpret_cast<const wchar_t*>(data.data()), data_len / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (type == REG_EXPAND_SZ) {
      const DWORD need = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
      if (need > 0) {
        std::wstring expanded(need, L'\0');
        const DWORD got = ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), need);
        if (got > 0 && got <= need) {
          expanded.resize(got - 1);
          value = std::move(expanded);
        }
      }
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  ::RegCloseKey(key);
  return out;
}

// The daemon's own environment with the system-wide and then the user's
// stored variables laid over it, so that a variable the user changed since
// the daemon started is seen. The user's Path is appended to the system's,
// as a new logon does (laid over, it would hide the system's directories).
EnvVars program_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  EnvVars env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    env = win32::parse_environment_block(block);
    ::FreeEnvironmentStringsW(block);
  }
  EnvVars system = registry_environment(
      HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
  EnvVars user = registry_environment(HKEY_CURRENT_USER, L"Environment");
  const auto system_path = win32::lookup(system, L"Path");
  for (auto& [name, value] : user) {
    if (system_path && ::CompareStringOrdinal(name.c_str(), -1, L"Path", -1, TRUE) == CSTR_EQUAL &&
        !value.empty()) {
      value = *system_path + L";" + value;
    }
  }
  env = win32::overlay(std::move(env), system);
  env = win32::overlay(std::move(env), user);
  EnvVars added;
  for (const auto& [name, value] : extra) added.emplace_back(to_wide(name), to_wide(value));
  return win32::overlay(std::move(env), added);
}

// Closes the console once the program has ended. The console holds its
// output pipe's writing end for as long as it exists, so without this the
// output would never end (and the session would never be noticed as over).
void watch_program(HANDLE process, std::shared_ptr<Console> console) {
  auto own = duplicate(process);
  if (!own) return;  // the sweep still notices the end; the output stays open
  auto started = start_detached_thread(
      nullptr,
      [process = std::make_shared<Handle>(std::move(*own)), console = std::move(console)] {
        ::WaitForSingleObject(process->get(), INFINITE);
        console->close();
      },
      kWatcherStackBytes);
  if (!started) {
    // A thread that cannot be started is a broken invariant: nothing else
    // would ever end this session's output.
    std::fprintf(stderr, "brenkd: %s\n", started.error().c_str());
    exit_process(1);
  }
}

class ConPty final : public PseudoTerminal {
 public:
  ConPty(std::shared_ptr<Console> console, Handle output, Handle input)
      : console_(std::move(console)), output_(std::move(output)), input_(std::move(input)) {}

  Result<std::unique_ptr<ChildProcess>> start(const Command& cmd) override {
    if (started_) return fail("a program was already started on this console");
    const bool shim = win32::under_wine();
    auto extra = cmd.env;
    if (shim) extra.emplace_back(from_wide(kShimMarker), std::to_string(current_pid()));
    const EnvVars env = program_environment(extra);

    auto program = win32::find_program(cmd.program, env);
    if (!program) return fail(program.error());
    auto line = win32::command_line(*program, cmd.args);
    if (!line) return fail(line.error());
    std::wstring app = *program;
    std::wstring command = *line;
    if (shim) {
      // Wine does not hand a program started on a pseudo-console the
      // console as its standard handles; brenkd's own hidden step does that
      // and then starts the program (see run_console_shim_if_asked).
      auto self = current_executable();
      if (!self) return fail(self.error());
      app = self->wstring();
      command = to_wide(win32::quote_argument(from_wide(app))) + L" " + kShimWord + L" " + command;
    } else {
      const std::wstring lower = [&] {
        std::wstring s = app;
        for (auto& c : s) c = static_cast<wchar_t>(::towlower(c));
        return s;
      }();
      // cmd.exe runs a batch file; CreateProcessW finds it from the command
      // line alone.
      if (lower.ends_with(L".bat") || lower.ends_with(L".cmd")) app.clear();
    }
    std::wstring block = win32::environment_block(env);
    std::optional<std::wstring> cwd;
    if (cmd.cwd) cwd = to_wide(*cmd.cwd);

    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.ok()) return fail(windows_error_text(::GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      return fail(windows_error_text(::GetLastError()));
    }

    // The attribute's value is the console handle itself.
    PseudoConsole pc = console_->handle();
    auto attrs = win32::ProcessAttribute::make(kPseudoConsoleAttribute, pc, sizeof pc);
    if (!attrs) return fail(attrs.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    // No standard handles of the daemon's (a log file, say) reach the
    // program: it gets the console's.
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = nullptr;
    si.StartupInfo.hStdError = nullptr;
    si.lpAttributeList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs->list());
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts escapes it.
    if (!::CreateProcessW(app.empty() ? nullptr : app.c_str(), command.data(), nullptr, nullptr,
                          FALSE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                              CREATE_SUSPENDED,
                          block.data(), cwd ? cwd->c_str() : nullptr, &si.StartupInfo, &pi)) {
      return fail(windows_error_text(::GetLastError()));
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const std::string text = windows_error_text(::GetLastError());
      ::TerminateProcess(process.get(), 1);
      return fail(text);
    }
    ::ResumeThread(thread.get());
    started_ = true;
    watch_program(process.get(), console_);
    return std::unique_ptr<ChildProcess>(std::make_unique<ConsoleProcess>(
        std::move(process), std::move(job), static_cast<uint32_t>(pi.dwProcessId)));
  }

  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    auto h = duplicate(output_.get());
    if (!h) return fail(h.error());
    auto closed = duplicate(console_->closed_event());
    if (!closed) return fail(closed.error());
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.ok()) return fail(windows_error_text(::GetLastError()));
    return std::unique_ptr<PtyReader>(
        std::make_unique<PipeReader>(std::move(*h), std::move(event), std::move(*closed)));
  }

  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (!input_.ok()) return fail("the console's input was already taken");
    return std::unique_ptr<PtyWriter>(std::make_unique<PipeWriter>(std::move(input_)));
  }

  Status resize(uint16_t cols, uint16_t rows) override {
    const HRESULT hr = console_->resize(cols, rows);
    if (FAILED(hr)) return fail(windows_error_text(static_cast<DWORD>(hr)));
    return ok();
  }

  // A console has no foreground job to signal; kill() ends the whole job.
  Status hang_up_foreground() override { return ok(); }
  Status kill_foreground() override { return ok(); }

 private:
  std::shared_ptr<Console> console_;
  Handle output_;  // the reading end of the console's output
  Handle input_;   // the writing end of its input, until taken
  bool started_ = false;
};

// The console's output pipe: a named pipe (anonymous pipes cannot be read
// overlapped) of a name no one else uses, of which this process holds the
// only instance and both ends. (reading end, writing end)
Result<std::pair<Handle, Handle>> output_pipe() {
  LARGE_INTEGER tick{};
  ::QueryPerformanceCounter(&tick);
  // Bounded: a name taken by someone else is retried with the next one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\brenkd-console-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetCurrentThreadId()) + L"-" +
                              std::to_wstring(tick.QuadPart + attempt);
    Handle read(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        64 * 1024, 0, nullptr));
    if (!read.ok()) {
      if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
      return fail(windows_error_text(::GetLastError()));
    }
    Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!write.ok()) return fail(windows_error_text(::GetLastError()));
    return std::pair<Handle, Handle>(std::move(read), std::move(write));
  }
  return fail(windows_error_text(ERROR_PIPE_BUSY));
}

// This process's parent, from the system's process list.
std::optional<DWORD> parent_pid() {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.ok()) return std::nullopt;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) return e.th32ParentProcessID;
  }
  return std::nullopt;
}

// The command line after its first word (the program), as Windows splits
// that word: up to the closing quote when it starts with one, else up to
// white space. No escapes in the first word.
std::wstring_view after_first_word(std::wstring_view line) {
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

}  // namespace

Result<std::unique_ptr<PseudoTerminal>> open_pty(uint16_t cols, uint16_t rows) {
  const ConPtyApi& api = conpty_api();
  if (!api.ok()) return fail(windows_error_text(ERROR_CALL_NOT_IMPLEMENTED));
  // The console reads its input from one pipe and writes its output into
  // another; the ends it uses are closed here once it holds them.
  HANDLE in_r = nullptr, in_w = nullptr;
  if (!::CreatePipe(&in_r, &in_w, nullptr, 0)) return fail(windows_error_text(::GetLastError()));
  Handle input_read(in_r), input_write(in_w);
  auto output = output_pipe();
  if (!output) return fail(output.error());
  auto& [output_read, output_write] = *output;
  Handle closed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closed.ok()) return fail(windows_error_text(::GetLastError()));
  PseudoConsole pc = nullptr;
  const HRESULT hr =
      api.create(COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)}, input_read.get(),
                 output_write.get(),
                 win32::under_wine() ? kConsoleFlags & ~kInheritCursor : kConsoleFlags, &pc);
  if (FAILED(hr)) return fail(windows_error_text(static_cast<DWORD>(hr)));
  return std::unique_ptr<PseudoTerminal>(std::make_unique<ConPty>(
      std::make_shared<Console>(pc, std::move(closed)), std::move(output_read),
      std::move(input_write)));
}

std::optional<int> run_console_shim_if_asked() {
  const std::wstring_view line(::GetCommandLineW());
  std::wstring_view rest = after_first_word(line);
  const std::wstring_view word(kShimWord);
  if (!rest.starts_with(word) || rest.size() <= word.size() || rest[word.size()] != L' ') {
    return std::nullopt;
  }
  rest.remove_prefix(word.size() + 1);
  // The role's three signs: started by the process the marker names (the
  // daemon sets it in this step's environment only), under Wine, on a console.
  wchar_t marker[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(kShimMarker, marker, 32);
  const auto parent = parent_pid();
  if (n == 0 || n >= 32 || !parent || std::to_wstring(*parent) != marker ||
      !win32::under_wine()) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                          nullptr));
  Handle out(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr));
  if (!in.ok() || !out.ok()) return std::nullopt;  // no console: not the role
  // The marker is this step's alone: the program does not inherit it.
  ::SetEnvironmentVariableW(kShimMarker, nullptr);
  ::SetStdHandle(STD_INPUT_HANDLE, in.get());
  ::SetStdHandle(STD_OUTPUT_HANDLE, out.get());
  ::SetStdHandle(STD_ERROR_HANDLE, out.get());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out.get();
  si.hStdError = out.get();
  std::wstring command(rest);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
    // The daemon found the program before starting this step; what is left
    // (not a program Windows can run) is said on the console.
    const std::string text = "brenkd: " + windows_error_text(::GetLastError()) + "\r\n";
    DWORD written = 0;
    ::WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 1;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace brenk::platform
