/*
 * Pins the exact spellings that count as loopback and the exact text addresses are printed as,
 * working from literal inputs only.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

namespace brenk::platform {
namespace {

TEST(Net, LoopbackAddresses) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"127.1", false},  // only the dotted quad counts
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::2]", false},
      {"[::ffff:127.0.0.1]", false},
      {"::1", false},  // an IPv6 host in a URL is bracketed
      {"[127.0.0.1]", false},
      {"localhost", false},  // names are for the caller to judge
      {"", false},
      {"[]", false},
      {"[::1", false},
  };
  for (const Case& c : cases) {
    // Names the host in a failure message, since every row shares the one expectation below.
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_loopback_address(c.host), c.loopback);
  }
}

TEST(Net, FormatsAddresses) {
  EXPECT_EQ(format_address(Ipv4Bytes{192, 0, 2, 1}), "192.0.2.1");
  EXPECT_EQ(format_address(Ipv4Bytes{0, 0, 0, 0}), "0.0.0.0");
  // Zeroed first, so bytes 4 to 14 stay zero and print as the "::" gap.
  Ipv6Bytes v6{};
  v6[0] = 0x20;
  v6[1] = 0x01;
  v6[2] = 0x0d;
  v6[3] = 0xb8;
  v6[15] = 1;
  EXPECT_EQ(format_address(v6), "2001:db8::1");
  Ipv6Bytes mapped{};
  // Ten zero bytes followed by ff ff mark an IPv4-mapped address, whose last four bytes print as a
  // dotted quad.
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 192;
  mapped[13] = 0;
  mapped[14] = 2;
  mapped[15] = 1;
  EXPECT_EQ(format_address(mapped), "::ffff:192.0.2.1");
  EXPECT_EQ(format_address(Ipv6Bytes{}), "::");
}

}  // namespace
}  // namespace brenk::platform
