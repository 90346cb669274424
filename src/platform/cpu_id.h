#pragma once
// The processor's own identification, read with the CPUID instruction: the
// same on every operating system, so both backends of the system facts share
// it.
#include <optional>
#include <string>

namespace brenk::platform {

struct CpuIdText {
  std::string vendor;                // the 12 bytes of leaf 0 (EBX, EDX, ECX), as they are
  std::optional<std::string> brand;  // the 48 bytes of leaves 0x80000002..4; absent below them
};

// Absent on processors without CPUID (anything but x86).
std::optional<CpuIdText> read_cpu_id();

}  // namespace brenk::platform
