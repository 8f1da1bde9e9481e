#include "component/probe/address_policy.h"

#include <arpa/inet.h>

#include <cstring>

namespace verifier {
namespace {

// True when the first `bits` bits of a equal those of prefix.
bool InPrefix(const std::uint8_t* a, std::initializer_list<std::uint8_t> prefix, int bits) {
  const std::uint8_t* p = prefix.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (p[i] & mask)) return false;
  }
  return true;
}

// The IPv4 special-purpose blocks that are not reachable public hosts.
std::string V4Reason(const std::uint8_t* a, bool allow_loopback) {
  if (a[0] == 127) return allow_loopback ? "" : "a loopback address";
  if (a[0] == 0) return "an unspecified address";
  if (a[0] == 10 || InPrefix(a, {172, 16}, 12) || InPrefix(a, {192, 168}, 16) ||
      InPrefix(a, {100, 64}, 10))
    return "a private address";
  if (InPrefix(a, {169, 254}, 16)) return "a link-local address";
  if (a[0] >= 224 && a[0] <= 239) return "a multicast address";
  if (a[0] >= 240 ||                                              // reserved, broadcast
      InPrefix(a, {192, 0, 0}, 24) ||                             // protocol assignments
      InPrefix(a, {192, 0, 2}, 24) || InPrefix(a, {198, 51, 100}, 24) ||
      InPrefix(a, {203, 0, 113}, 24) ||                           // documentation
      InPrefix(a, {192, 88, 99}, 24) ||                           // 6to4 relay anycast
      InPrefix(a, {198, 18}, 15))                                 // benchmarking
    return "a reserved address";
  return "";
}

std::string V6Reason(const std::uint8_t* a, bool allow_loopback) {
  static const std::uint8_t kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0) {
    if (a[15] == 0) return "an unspecified address";
    if (a[15] == 1) return allow_loopback ? "" : "a loopback address";
  }
  // Forms that carry an IPv4 address are judged by that address:
  // IPv4-mapped ::ffff:0:0/96 and the NAT64 prefix 64:ff9b::/96.
  if (InPrefix(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96) ||
      InPrefix(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96))
    return V4Reason(a + 12, allow_loopback);
  if (InPrefix(a, {0x20, 0x02}, 16)) return V4Reason(a + 2, allow_loopback);  // 6to4
  if (InPrefix(a, {0xfc}, 7)) return "a private address";                   // unique local
  if (InPrefix(a, {0xfe, 0x80}, 10)) return "a link-local address";
  if (InPrefix(a, {0xfe, 0xc0}, 10)) return "a private address";            // old site-local
  if (a[0] == 0xff) return "a multicast address";
  if (InPrefix(a, {0x20, 0x01, 0x0d, 0xb8}, 32) ||  // documentation
      InPrefix(a, {0x20, 0x01, 0x00, 0x02, 0, 0}, 48) ||  // benchmarking
      InPrefix(a, {0x20, 0x01, 0x00, 0x10}, 28) ||        // ORCHID
      InPrefix(a, {0x20, 0x01, 0x00, 0x20}, 28))          // ORCHIDv2
    return "a reserved address";
  // Everything outside 2000::/3 (global unicast) is unassigned or special.
  if (!InPrefix(a, {0x20}, 3)) return "a reserved address";
  return "";
}

}  // namespace

std::string IpAddress::Text() const {
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, bytes.data(), text, sizeof text)) return "?";
  return text;
}

socklen_t IpAddress::ToSockaddr(int port, sockaddr_storage& addr) const {
  std::memset(&addr, 0, sizeof addr);
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&in->sin_addr, bytes.data(), 4);
    return sizeof *in;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&in6->sin6_addr, bytes.data(), 16);
  return sizeof *in6;
}

bool ParseIpAddress(std::string_view text, IpAddress& out) {
  if (text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string z(text);
  IpAddress a;
  if (inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
  } else {
    return false;
  }
  out = a;
  return true;
}

std::string RefusedAddressReason(const IpAddress& address, bool allow_loopback) {
  return address.family == AF_INET ? V4Reason(address.bytes.data(), allow_loopback)
                                   : V6Reason(address.bytes.data(), allow_loopback);
}

}  // namespace verifier
