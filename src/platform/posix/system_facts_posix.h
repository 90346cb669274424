#pragma once
// The Linux sources of the system facts, as pure functions over file contents
// so that each format is tested with fixtures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenk::platform::linux_facts {

// `uname -m` onto the architecture names of the system object: x86_64 ->
// "x86_64", aarch64/arm64 -> "arm64", i386..i686 -> "x86", armv7l and other
// arm -> "arm", ppc/ppc64 -> "powerpc", mips -> "mips", anything else as given.
std::string arch_name(std::string_view machine);

struct OsRelease {
  std::optional<std::string> version_id;
  std::optional<std::string> pretty_name;
};

// /etc/os-release (shell-style KEY=value lines; values may be quoted and
// escaped; comments and blank lines skipped).
OsRelease parse_os_release(std::string_view text);

// "{version_id or empty} ({kernel release})".
std::string os_version_text(const std::optional<std::string>& version_id,
                            std::string_view kernel_release);

struct CpuInfo {
  std::optional<std::string> vendor;      // "vendor_id"
  std::optional<std::string> brand;       // "model name"
  std::optional<uint64_t> frequency_mhz;  // "cpu MHz", truncated; absent when 0
};

// The first processor's block of /proc/cpuinfo.
CpuInfo parse_cpuinfo(std::string_view text);

// scaling_cur_freq holds kHz; MHz truncated; absent when 0 or unreadable.
std::optional<uint64_t> parse_scaling_cur_freq(std::string_view text);

// Distinct (physical_package_id, core_id) pairs under {cpu_dir}/cpu*/topology;
// absent when no processor reports them.
std::optional<uint32_t> count_physical_cores(const std::filesystem::path& cpu_dir);

// Leading and trailing white space (and NULs, which CPUID pads with) removed;
// absent when nothing is left. Bytes that are not UTF-8 become "?" so that the
// text can always be sent.
std::optional<std::string> clean_text(std::string_view text);

}  // namespace brenk::platform::linux_facts
