#pragma once
// CPU and memory of each session's process tree.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/proc_stats.h"

namespace brenk::session {

struct Usage {
  float cpu = 0;              // percent of one core, summed over the tree
  uint64_t memory_bytes = 0;  // resident, summed over the tree
};

// For each requested pid present in `processes`: the sum over the process and
// all its descendants. Each process counts once, even when parent links form
// a cycle (process ids are reused). Pids not in the table get no entry.
std::unordered_map<uint32_t, Usage> tree_usage(std::span<const platform::ProcessSample> processes,
                                               std::span<const uint32_t> pids);

// The process table shared by every listing: refreshed at most every 1.5 s,
// so listings less than that apart see the same figures. Thread-safe; the
// lock is held for the refresh and the walk.
class UsageSampler {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRefreshEvery{1500};

  // Nothing happens for an empty list.
  std::unordered_map<uint32_t, Usage> sample(std::span<const uint32_t> pids,
                                             Clock::time_point now = Clock::now());

  size_t refresh_count();

 private:
  std::mutex mu_;
  platform::ProcessTable table_;                   // guarded by mu_
  std::optional<Clock::time_point> last_refresh_;  // guarded by mu_
  size_t refreshes_ = 0;                           // guarded by mu_
};

// The daemon's one sampler, created on first use.
UsageSampler& process_usage();

}  // namespace brenk::session
