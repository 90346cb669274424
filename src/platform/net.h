#pragma once
// Small facts about network addresses, without the system's socket types.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenk::platform {

using Ipv4Bytes = std::array<uint8_t, 4>;
using Ipv6Bytes = std::array<uint8_t, 16>;

// True when `host` is a numeric loopback address: an IPv4 address in
// 127.0.0.0/8, or an IPv6 address in brackets equal to [::1] (as URLs write
// it). Names ("localhost") and anything that does not parse are false.
bool is_loopback_address(std::string_view host);

// The usual text of an address in network byte order: "192.0.2.1",
// "2001:db8::1".
std::string format_address(const Ipv4Bytes& address);
std::string format_address(const Ipv6Bytes& address);

}  // namespace brenk::platform
