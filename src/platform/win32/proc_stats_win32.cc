#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/proc_stats.h"

namespace brenk::platform {
namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr double kTicksPerSecond = 1e7;  // process times count 100 ns units

// Now on the clock of the processes' creation times (100 ns units since 1601).
uint64_t now_ticks() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// One snapshot of every process, as the kernel lists them; empty when it
// cannot be read.
std::vector<uint8_t> read_process_list() {
  std::vector<uint8_t> buf(256 * 1024);
  // Processes start between the size query and the read: grow with a margin,
  // a bounded number of times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS st = ::NtQuerySystemInformation(SystemProcessInformation, buf.data(),
                                                   static_cast<ULONG>(buf.size()), &needed);
    if (st == kInfoLengthMismatch) {
      buf.resize(std::max<size_t>(needed + needed / 4, buf.size() * 2));
      continue;
    }
    if (!NT_SUCCESS(st)) break;
    return buf;
  }
  return {};
}

}  // namespace

void ProcessTable::refresh() {
  // last_uptime_ holds the time of the previous refresh on the creation-time
  // clock, in seconds.
  const uint64_t now = now_ticks();
  const double now_s = static_cast<double>(now) / kTicksPerSecond;
  std::vector<ProcessSample> fresh;
  std::unordered_map<uint32_t, CpuMark> marks;
  fresh.reserve(processes_.size() + 16);
  marks.reserve(marks_.size() + 16);

  const std::vector<uint8_t> list = read_process_list();
  for (size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= list.size();) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
    const auto pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
    const auto parent =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->InheritedFromUniqueProcessId));
    const auto start = static_cast<uint64_t>(p->CreateTime.QuadPart);
    const auto cpu_ticks =
        static_cast<uint64_t>(p->UserTime.QuadPart) + static_cast<uint64_t>(p->KernelTime.QuadPart);

    double cpu = 0;
    auto prev = marks_.find(pid);
    if (prev != marks_.end() && prev->second.start_ticks == start && last_uptime_ &&
        now_s > *last_uptime_) {
      const uint64_t used =
          cpu_ticks >= prev->second.cpu_ticks ? cpu_ticks - prev->second.cpu_ticks : 0;
      cpu = static_cast<double>(used) / kTicksPerSecond / (now_s - *last_uptime_) * 100.0;
    } else if (start != 0 && now > start) {
      cpu = static_cast<double>(cpu_ticks) / static_cast<double>(now - start) * 100.0;
    }
    ProcessSample sample;
    sample.pid = pid;
    // The idle process and the system process have no parent; a parent id
    // may name a process that has ended (or a newer one with its id), which
    // the users of the table allow for.
    if (parent != 0 && parent != pid) sample.parent = parent;
    // The working set: the memory resident in RAM, as on Linux.
    sample.memory_bytes = p->VirtualMemoryCounters.WorkingSetSize;
    sample.cpu_percent = static_cast<float>(cpu);
    fresh.push_back(sample);
    marks.emplace(pid, CpuMark{start, cpu_ticks});

    if (p->NextEntryOffset == 0) break;
    at += p->NextEntryOffset;
  }
  processes_ = std::move(fresh);
  marks_ = std::move(marks);
  last_uptime_ = now_s;
}

}  // namespace brenk::platform
