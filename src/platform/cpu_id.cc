/*
 * Reads the processor's vendor and brand texts from CPUID registers, copying the bytes unchanged.
 * Builds for other processors get nullopt.
 */
#include "platform/cpu_id.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstring>
#endif

namespace brenk::platform {

std::optional<CpuIdText> read_cpu_id() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return std::nullopt;
  CpuIdText out;
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  // ECX holds the last four characters, so it is copied after EDX.
  std::memcpy(vendor + 8, &c, 4);
  out.vendor.assign(vendor, sizeof vendor);
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
    char brand[48];
    // Each leaf yields 16 bytes, so i = 2 fills bytes 32 to 47.
    for (unsigned i = 0; i < 3; ++i) {
      __get_cpuid(0x80000002u + i, &a, &b, &c, &d);
      std::memcpy(brand + 16 * i, &a, 4);
      std::memcpy(brand + 16 * i + 4, &b, 4);
      std::memcpy(brand + 16 * i + 8, &c, 4);
      std::memcpy(brand + 16 * i + 12, &d, 4);
    }
    // The explicit length keeps any NUL padding.
    out.brand = std::string(brand, sizeof brand);
  }
  return out;
#else
  return std::nullopt;
#endif
}

}  // namespace brenk::platform
