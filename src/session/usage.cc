/*
 * Adds up CPU and memory over process trees. process_usage() gives one shared sampler, whose
 * sample() refreshes its process table when that is too old and passes it to tree_usage(), which
 * walks down from each requested pid.
 */
#include "session/usage.h"

#include <unordered_set>

namespace brenk::session {

std::unordered_map<uint32_t, Usage> tree_usage(std::span<const platform::ProcessSample> processes,
                                               std::span<const uint32_t> pids) {
  std::unordered_map<uint32_t, const platform::ProcessSample*> by_pid;
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  by_pid.reserve(processes.size());
  for (const auto& p : processes) {
    by_pid[p.pid] = &p;
    if (p.parent) children[*p.parent].push_back(p.pid);
  }
  std::unordered_map<uint32_t, Usage> out;
  std::vector<uint32_t> stack;
  std::unordered_set<uint32_t> seen;
  for (uint32_t root : pids) {
    // A pid missing from the table gets no entry, which differs from an entry with zero usage.
    if (!by_pid.count(root)) continue;
    Usage u;
    // Cleared for each root, so a process below two requested pids counts towards both.
    seen.clear();
    stack.assign(1, root);
    seen.insert(root);
    while (!stack.empty()) {
      uint32_t pid = stack.back();
      stack.pop_back();
      if (auto it = by_pid.find(pid); it != by_pid.end()) {
        u.cpu += it->second->cpu_percent;
        u.memory_bytes += it->second->memory_bytes;
      }
      if (auto kids = children.find(pid); kids != children.end()) {
        for (uint32_t k : kids->second) {
          // Without this check, parent links that form a loop would keep the walk from ending.
          if (seen.insert(k).second) stack.push_back(k);
        }
      }
    }
    out[root] = u;
  }
  return out;
}

std::unordered_map<uint32_t, Usage> UsageSampler::sample(std::span<const uint32_t> pids,
                                                         Clock::time_point now) {
  if (pids.empty()) return {};
  std::lock_guard lock(mu_);
  if (!last_refresh_ || now - *last_refresh_ >= kRefreshEvery) {
    table_.refresh();
    last_refresh_ = now;
    ++refreshes_;
  }
  // Still under the lock, because the walk reads the table that another caller's refresh would
  // change.
  return tree_usage(table_.processes(), pids);
}

size_t UsageSampler::refresh_count() {
  std::lock_guard lock(mu_);
  return refreshes_;
}

UsageSampler& process_usage() {
  static UsageSampler sampler;
  return sampler;
}

}  // namespace brenk::session
