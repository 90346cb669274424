#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/proc_stats.h"

namespace brenk::platform {
namespace {

// A process's parent as the tool-help snapshot reports it: a second source,
// independent of the one the table reads. Absent for a process without one.
std::optional<uint32_t> parent_by_toolhelp(uint32_t pid) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::optional<uint32_t> parent;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (e.th32ProcessID == pid && e.th32ParentProcessID != 0) parent = e.th32ParentProcessID;
  }
  ::CloseHandle(snap);
  return parent;
}

const ProcessSample* find(const ProcessTable& table, uint32_t pid) {
  const auto& all = table.processes();
  auto it = std::find_if(all.begin(), all.end(), [pid](const ProcessSample& p) { return p.pid == pid; });
  return it == all.end() ? nullptr : &*it;
}

// A child of this process that never runs: this program itself, started
// suspended, and ended (by its handle) with the object.
class SuspendedChild {
 public:
  SuspendedChild() {
    wchar_t exe[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_list_tests";
    if (::CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                         nullptr, &si, &pi_)) {
      started_ = true;
    }
  }
  ~SuspendedChild() {
    if (!started_) return;
    ::TerminateProcess(pi_.hProcess, 1);
    ::WaitForSingleObject(pi_.hProcess, 10'000);
    ::CloseHandle(pi_.hThread);
    ::CloseHandle(pi_.hProcess);
  }
  bool started() const { return started_; }
  uint32_t pid() const { return pi_.dwProcessId; }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

TEST(ProcessTable, ListsProcessesWithParentWorkingSetAndCpu) {
  const uint32_t self_pid = ::GetCurrentProcessId();
  SuspendedChild child;
  ASSERT_TRUE(child.started());
  ProcessTable table;
  table.refresh();
  EXPECT_GT(table.processes().size(), 2u);
  const ProcessSample* self = find(table, self_pid);
  ASSERT_NE(self, nullptr);
  EXPECT_GT(self->memory_bytes, 1u << 20);  // a test program holds at least a MiB
  EXPECT_GE(self->cpu_percent, 0.0f);
  const ProcessSample* kid = find(table, child.pid());
  ASSERT_NE(kid, nullptr);
  ASSERT_TRUE(kid->parent);
  EXPECT_EQ(*kid->parent, self_pid);
  // A process started by a program outside Windows (as under Wine) has no
  // parent; one started by a Windows program has the same one here as in
  // the tool-help list.
  if (self->parent) {
    EXPECT_EQ(self->parent, parent_by_toolhelp(self_pid));
  }

  // Burn some CPU; the second refresh measures the interval since the first.
  volatile uint64_t x = 0;
  for (uint64_t i = 0; i < 200'000'000; ++i) x = x + i;
  table.refresh();
  self = find(table, self_pid);
  ASSERT_NE(self, nullptr);
  EXPECT_GT(self->cpu_percent, 0.0f);
}

}  // namespace
}  // namespace brenk::platform
