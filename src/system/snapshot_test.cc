/*
 * Checks the machine description, once built from made-up facts and once taken from the running
 * system. Both tests compare the encoded HelloOk body, which covers all the fields in one
 * comparison, their names and order included.
 */
#include "system/snapshot.h"

#include <gtest/gtest.h>

namespace brenk::system {
namespace {

// The text values all differ, so two fields swapped in the mapping would show.
TEST(SystemSnapshot, MapsEveryFact) {
  platform::SystemFacts f;
  f.platform = "linux";
  f.arch = "arm64";
  f.os_name = "Linux";
  f.os_version = "12 (6.1.0)";
  f.os_long = "Debian GNU/Linux 12 (bookworm)";
  f.kernel_version = "6.1.0";
  f.cpu_brand = "Brand";
  f.cpu_vendor = "Vendor";
  f.cpu_frequency_mhz = 2400;
  f.physical_cores = 4;
  f.logical_cores = 8;
  f.total_memory_bytes = 1u << 30;
  const wire::SystemInfo s = to_system_info(f, 77);
  auto frame = wire::encode_json(wire::Tag::HelloOk, s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(
      std::string(frame->body.begin(), frame->body.end()),
      R"j({"platform":"linux","arch":"arm64","osName":"Linux","osVersion":"12 (6.1.0)",)j"
      R"j("osLong":"Debian GNU/Linux 12 (bookworm)","kernelVersion":"6.1.0",)j"
      R"j("cpuBrand":"Brand","cpuVendor":"Vendor","cpuFrequencyMhz":2400,)j"
      R"j("physicalCores":4,"logicalCores":8,"totalMemoryBytes":1073741824,"uptimeSecs":77})j");

  // Facts left unset must arrive as nullopt, not as zero or empty text.
  platform::SystemFacts unknown;
  unknown.platform = "linux";
  const wire::SystemInfo u = to_system_info(unknown, 0);
  EXPECT_EQ(u.osLong, std::nullopt);
  EXPECT_EQ(u.cpuFrequencyMhz, std::nullopt);
  EXPECT_EQ(u.physicalCores, std::nullopt);
}

TEST(SystemSnapshot, OnlyTheUptimeMoves) {
  wire::SystemInfo a = system_snapshot();
  wire::SystemInfo b = system_snapshot();
  // Equality is allowed because both calls can fall within the same second.
  EXPECT_GE(b.uptimeSecs, a.uptimeSecs);
  EXPECT_GT(a.uptimeSecs, 0u);
  // With the uptime levelled, any remaining difference between the bodies would be a machine fact
  // that changed between calls.
  a.uptimeSecs = b.uptimeSecs = 0;
  auto ea = wire::encode_json(wire::Tag::HelloOk, a);
  auto eb = wire::encode_json(wire::Tag::HelloOk, b);
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(ea->body, eb->body);
#ifdef _WIN32
  EXPECT_EQ(a.platform, "windows");
  EXPECT_EQ(a.osName, "Windows");
#else
  EXPECT_EQ(a.platform, "linux");
  EXPECT_EQ(a.osName, "Linux");
#endif
}

}  // namespace
}  // namespace brenk::system
