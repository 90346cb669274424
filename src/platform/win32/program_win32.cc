#include "platform/win32/program_win32.h"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "platform/program.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "util/quote.h"

namespace brenk::platform {
namespace win32 {

std::string quote_argument(std::string_view arg) {
  return util::windows_quoted(arg, " \t\n\v\"");
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out.push_back(' ');
    out += quote_argument(a);
  }
  return out;
}

Result<ProcessAttribute> ProcessAttribute::make(uintptr_t attribute, void* value, size_t size) {
  ProcessAttribute a;
  SIZE_T attr_size = 0;
  (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  a.buf_.resize(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(a.buf_.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    return fail(os_error_text(static_cast<int>(::GetLastError())));
  }
  a.initialized_ = true;
  if (!::UpdateProcThreadAttribute(attrs, 0, static_cast<DWORD_PTR>(attribute), value, size,
                                   nullptr, nullptr)) {
    return fail(os_error_text(static_cast<int>(::GetLastError())));
  }
  return a;
}

// The list lives in the vector's heap block, which a move hands over.
ProcessAttribute::ProcessAttribute(ProcessAttribute&& other) noexcept
    : buf_(std::move(other.buf_)), initialized_(std::exchange(other.initialized_, false)) {}

ProcessAttribute::~ProcessAttribute() {
  if (initialized_) {
    ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()));
  }
}

}  // namespace win32

namespace {

namespace fs = std::filesystem;

constexpr size_t kOutputCap = 1 << 20;

bool is_file(const fs::path& p) {
  const DWORD attrs = ::GetFileAttributesW(p.wstring().c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring env_wide(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v != nullptr ? std::wstring(v) : std::wstring();
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t semi = std::min(list.find(L';', start), list.size());
    out.push_back(list.substr(start, semi - start));
    start = semi + 1;
  }
  return out;
}

// Reads a pipe to its end, keeping at most kOutputCap bytes: the rest is
// read and dropped, so the program never blocks on a full pipe.
void drain(HANDLE pipe, std::string& into) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) return;
    into.append(buf, std::min<size_t>(n, kOutputCap - std::min(kOutputCap, into.size())));
  }
}

using win32::Handle;

}  // namespace

// PATHEXT's extensions are tried in order for a name without one (".COM;
// .EXE;.BAT;.CMD" when it is unset); a name with an extension is looked up
// as it is. Only absolute directories of PATH count.
std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  const fs::path base(to_wide(name));
  std::vector<std::wstring> exts;
  if (base.has_extension()) {
    exts.push_back(L"");
  } else {
    std::wstring pathext = env_wide(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    for (auto& e : split(pathext)) {
      if (!e.empty()) exts.push_back(e);
    }
  }
  for (const auto& dir : split(env_wide(L"PATH"))) {
    if (dir.empty()) continue;
    const fs::path d(dir);
    if (!d.is_absolute()) continue;
    for (const auto& e : exts) {
      fs::path candidate = d / base;
      candidate += e;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

Result<ProgramRun> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to run");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) return fail(windows_error_text(::GetLastError()));
  Handle out_read(out_r), out_write(out_w);
  if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) return fail(windows_error_text(::GetLastError()));
  Handle err_read(err_r), err_write(err_w);
  // The reading ends stay in this process only.
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  if (!null_in.ok()) return fail(windows_error_text(::GetLastError()));

  // Only these three handles reach the program, whatever else this process
  // has open as inheritable.
  HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
  auto attrs =
      win32::ProcessAttribute::make(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited);
  if (!attrs) return fail(attrs.error());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  si.lpAttributeList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs->list());
  const std::wstring app = to_wide(argv[0]);
  std::wstring cmd = to_wide(win32::command_line(argv));
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(
          app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
          nullptr, &si.StartupInfo, &pi)) {
    return fail(windows_error_text(::GetLastError()));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // The program holds the writing ends now; ours must go, or the reads below
  // never see the end.
  out_write.reset();
  err_write.reset();
  null_in.reset();

  ProgramRun run;
  std::thread err_reader([&] { drain(err_read.get(), run.err); });
  drain(out_read.get(), run.out);
  err_reader.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return fail(windows_error_text(::GetLastError()));
  }
  run.status = static_cast<int>(code);
  return run;
}

Result<fs::path> current_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  // Bounded: the buffer doubles up to the longest path Windows has.
  while (buf.size() <= 32768 * 2) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("GetModuleFileNameW: {}", windows_error_text(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
  return fail("GetModuleFileNameW: {}", windows_error_text(ERROR_INSUFFICIENT_BUFFER));
}

// Windows files have no permission bits to set: `mode` is not used.
Status install_file(const fs::path& dest, std::span<const uint8_t> bytes, unsigned mode) {
  (void)mode;
  fs::path temp = dest;
  temp += fmt::format(".new-{}", ::GetCurrentProcessId());
  // A leftover of an earlier attempt is removed (a link only as a link),
  // then the temporary is made fresh, never opened through a link.
  (void)::DeleteFileW(temp.wstring().c_str());
  Handle file(::CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) {
    return fail("write {}: {}", temp.string(), windows_error_text(::GetLastError()));
  }
  auto give_up = [&](std::string_view what) -> Status {
    const std::string text = windows_error_text(::GetLastError());
    file.reset();
    (void)::DeleteFileW(temp.wstring().c_str());
    return fail("{} {}: {}", what, temp.string(), text);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(file.get(), bytes.data() + done, len, &n, nullptr) || n == 0) {
      return give_up("write");
    }
    done += n;
  }
  if (!::FlushFileBuffers(file.get())) return give_up("flush");
  file.reset();
  if (!::MoveFileExW(temp.wstring().c_str(), dest.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string text = windows_error_text(::GetLastError());
    (void)::DeleteFileW(temp.wstring().c_str());
    return fail("rename to {}: {}", dest.string(), text);
  }
  return ok();
}

}  // namespace brenk::platform
