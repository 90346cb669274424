#pragma once
// Process statistics: every process of the machine with its parent, resident
// memory and CPU use, as one refreshable table.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brenk::platform {

struct ProcessSample {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;  // absent for processes without a parent
  uint64_t memory_bytes = 0;       // resident set
  float cpu_percent = 0;           // of one core
};

// Not thread-safe: the owner serialises refreshes and reads.
class ProcessTable {
 public:
  // Re-reads every process. CPU is the share of one core used since the
  // previous refresh; for a process seen for the first time, the average
  // since it started. Processes that ended leave the table. A process that
  // vanishes while it is read is skipped.
  void refresh();

  const std::vector<ProcessSample>& processes() const { return processes_; }

 private:
  struct CpuMark {
    uint64_t start_ticks = 0;  // start time, to tell a reused process id apart
    uint64_t cpu_ticks = 0;    // user + system time
  };
  std::vector<ProcessSample> processes_;
  std::unordered_map<uint32_t, CpuMark> marks_;
  std::optional<double> last_uptime_;  // the previous refresh, in seconds on the backend's clock
};

}  // namespace brenk::platform
