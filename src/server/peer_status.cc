/*
 * Keeps the table of connected peers and turns a snapshot of it into the objects sent to clients.
 * The snapshot is taken under the lock; the slower work of querying paths, formatting and sorting
 * runs on the copy.
 */
#include "server/peer_status.h"

#include <algorithm>

#include "platform/net.h"

namespace brenk::server {

// Replaces the connection if the id is already present.
void PeerTable::put(const EndpointKey& id, std::shared_ptr<const PeerConnection> conn) {
  std::lock_guard lock(mu_);
  peers_[id] = std::move(conn);
}

void PeerTable::erase(const EndpointKey& id) {
  std::lock_guard lock(mu_);
  peers_.erase(id);
}

// The copied shared_ptrs keep each connection alive even if its entry is erased while the snapshot
// is in use.
std::vector<PeerTable::Entry> PeerTable::snapshot() const {
  std::lock_guard lock(mu_);
  return {peers_.begin(), peers_.end()};
}

std::string endpoint_id_text(const EndpointKey& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(id.size() * 2);
  // High half first, so the byte 0x0a becomes "0a" and 32 bytes give 64 digits.
  for (uint8_t b : id) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

namespace {

std::string ip_text(const std::variant<Ipv4, Ipv6>& address) {
  if (const Ipv4* v4 = std::get_if<Ipv4>(&address)) return platform::format_address(*v4);
  return platform::format_address(std::get<Ipv6>(address));
}

}  // namespace

wire::PeerInfo peer_info(const std::string& id, const std::vector<NetworkPath>& paths) {
  wire::PeerInfo p;
  p.id = id;
  // Eight characters, three dots and eight characters make 19, so 20 is the first length that the
  // short form actually shortens.
  p.idShort = id.size() >= 20 ? id.substr(0, 8) + "..." + id.substr(id.size() - 8) : id;

  const NetworkPath* relay = nullptr;
  const NetworkPath* direct = nullptr;
  const NetworkPath* selected = nullptr;
  for (const NetworkPath& path : paths) {
    // The first path of each kind, unless a later one of that kind carries
    // the traffic.
    const NetworkPath*& slot = path.kind == NetworkPath::Kind::Relay ? relay : direct;
    if (slot == nullptr || path.selected) slot = &path;
    // Should several paths be marked selected, the first one sets the round-trip time and
    // connection type, while the slots above take the last one of their kind.
    if (path.selected && selected == nullptr) selected = &path;
  }

  if (relay != nullptr) p.relayUrl = relay->relay_url;
  if (direct != nullptr) {
    p.ip = ip_text(direct->address);
    p.port = direct->port;
  }
  if (selected != nullptr) {
    // Whole milliseconds, truncated (a negative time means a broken clock: 0).
    p.rttMs = static_cast<uint64_t>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(selected->rtt).count()));
  }

  // The two kinds are not treated alike: a selected direct path reports "direct" even when a relay
  // exists, but a selected relay reports "mixed" as soon as a direct path is known.
  if (selected != nullptr) {
    if (selected->kind == NetworkPath::Kind::Direct) {
      p.connType = "direct";
    } else {
      p.connType = direct != nullptr ? "mixed" : "relay";
    }
  } else if (direct != nullptr) {
    p.connType = relay != nullptr ? "mixed" : "direct";
  } else {
    p.connType = relay != nullptr ? "relay" : "none";
  }
  return p;
}

std::vector<wire::PeerInfo> peer_report(const std::vector<PeerTable::Entry>& entries) {
  std::vector<wire::PeerInfo> out;
  out.reserve(entries.size());
  // A null connection is reported as a peer without paths, which gives it the type "none".
  for (const auto& [key, conn] : entries) {
    out.push_back(
        peer_info(endpoint_id_text(key), conn ? conn->paths() : std::vector<NetworkPath>{}));
  }
  // std::string compares bytes as unsigned char, a prefix first.
  std::stable_sort(out.begin(), out.end(),
                   [](const wire::PeerInfo& a, const wire::PeerInfo& b) { return a.id < b.id; });
  return out;
}

}  // namespace brenk::server
