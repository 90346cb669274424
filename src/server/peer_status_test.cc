/*
 * Pins the rules by which network paths become a peer object: connection type, the path shown for
 * each kind, round-trip time and short id. It then covers the order of a whole report and the
 * table's put, snapshot and erase. Paths are built by the two helpers below, so no real network
 * connection is involved.
 */
#include "server/peer_status.h"

#include <gtest/gtest.h>

namespace brenk::server {
namespace {

using namespace std::chrono_literals;
using Kind = NetworkPath::Kind;

NetworkPath relay(std::string url, bool selected = false,
                  std::chrono::nanoseconds rtt = std::chrono::nanoseconds(0)) {
  NetworkPath p;
  p.kind = Kind::Relay;
  p.relay_url = std::move(url);
  p.selected = selected;
  p.rtt = rtt;
  return p;
}

NetworkPath direct(std::variant<Ipv4, Ipv6> addr, uint16_t port, bool selected = false,
                   std::chrono::nanoseconds rtt = std::chrono::nanoseconds(0)) {
  NetworkPath p;
  p.kind = Kind::Direct;
  p.address = addr;
  p.port = port;
  p.selected = selected;
  p.rtt = rtt;
  return p;
}

const Ipv4 kV4{192, 168, 1, 20};
const Ipv6 kV6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(PeerInfo, ConnectionTypes) {
  struct Case {
    const char* name;
    std::vector<NetworkPath> paths;
    const char* want;
  };
  // Between them the rows reach each outcome of the type decision. The first two hold the same
  // kinds of path and differ only in which one is selected, which alone changes "direct" to
  // "mixed".
  const Case cases[] = {
      {"selected direct", {relay("https://r"), direct(kV4, 1, true)}, "direct"},
      {"selected relay with a direct path", {relay("https://r", true), direct(kV4, 1)}, "mixed"},
      {"selected relay alone", {relay("https://r", true)}, "relay"},
      {"none selected, both kinds", {direct(kV4, 1), relay("https://r")}, "mixed"},
      {"none selected, direct only", {direct(kV4, 1)}, "direct"},
      {"none selected, relay only", {relay("https://r")}, "relay"},
      {"no paths", {}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peer_info("p", c.paths).connType, c.want);
  }
}

TEST(PeerInfo, ChosenPathsAndRoundTrip) {
  // The first path of each kind, unless a later one of that kind is selected.
  const wire::PeerInfo a = peer_info(
      "p", {relay("https://one"), direct(kV4, 7000), relay("https://two"), direct(kV6, 8000)});
  EXPECT_EQ(a.relayUrl, "https://one");
  EXPECT_EQ(a.ip, "192.168.1.20");
  EXPECT_EQ(a.port, 7000);
  // No path is selected, so the time is absent rather than 0.
  EXPECT_EQ(a.rttMs, std::nullopt);

  // The second relay displaces the first because it is selected. Neither direct path is, so the
  // first of those stays, and 1999999999 ns is cut to 1999 ms.
  const wire::PeerInfo b =
      peer_info("p", {relay("https://one"), relay("https://two", true, 1999999999ns),
                      direct(kV4, 7000), direct(kV6, 8000)});
  EXPECT_EQ(b.relayUrl, "https://two");
  EXPECT_EQ(b.ip, "192.168.1.20");
  EXPECT_EQ(b.rttMs, 1999u);  // truncated, not rounded
  EXPECT_EQ(b.connType, "mixed");

  // A selected path under one millisecond still reports a time: 999999 ns gives 0, which differs
  // from having none. The selected IPv6 path also replaces the earlier IPv4 one, address and port
  // together.
  const wire::PeerInfo c = peer_info("p", {direct(kV4, 7000), direct(kV6, 8000, true, 999999ns)});
  EXPECT_EQ(c.ip, "2001:db8::1");
  EXPECT_EQ(c.port, 8000);
  EXPECT_EQ(c.rttMs, 0u);
  EXPECT_EQ(c.relayUrl, std::nullopt);

  const wire::PeerInfo none = peer_info("p", {});
  EXPECT_EQ(none.ip, std::nullopt);
  EXPECT_EQ(none.port, std::nullopt);
  EXPECT_EQ(none.relayUrl, std::nullopt);
}

TEST(PeerInfo, ShortIdFromTwentyCharacters) {
  // Nineteen characters come back whole; with one more, the middle is replaced by dots.
  EXPECT_EQ(peer_info("0123456789abcdefghi", {}).idShort, "0123456789abcdefghi");
  EXPECT_EQ(peer_info("0123456789abcdefghij", {}).idShort, "01234567...cdefghij");
  const std::string hex64(64, 'a');
  EXPECT_EQ(peer_info(hex64 + "", {}).idShort.size(), 19u);
}

// Stands in for a live connection by returning the same list on every call.
class FixedPaths : public PeerConnection {
 public:
  explicit FixedPaths(std::vector<NetworkPath> p) : paths_(std::move(p)) {}
  std::vector<NetworkPath> paths() const override { return paths_; }

 private:
  std::vector<NetworkPath> paths_;
};

TEST(PeerReport, SortedByIdTextAndStable) {
  EndpointKey low{}, high{};
  low[0] = 0x0a;
  high[0] = 0xf0;
  auto conn = [](const char* url) {
    return std::make_shared<const FixedPaths>(std::vector<NetworkPath>{relay(url)});
  };
  // The same key appears twice, which the table's map could not hold, so the list is built by
  // hand. The high key comes first to make the sort do some work, and the two low entries must
  // keep their order, "first" before "second".
  const std::vector<PeerTable::Entry> entries = {
      {high, conn("https://h")}, {low, conn("https://first")}, {low, conn("https://second")}};
  const auto report = peer_report(entries);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].id, "0a" + std::string(62, '0'));
  EXPECT_EQ(report[0].relayUrl, "https://first");
  EXPECT_EQ(report[1].relayUrl, "https://second");
  EXPECT_EQ(report[2].id, "f0" + std::string(62, '0'));
  EXPECT_EQ(report[2].idShort, "f0000000...00000000");
}

TEST(PeerTable, SnapshotHoldsEveryEntry) {
  PeerTable table;
  EXPECT_TRUE(table.snapshot().empty());
  EndpointKey k{};
  table.put(k, std::make_shared<const FixedPaths>(std::vector<NetworkPath>{}));
  EXPECT_EQ(table.snapshot().size(), 1u);
  table.erase(k);
  // Erasing the only entry must leave a snapshot that yields an empty report.
  EXPECT_TRUE(peer_report(table.snapshot()).empty());
}

}  // namespace
}  // namespace brenk::server
