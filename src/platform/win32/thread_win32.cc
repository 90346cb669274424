#include <process.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/os_error.h"
#include "platform/thread.h"
#include "platform/win32/wide.h"

namespace brenk::platform {
namespace {

// SetThreadDescription exists from Windows 10 1607 on; older systems (and
// some Wine versions) lack it, and their threads simply stay unnamed.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetDescription set_description() {
  static const SetDescription fn = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC p = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(p));
  }();
  return fn;
}

struct Start {
  const char* name;
  std::function<void()> body;
};

unsigned __stdcall run(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name != nullptr) set_thread_name(start->name);
  start->body();
  return 0;
}

}  // namespace

// Windows keeps the whole name (Linux cuts it to 15 bytes).
void set_thread_name(const char* name) {
  if (name == nullptr) return;
  if (const SetDescription fn = set_description()) {
    (void)fn(::GetCurrentThread(), to_wide(name).c_str());
  }
}

// _beginthreadex rather than std::thread, which cannot choose a stack size;
// the stack size is a reservation, committed as the thread uses it.
Status start_detached_thread(const char* name, std::function<void()> body, size_t stack_bytes) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  const uintptr_t handle =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run, start.get(),
                       stack_bytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) return fail(os_error_text(static_cast<int>(::GetLastError())));
  (void)start.release();  // the thread owns it now
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return ok();
}

}  // namespace brenk::platform
