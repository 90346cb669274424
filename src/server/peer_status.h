#pragma once
// The connected-peers table and the PeerStatus report built from it. Only the
// peer-to-peer overlay fills the table, and this daemon does not run it, so the
// table stays empty here; the report rules are still fixed so that any build
// that fills it answers in the same shape.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wire/messages.h"

namespace brenk::server {

using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;

// One way of reaching a peer, as the overlay lists it.
struct NetworkPath {
  enum class Kind { Relay, Direct };
  Kind kind = Kind::Relay;
  std::string relay_url;                     // Relay
  std::variant<Ipv4, Ipv6> address{Ipv4{}};  // Direct
  uint16_t port = 0;                         // Direct
  bool selected = false;                     // carries the traffic (at most one path)
  std::chrono::nanoseconds rtt{0};           // round-trip time, kept for the selected path
};

// A live connection to one peer; the overlay answers with its current paths.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual std::vector<NetworkPath> paths() const = 0;
};

using EndpointKey = std::array<uint8_t, 32>;

// The connected-peers table, guarded by its own mutex.
class PeerTable {
 public:
  using Entry = std::pair<EndpointKey, std::shared_ptr<const PeerConnection>>;

  void put(const EndpointKey& id, std::shared_ptr<const PeerConnection> conn);
  void erase(const EndpointKey& id);
  // A reference to every entry; the lock is held only while copying them out.
  std::vector<Entry> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<EndpointKey, std::shared_ptr<const PeerConnection>> peers_;  // guarded by mu_
};

// The EndpointId text: 64 lower-case hexadecimal digits.
std::string endpoint_id_text(const EndpointKey& id);

// One peer object from the peer's id text and its paths in overlay order.
wire::PeerInfo peer_info(const std::string& id, const std::vector<NetworkPath>& paths);

// The peer objects of a table snapshot, sorted by id text byte by byte (stable).
std::vector<wire::PeerInfo> peer_report(const std::vector<PeerTable::Entry>& entries);

}  // namespace brenk::server
