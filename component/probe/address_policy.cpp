#include "component/probe/address_policy.h"

#include <cstring>

namespace verifier {
namespace {

// Where an IPv6 address carries an IPv4 address that decides for it.
enum class Carries {
  kNothing,
  kMappedV4,    // ::ffff:0:0/96: the socket really talks IPv4 to it
  kEmbeddedV4,  // NAT64 and 6to4: a translator or relay forwards to it
};

struct Block {
  int family;
  std::uint8_t prefix[16];
  int bits;
  const char* reason;  // nullptr: judged by the IPv4 address carried
  Carries carries = Carries::kNothing;
  int v4_offset = 0;
};

// The IANA IPv4 and IPv6 Special-Purpose Address Registries (RFC 6890 and
// its updates, to RFC 9637 and RFC 9602), plus multicast and IPv6 space
// outside global unicast. A DNS answer pointing into any of these is not a
// public mail host. First match wins, so narrower blocks come first.
// Loopback is listed apart (kLoopback below), as tests may allow it.
constexpr Block kSpecial[] = {
    // IPv4
    {AF_INET, {0}, 8, "an unspecified address"},                       // "this network"
    {AF_INET, {10}, 8, "a private address"},                           // RFC 1918
    {AF_INET, {100, 64}, 10, "a private address"},                     // shared (carrier NAT)
    {AF_INET, {169, 254}, 16, "a link-local address"},
    {AF_INET, {172, 16}, 12, "a private address"},
    {AF_INET, {192, 0, 0}, 24, "a reserved address"},                  // IETF protocol assignments
    {AF_INET, {192, 0, 2}, 24, "a reserved address"},                  // documentation
    {AF_INET, {192, 31, 196}, 24, "a reserved address"},               // AS112
    {AF_INET, {192, 52, 193}, 24, "a reserved address"},               // AMT
    {AF_INET, {192, 88, 99}, 24, "a reserved address"},                // 6to4 relay anycast
    {AF_INET, {192, 168}, 16, "a private address"},
    {AF_INET, {192, 175, 48}, 24, "a reserved address"},               // AS112 direct delegation
    {AF_INET, {198, 18}, 15, "a reserved address"},                    // benchmarking
    {AF_INET, {198, 51, 100}, 24, "a reserved address"},               // documentation
    {AF_INET, {203, 0, 113}, 24, "a reserved address"},                // documentation
    {AF_INET, {224}, 4, "a multicast address"},
    {AF_INET, {240}, 4, "a reserved address"},                         // reserved and broadcast
    // IPv6
    {AF_INET6, {0}, 128, "an unspecified address"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, nullptr, Carries::kMappedV4, 12},
    {AF_INET6, {0x00, 0x64, 0xff, 0x9b}, 96, nullptr, Carries::kEmbeddedV4, 12},  // NAT64
    {AF_INET6, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48, "a private address"},    // local-use NAT64
    {AF_INET6, {0x01, 0x00}, 64, "a reserved address"},                // discard-only
    {AF_INET6, {0x01, 0x00, 0, 0, 0, 0, 0, 1}, 64, "a reserved address"},  // dummy prefix
    {AF_INET6, {0x20, 0x01, 0x00, 0x00}, 32, "a Teredo address"},      // may carry any IPv4 client
    {AF_INET6, {0x20, 0x01, 0x00, 0x00}, 23, "a reserved address"},    // IETF protocol assignments
    {AF_INET6, {0x20, 0x01, 0x0d, 0xb8}, 32, "a reserved address"},    // documentation
    {AF_INET6, {0x20, 0x02}, 16, nullptr, Carries::kEmbeddedV4, 2},    // 6to4
    {AF_INET6, {0x26, 0x20, 0x00, 0x4f, 0x80, 0x00}, 48, "a reserved address"},  // AS112 direct delegation
    {AF_INET6, {0x3f, 0xff, 0x00}, 20, "a reserved address"},          // documentation
    {AF_INET6, {0x5f, 0x00}, 16, "a reserved address"},                // segment routing SIDs
    {AF_INET6, {0xfc}, 7, "a private address"},                        // unique local
    {AF_INET6, {0xfe, 0x80}, 10, "a link-local address"},
    {AF_INET6, {0xfe, 0xc0}, 10, "a private address"},                 // old site-local
    {AF_INET6, {0xff}, 8, "a multicast address"},
};

constexpr Block kLoopback[] = {
    {AF_INET, {127}, 8, "a loopback address"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "a loopback address"},
};

// True when the first `bits` bits of a equal those of prefix.
bool InPrefix(const std::uint8_t* a, const std::uint8_t* prefix, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (prefix[i] & mask)) return false;
  }
  return true;
}

std::string Reason(int family, const std::uint8_t* a, bool allow_loopback) {
  for (const Block& b : kLoopback)
    if (b.family == family && InPrefix(a, b.prefix, b.bits)) return allow_loopback ? "" : b.reason;
  for (const Block& b : kSpecial) {
    if (b.family != family || !InPrefix(a, b.prefix, b.bits)) continue;
    if (b.reason) return b.reason;
    // A mapped address is a plain IPv4 connection; a translator or relay
    // is not this machine, so there loopback is never let through.
    return Reason(AF_INET, a + b.v4_offset, b.carries == Carries::kMappedV4 && allow_loopback);
  }
  // Everything outside 2000::/3 (global unicast) is unassigned or special.
  static constexpr std::uint8_t kGlobalUnicast[1] = {0x20};
  if (family == AF_INET6 && !InPrefix(a, kGlobalUnicast, 3)) return "a reserved address";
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
  return Reason(address.family, address.bytes.data(), allow_loopback);
}

}  // namespace verifier
