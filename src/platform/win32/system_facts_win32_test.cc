/*
 * Checks the pure rules with made-up registry values and processor codes, then the real machine.
 * The first three tests call the functions of windows_facts directly; the last one gathers the
 * facts and compares them with fresh system calls or with loose bounds, since many of the values
 * differ between machines.
 */
#include "platform/win32/system_facts_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/system_facts.h"

namespace brenk::platform {
namespace {

using windows_facts::version_facts;

TEST(WindowsFacts, VersionTextsFromTheRegistryValues) {
  struct Case {
    const char* name;
    std::optional<std::string> build;
    std::optional<uint32_t> major;
    std::optional<std::string> product;
    std::string os_version;
    std::optional<std::string> os_long;
  };
  const std::vector<Case> cases = {
      // Windows 11 still calls itself Windows 10 in ProductName; its major
      // version is 11 whatever the major number says.
      {"windows 11", "22631", 10, "Windows 10 Pro", "11 (22631)", "Windows 11 Pro"},
      {"windows 11 without major", "22000", std::nullopt, "Windows 10 Home", "11 (22000)",
       "Windows 11 Home"},
      {"every occurrence", "22631", 10, "Windows 10 Pro Windows 10 N", "11 (22631)",
       "Windows 11 Pro Windows 11 N"},
      {"windows 10", "19045", 10, "Windows 10 Pro", "10 (19045)", "Windows 10 Pro"},
      {"no build number", std::nullopt, 10, "Windows 10 Pro", "10 ()", "Windows 10 Pro"},
      {"no major number", "19045", std::nullopt, std::nullopt, "0 (19045)", std::nullopt},
      {"build not a number", "22631a", 10, "Windows 10 Pro", "10 (22631a)", "Windows 10 Pro"},
      {"build beyond 32 bits", "4294967296", 10, "Windows 10 Pro", "10 (4294967296)",
       "Windows 10 Pro"},
      {"windows 10 is not a suffix", "22631", 10, "Windows 10", "11 (22631)", "Windows 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = version_facts(c.build, c.major, c.product);
    EXPECT_EQ(v.os_version, c.os_version);
    EXPECT_EQ(v.os_long, c.os_long);
    // The build number must come back exactly as given, also when it is absent or not a number,
    // such as "22631a".
    EXPECT_EQ(v.kernel_version, c.build);
  }
}

// Codes 4 and 0xFFFF have no case of their own in arch_name and test its default.
TEST(WindowsFacts, ArchitectureNames) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0, "x86"},   {1, "mips"}, {2, "alpha"},  {3, "powerpc"}, {5, "arm"},
      {13, "arm"},  {6, "ia64"}, {7, "alpha64"}, {9, "x86_64"},  {10, "ia32"},
      {14, "ia32"}, {12, "arm64"}, {4, "x86_64"}, {0xFFFF, "x86_64"},
  };
  for (const auto& [code, name] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(windows_facts::arch_name(code), name);
  }
}

TEST(WindowsFacts, RegistryTextAndTrimming) {
  EXPECT_EQ(windows_facts::registry_text(u"Windows 10 Pro\0\0"), "Windows 10 Pro");
  // U+00E9 takes two bytes in UTF-8; U+1F600 is a surrogate pair in UTF-16 and must be joined into
  // one four-byte character.
  EXPECT_EQ(windows_facts::registry_text(u"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // A high surrogate before a plain letter and a low one at the end: each is unpaired and becomes
  // its own U+FFFD. The closing 0 ends the text, as the view is made from a pointer.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  // The literal is split because b is a hex digit and would be read as part of the escape before
  // it.
  EXPECT_EQ(windows_facts::registry_text(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(windows_facts::trimmed("  Intel(R) Core(TM)  \0\0"), "Intel(R) Core(TM)");
  EXPECT_EQ(windows_facts::trimmed(std::string(48, ' ')), std::nullopt);
}

TEST(WindowsFacts, ThisMachine) {
  const SystemFacts f = gather_system_facts();
  EXPECT_EQ(f.platform, "windows");
  EXPECT_EQ(f.os_name, "Windows");
  EXPECT_EQ(f.arch, "x86_64");
  SYSTEM_INFO si{};
  ::GetSystemInfo(&si);
  EXPECT_EQ(f.logical_cores, si.dwNumberOfProcessors);
  EXPECT_GT(f.logical_cores, 0u);
  EXPECT_GT(f.total_memory_bytes, 64ull << 20);
  // Every test machine has a build number and a product name in the
  // registry (Wine keeps them too).
  ASSERT_TRUE(f.kernel_version);
  EXPECT_FALSE(f.kernel_version->empty());
  EXPECT_TRUE(f.os_version.ends_with(" (" + *f.kernel_version + ")")) << f.os_version;
  EXPECT_TRUE(f.os_long);
  ASSERT_TRUE(f.cpu_vendor);  // x86 processors always name their vendor
  EXPECT_NE(f.cpu_vendor->front(), ' ');
  EXPECT_NE(f.cpu_vendor->back(), ' ');
  if (f.physical_cores) {
    EXPECT_GE(*f.physical_cores, 1u);
    EXPECT_LE(*f.physical_cores, f.logical_cores);
  }
  // uptime_secs must lie between two readings of the same counter, so a second that ticks over
  // during the test does no harm.
  const uint64_t before = ::GetTickCount64() / 1000;
  const uint64_t up = uptime_secs();
  EXPECT_GE(up, before);
  EXPECT_LE(up, ::GetTickCount64() / 1000);
}

}  // namespace
}  // namespace brenk::platform
