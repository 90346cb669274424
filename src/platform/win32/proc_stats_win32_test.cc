#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <algorithm>
#include <optional>

#include "platform/proc_stats.h"

namespace brenk::platform {
namespace {

// This process's parent as the tool-help snapshot reports it: a second
// source, independent of the one the table reads.
std::optional<uint32_t> parent_by_toolhelp(uint32_t pid) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::optional<uint32_t> parent;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (e.th32ProcessID == pid) parent = e.th32ParentProcessID;
  }
  ::CloseHandle(snap);
  return parent;
}

const ProcessSample* find(const ProcessTable& table, uint32_t pid) {
  const auto& all = table.processes();
  auto it = std::find_if(all.begin(), all.end(), [pid](const ProcessSample& p) { return p.pid == pid; });
  return it == all.end() ? nullptr : &*it;
}

TEST(ProcessTable, ListsThisProcessWithParentAndWorkingSet) {
  const uint32_t self_pid = ::GetCurrentProcessId();
  ProcessTable table;
  table.refresh();
  const ProcessSample* self = find(table, self_pid);
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(self->parent);
  const auto expected_parent = parent_by_toolhelp(self_pid);
  ASSERT_TRUE(expected_parent);
  EXPECT_EQ(*self->parent, *expected_parent);
  EXPECT_GT(self->memory_bytes, 1u << 20);  // a test program holds at least a MiB
  EXPECT_GE(self->cpu_percent, 0.0f);
  EXPECT_GT(table.processes().size(), 1u);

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
