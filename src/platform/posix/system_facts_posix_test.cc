/*
 * Checks the parsers against literal text, the core count against a directory tree built for the
 * test, and the complete gathering against the machine that runs it. The fixture tests pin exact
 * values, including which inputs must come back absent. The last test can only check fixed names,
 * bounds and agreement between fields, because its values differ from host to host.
 */
#include "platform/posix/system_facts_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system_facts.h"
#include "support/temp_dir.h"

namespace brenk::platform::linux_facts {
namespace {

namespace fs = std::filesystem;

TEST(LinuxFacts, ArchNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x86_64"}, {"aarch64", "arm64"},   {"i386", "x86"},    {"i686", "x86"},
      {"armv7l", "arm"},    {"armv6l", "arm"},      {"ppc", "powerpc"}, {"ppc64", "powerpc"},
      {"mips", "mips"},     {"riscv64", "riscv64"}, {"s390x", "s390x"},
  };
  // The trace adds the input name to a failure message, since all cases share one assertion.
  for (const auto& [machine, want] : cases) {
    SCOPED_TRACE(machine);
    EXPECT_EQ(arch_name(machine), want);
  }
}

// Covers the three value forms (double quoted, single quoted, bare), a commented-out key that must
// not replace the real one, and a file that has neither key.
TEST(LinuxFacts, OsRelease) {
  const OsRelease debian = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "# VERSION_ID=99\n"
      "\n"
      "ID=debian\n");
  EXPECT_EQ(debian.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(debian.version_id, "12");
  EXPECT_EQ(os_version_text(debian.version_id, "6.1.0-18-amd64"), "12 (6.1.0-18-amd64)");

  // The inner double quotes survive because single quotes are taken literally. X is a key the
  // parser ignores, so its escaped value must not disturb the others.
  const OsRelease odd =
      parse_os_release("PRETTY_NAME='Single \"quoted\"'\nVERSION_ID=24.04\nX=\"a\\\"b\"\n");
  EXPECT_EQ(odd.pretty_name, "Single \"quoted\"");
  EXPECT_EQ(odd.version_id, "24.04");
  EXPECT_EQ(parse_os_release("PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$x\"\n").pretty_name,
            "say \"hi\" \\ $x");

  const OsRelease none = parse_os_release("NAME=Arch\nBUILD_ID=rolling\n");
  EXPECT_EQ(none.version_id, std::nullopt);
  EXPECT_EQ(none.pretty_name, std::nullopt);
  // The leading space is expected: the separator is written even when there is no version id.
  EXPECT_EQ(os_version_text(none.version_id, "6.8.1-arch1"), " (6.8.1-arch1)");
}

TEST(LinuxFacts, CpuInfoTakesTheFirstProcessor) {
  // The second block differs in vendor and clock, so reading past the blank line or letting later
  // values win would show up. The padding around the model name checks trimming.
  const CpuInfo x86 = parse_cpuinfo(
      "processor\t: 0\n"
      "vendor_id\t: GenuineIntel\n"
      "model name\t:   Intel(R) Xeon(R) CPU @ 2.20GHz   \n"
      "cpu MHz\t\t: 2199.998\n"
      "\n"
      "processor\t: 1\n"
      "vendor_id\t: OtherVendor\n"
      "cpu MHz\t\t: 3000.000\n");
  EXPECT_EQ(x86.vendor, "GenuineIntel");
  EXPECT_EQ(x86.brand, "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(x86.frequency_mhz, 2199u);

  // ARM kernels give neither vendor_id nor model name nor a clock.
  const CpuInfo arm = parse_cpuinfo(
      "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\nprocessor\t: 1\n");
  EXPECT_EQ(arm.vendor, std::nullopt);
  EXPECT_EQ(arm.brand, std::nullopt);
  EXPECT_EQ(arm.frequency_mhz, std::nullopt);

  // A key that is present with a blank or zero value must look the same as a missing key.
  const CpuInfo blank = parse_cpuinfo("model name\t:    \ncpu MHz\t: 0.000\n");
  EXPECT_EQ(blank.brand, std::nullopt);
  EXPECT_EQ(blank.frequency_mhz, std::nullopt);
}

TEST(LinuxFacts, ScalingFrequencyIsKilohertz) {
  EXPECT_EQ(parse_scaling_cur_freq("2800000\n"), 2800u);
  // Division truncates: 2899999 / 1000 is 2899, not 2900.
  EXPECT_EQ(parse_scaling_cur_freq("2899999"), 2899u);
  EXPECT_EQ(parse_scaling_cur_freq("0\n"), std::nullopt);
  EXPECT_EQ(parse_scaling_cur_freq("999"), std::nullopt);  // below 1 MHz
  EXPECT_EQ(parse_scaling_cur_freq(""), std::nullopt);
  EXPECT_EQ(parse_scaling_cur_freq("<unsupported>"), std::nullopt);
}

TEST(LinuxFacts, CleanText) {
  EXPECT_EQ(clean_text("  AuthenticAMD \0\0"), "AuthenticAMD");
  // The explicit length keeps the NUL and what follows it in the view; a plain literal would end
  // at the NUL.
  EXPECT_EQ(clean_text(std::string_view("  \0 \t", 5)), std::nullopt);
  EXPECT_EQ(clean_text("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(clean_text("bad \xff byte"), "bad ? byte");
}

// Hyper-threads share a core; a second package repeats core ids.
TEST(LinuxFacts, PhysicalCoresAreDistinctPackageCorePairs) {
  testing::TempDir tmp;
  // Writes the two id files of one processor with a trailing newline, which the counting code has
  // to trim.
  auto cpu = [&](int n, const char* package, const char* core) {
    const fs::path topo = tmp.path() / ("cpu" + std::to_string(n)) / "topology";
    fs::create_directories(topo);
    std::ofstream(topo / "physical_package_id") << package << "\n";
    std::ofstream(topo / "core_id") << core << "\n";
  };
  // An empty directory gives an absent count, not 0.
  EXPECT_EQ(count_physical_cores(tmp.path()), std::nullopt);
  cpu(0, "0", "0");
  cpu(1, "0", "1");
  cpu(2, "0", "0");  // sibling of cpu0
  cpu(3, "1", "0");  // same core id, other package
  fs::create_directories(tmp.path() / "cpufreq");
  fs::create_directories(tmp.path() / "cpu9");  // offline: no topology
  fs::create_directories(tmp.path() / "cpuidle" / "topology");
  // The pairs are (0,0), (0,1), (0,0) again and (1,0), which leaves three distinct ones.
  EXPECT_EQ(count_physical_cores(tmp.path()), 3u);
}

TEST(LinuxFacts, GatheredFactsAreSane) {
  const SystemFacts f = gather_system_facts();
  EXPECT_EQ(f.platform, "linux");
  EXPECT_EQ(f.os_name, "Linux");
  EXPECT_FALSE(f.arch.empty());
  // A fatal assertion, because the next line dereferences the value.
  ASSERT_TRUE(f.kernel_version.has_value());
  EXPECT_TRUE(f.os_version.ends_with(" (" + *f.kernel_version + ")")) << f.os_version;
  EXPECT_GE(f.logical_cores, 1u);
  EXPECT_GT(f.total_memory_bytes, 0u);
  // The core count may be absent on a machine that exposes no topology, so it is compared only
  // when present.
  if (f.physical_cores) {
    EXPECT_LE(*f.physical_cores, f.logical_cores);
  }
  EXPECT_GT(uptime_secs(), 0u);
}

}  // namespace
}  // namespace brenk::platform::linux_facts
