#pragma once
// Facts about the machine for the system object of HelloOk: operating system,
// processor, memory, uptime. Gathering reads several files and may take a few
// milliseconds; callers keep the result (only the uptime moves).
#include <cstdint>
#include <optional>
#include <string>

namespace brenk::platform {

struct SystemFacts {
  std::string platform;                       // "linux"
  std::string arch;                           // architecture-table name ("x86_64", "arm64", ...)
  std::string os_name;                        // "Linux"
  std::string os_version;                     // "{VERSION_ID} ({kernel release})"
  std::optional<std::string> os_long;         // PRETTY_NAME of os-release
  std::optional<std::string> kernel_version;  // kernel release
  std::optional<std::string> cpu_brand;       // trimmed; absent when empty
  std::optional<std::string> cpu_vendor;      // trimmed; absent when empty
  std::optional<uint64_t> cpu_frequency_mhz;  // first processor; absent when 0 or unknown
  std::optional<uint32_t> physical_cores;     // distinct (package, core) pairs
  uint32_t logical_cores = 0;                 // online processors
  uint64_t total_memory_bytes = 0;            // 0 when unknown
};

// Reads every fact except the uptime. Never fails: unknown facts are absent
// or 0 as documented above.
SystemFacts gather_system_facts();

// Whole seconds since the system started (suspended time included).
uint64_t uptime_secs();

}  // namespace brenk::platform
