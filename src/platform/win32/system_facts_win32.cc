/*
 * Gathers what is known about the machine (processor, cores, memory and Windows version) into one
 * SystemFacts; uptime is read apart from it. gather_system_facts asks the system and passes what
 * it reads to the functions of windows_facts, which make no system calls and so can be tested with
 * made-up values. Registry values arrive through VersionKey as optionals, and one that cannot be
 * read leaves its fact absent or at a fallback, so gathering has no error result of its own.
 */
#include "platform/win32/system_facts_win32.h"

#include <windows.h>
// windows.h first: powrprof.h needs its types.
#include <powrprof.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "platform/cpu_id.h"
#include "platform/system_facts.h"
#include "platform/win32/wide.h"
#include "util/utf8.h"

namespace brenk::platform {
namespace windows_facts {

std::string arch_name(uint16_t processor_architecture) {
  switch (processor_architecture) {
    case 0: return "x86";      // PROCESSOR_ARCHITECTURE_INTEL
    case 1: return "mips";     // PROCESSOR_ARCHITECTURE_MIPS
    case 2: return "alpha";    // PROCESSOR_ARCHITECTURE_ALPHA
    case 3: return "powerpc";  // PROCESSOR_ARCHITECTURE_PPC
    case 5:                    // PROCESSOR_ARCHITECTURE_ARM
    case 13: return "arm";     // PROCESSOR_ARCHITECTURE_ARM32_ON_WIN64
    case 6: return "ia64";     // PROCESSOR_ARCHITECTURE_IA64
    case 7: return "alpha64";  // PROCESSOR_ARCHITECTURE_ALPHA64
    case 9: return "x86_64";   // PROCESSOR_ARCHITECTURE_AMD64
    case 10:                   // PROCESSOR_ARCHITECTURE_IA32_ON_WIN64
    case 14: return "ia32";    // PROCESSOR_ARCHITECTURE_IA32_ON_ARM64
    case 12: return "arm64";   // PROCESSOR_ARCHITECTURE_ARM64
    default: return "x86_64";
  }
}

bool is_windows_11(const std::optional<std::string>& build) {
  if (!build || build->empty()) return false;
  uint32_t n = 0;
  const char* end = build->data() + build->size();
  auto [p, ec] = std::from_chars(build->data(), end, n);
  // The number must take up the whole text and fit 32 bits: "22000" passes, "22631a" stops before
  // the end and "4294967296" overflows, so the last two do not count as Windows 11.
  return ec == std::errc() && p == end && n >= 22000;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on after the text just put in, so a replacement is never searched again.
  // `from` must not be empty: an empty pattern matches at every position and the loop would not
  // end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

}  // namespace

VersionFacts version_facts(const std::optional<std::string>& current_build_number,
                           const std::optional<uint32_t>& current_major_version_number,
                           const std::optional<std::string>& product_name) {
  VersionFacts out;
  const bool win11 = is_windows_11(current_build_number);
  // A missing major number reads as 0, so build "19045" alone gives "0 (19045)"; a missing build
  // leaves the brackets empty, as in "10 ()".
  const uint32_t major = win11 ? 11 : current_major_version_number.value_or(0);
  out.os_version = std::to_string(major) + " (" + current_build_number.value_or("") + ")";
  if (product_name) {
    std::string name = *product_name;
    // The trailing space is part of the pattern: "Windows 10 Pro" becomes "Windows 11 Pro", but a
    // bare "Windows 10" stays as it is.
    if (win11) replace_all(name, "Windows 10 ", "Windows 11 ");
    out.os_long = std::move(name);
  }
  out.kernel_version = current_build_number;
  return out;
}

std::string registry_text(std::u16string_view text) {
  while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return from_wide(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
}

std::optional<std::string> trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace windows_facts

namespace {

using windows_facts::registry_text;
using windows_facts::trimmed;

// Holds the registry key open for its lifetime and closes it once; copying is deleted because two
// owners would close the same handle. If the key cannot be opened, key_ is null and both readers
// return nothing.
class VersionKey {
 public:
  VersionKey() {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                        KEY_READ, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~VersionKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  VersionKey(const VersionKey&) = delete;
  VersionKey& operator=(const VersionKey&) = delete;

  // A string value; absent when it cannot be read (missing, another type).
  std::optional<std::string> text(const wchar_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    std::vector<BYTE> buf(2048);
    // Bounded: the value could grow between two calls, but not for ever.
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(buf.size());
      const LSTATUS st = ::RegQueryValueExW(key_, name, nullptr, &type, buf.data(), &size);
      if (st == ERROR_MORE_DATA) {
        // At least doubled: if 5000 bytes are needed, the buffer of 2048 grows to 5000; if 3000
        // are needed, it grows to 4096.
        buf.resize(std::max<size_t>(size, buf.size() * 2));
        continue;
      }
      if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
      // size counts bytes, with the terminator if one is stored: "19045" and its NUL are 12 bytes,
      // so 6 units, and registry_text drops the NUL. An odd last byte is left out.
      std::u16string units(size / 2, u'\0');
      std::memcpy(units.data(), buf.data(), units.size() * 2);
      return registry_text(units);
    }
    return std::nullopt;
  }

  std::optional<uint32_t> dword(const wchar_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    if (::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

struct CpuId {
  std::optional<std::string> vendor;
  std::optional<std::string> brand;
};

CpuId read_cpuid() {
  CpuId out;
  const std::optional<CpuIdText> id = read_cpu_id();
  if (!id) return out;
  // Vendor identifications are ASCII; other bytes get a fixed name rather
  // than text that cannot be sent.
  out.vendor = util::is_valid_utf8(id->vendor) ? trimmed(id->vendor)
                                               : std::optional<std::string>("unknown x86 vendor");
  if (id->brand) out.brand = trimmed(util::lossy_utf8(*id->brand));
  return out;
}

// The layout CallNtPowerInformation(ProcessorInformation) fills, one per
// logical processor.
struct ProcessorPower {
  // Only current_mhz is read here, but the order and width of all six fields must stay as the
  // system writes them, 24 bytes a record.
  ULONG number;
  ULONG max_mhz;
  ULONG current_mhz;
  ULONG mhz_limit;
  ULONG max_idle_state;
  ULONG current_idle_state;
};

std::optional<uint64_t> first_processor_mhz(DWORD processors) {
  if (processors == 0) return std::nullopt;
  std::vector<ProcessorPower> info(processors);
  const ULONG size = static_cast<ULONG>(info.size() * sizeof(ProcessorPower));
  if (::CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), size) != 0) {
    return std::nullopt;  // the clock counts as 0
  }
  if (info[0].current_mhz == 0) return std::nullopt;
  return info[0].current_mhz;
}

std::optional<uint32_t> physical_cores() {
  DWORD size = 0;
  std::vector<uint8_t> buf;
  // The machine's processors do not change between two calls, but the loop
  // is bounded all the same.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto* p = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data());
    // The first pass has an empty buffer and size 0, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER and sets size to what it needs; the next pass retries with that
    // much.
    if (::GetLogicalProcessorInformationEx(RelationAll, p, &size)) {
      uint64_t cores = 0;
      // Records vary in length, so the Size of one leads to the next. The loop condition keeps
      // Relationship and Size, the first two DWORDs, inside the returned bytes, and a Size of 0
      // ends the walk, which would otherwise stay on the spot.
      for (DWORD at = 0; at + sizeof(DWORD) * 2 <= size;) {
        auto* rec = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data() + at);
        if (rec->Size == 0) break;
        if (rec->Relationship == RelationProcessorCore) ++cores;
        at += rec->Size;
      }
      if (cores > UINT32_MAX) return std::nullopt;
      return static_cast<uint32_t>(cores);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buf.resize(size);
  }
  return std::nullopt;
}

}  // namespace

SystemFacts gather_system_facts() {
  SystemFacts f;
  f.platform = "windows";
  f.os_name = "Windows";

  SYSTEM_INFO si{};
  ::GetSystemInfo(&si);
  f.arch = windows_facts::arch_name(si.wProcessorArchitecture);
  f.logical_cores = si.dwNumberOfProcessors;

  // The processor facts belong to a known processor only.
  if (si.dwNumberOfProcessors > 0) {
    CpuId cpu = read_cpuid();
    f.cpu_vendor = std::move(cpu.vendor);
    f.cpu_brand = std::move(cpu.brand);
    f.cpu_frequency_mhz = first_processor_mhz(si.dwNumberOfProcessors);
  }
  f.physical_cores = physical_cores();

  MEMORYSTATUSEX mem{};
  // The call fails unless dwLength is set first; on failure the memory field keeps its initial
  // value.
  mem.dwLength = sizeof mem;
  if (::GlobalMemoryStatusEx(&mem)) f.total_memory_bytes = mem.ullTotalPhys;

  const VersionKey key;
  const std::optional<std::string> build = key.text(L"CurrentBuildNumber");
  const std::optional<uint32_t> major = windows_facts::is_windows_11(build)
                                            ? std::nullopt
                                            : key.dword(L"CurrentMajorVersionNumber");
  windows_facts::VersionFacts v =
      windows_facts::version_facts(build, major, key.text(L"ProductName"));
  f.os_version = std::move(v.os_version);
  f.os_long = std::move(v.os_long);
  f.kernel_version = std::move(v.kernel_version);
  return f;
}

// Whole seconds, rounded down: 1999 ms gives 1. The 64-bit counter does not wrap after 49.7 days
// as the 32-bit one does.
uint64_t uptime_secs() { return ::GetTickCount64() / 1000; }

}  // namespace brenk::platform
