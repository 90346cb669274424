#include "system/snapshot.h"

#include <mutex>

namespace brenk::system {

wire::SystemInfo to_system_info(const platform::SystemFacts& f, uint64_t uptime_secs) {
  wire::SystemInfo s;
  s.platform = f.platform;
  s.arch = f.arch;
  s.osName = f.os_name;
  s.osVersion = f.os_version;
  s.osLong = f.os_long;
  s.kernelVersion = f.kernel_version;
  s.cpuBrand = f.cpu_brand;
  s.cpuVendor = f.cpu_vendor;
  s.cpuFrequencyMhz = f.cpu_frequency_mhz;
  s.physicalCores = f.physical_cores;
  s.logicalCores = f.logical_cores;
  s.totalMemoryBytes = f.total_memory_bytes;
  s.uptimeSecs = uptime_secs;
  return s;
}

wire::SystemInfo system_snapshot() {
  // Filled once per process; facts that change later (a clock, an upgrade)
  // are not seen again.
  static std::once_flag once;
  static wire::SystemInfo kept;
  std::call_once(once, [] { kept = to_system_info(platform::gather_system_facts(), 0); });
  wire::SystemInfo s = kept;
  s.uptimeSecs = platform::uptime_secs();
  return s;
}

}  // namespace brenk::system
