// Which addresses the probe may connect to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/os/os.h"

namespace verifier {

struct IpAddress {
  int family = AF_INET;  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; AF_INET uses the first 4

  std::string Text() const;
  // Fills addr for a connect to port; returns its length.
  socklen_t ToSockaddr(int port, sockaddr_storage& addr) const;
};

// Parses dotted IPv4 or IPv6 text (no brackets, no "IPv6:" tag).
bool ParseIpAddress(std::string_view text, IpAddress& out);

// Why the probe will not connect to address, as a short phrase ("a loopback
// address", "a private address", ...), or "" when it may. DNS answers are
// not trusted: a domain can point its mail host at an internal machine.
// Every block of the IANA special-purpose registries is refused; NAT64 and
// 6to4 addresses are judged by the IPv4 address they carry, IPv4-mapped
// ones likewise. allow_loopback lets 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104
// through, for tests on loopback; never loopback reached through NAT64 or
// 6to4, which is not this machine's.
std::string RefusedAddressReason(const IpAddress& address, bool allow_loopback);

}  // namespace verifier
