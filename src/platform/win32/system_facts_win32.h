#pragma once
// The Windows sources of the system facts that involve more than one call, as
// pure functions so that every rule is tested with made-up registry values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenk::platform::windows_facts {

// The architecture name of the system object for the processor architecture
// that GetSystemInfo reports; unknown values give "x86_64", the architecture
// the daemon is built for.
std::string arch_name(uint16_t processor_architecture);

// A build number of 22000 or more (the whole text an unsigned 32-bit decimal
// number) is Windows 11.
bool is_windows_11(const std::optional<std::string>& current_build_number);

struct VersionFacts {
  std::string os_version;                     // "{major} ({build})"
  std::optional<std::string> os_long;         // product name
  std::optional<std::string> kernel_version;  // build number as stored
};

// The version texts from the registry values of the current version key, each
// absent when it cannot be read. Windows 11's product name still says
// "Windows 10 " in the registry; its major version is 11 whatever the major
// version number says (callers need not read it).
VersionFacts version_facts(const std::optional<std::string>& current_build_number,
                           const std::optional<uint32_t>& current_major_version_number,
                           const std::optional<std::string>& product_name);

// UTF-16 text (as read from the registry) in UTF-8; an unpaired surrogate
// becomes U+FFFD and trailing NUL characters are dropped.
std::string registry_text(std::u16string_view text);

// Leading and trailing white space and NULs removed; absent when nothing is
// left.
std::optional<std::string> trimmed(std::string_view text);

}  // namespace brenk::platform::windows_facts
