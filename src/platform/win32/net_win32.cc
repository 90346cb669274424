/*
 * Recognises loopback addresses in text and formats raw address bytes, starting Winsock before
 * each conversion.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/net.h"

namespace brenk::platform {
namespace {

// Winsock is started once per process, before the first address is parsed,
// and stays up until the process ends.
void ensure_winsock() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

bool is_loopback_address(std::string_view host) {
  ensure_winsock();
  // IPv6 is recognised only in brackets: "[::1]" is loopback, while a bare "::1" fails the IPv4
  // parse below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    return ::inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  const std::string text(host);
  in_addr a4{};
  // In host order the top byte is the first octet, so all of 127.x.x.x counts.
  return ::inet_pton(AF_INET, text.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

std::string format_address(const Ipv4Bytes& address) {
  ensure_winsock();
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, address.data(), buf, sizeof buf);
  return buf;
}

std::string format_address(const Ipv6Bytes& address) {
  ensure_winsock();
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, address.data(), buf, sizeof buf);
  return buf;
}

}  // namespace brenk::platform
