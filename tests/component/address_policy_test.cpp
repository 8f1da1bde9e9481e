// The mail-host address screen against the IANA special-purpose registries:
// one address from each block, the forms that carry an IPv4 address, and
// what allow_loopback does and does not open.
#include <gtest/gtest.h>

#include "component/probe/address_policy.h"

namespace verifier {
namespace {

TEST(AddressPolicy, EverySpecialPurposeBlockIsRefused) {
  struct {
    const char* address;
    bool allow_loopback;
    const char* reason;  // "" when the probe may connect
  } cases[] = {
      // Public hosts.
      {"8.8.8.8", false, ""},
      {"192.0.1.1", false, ""},
      {"2a00:1450:4001:80b::1a", false, ""},
      {"2001:200::1", false, ""},  // just past the IETF /23
      // IPv4 registry, one address per block.
      {"0.1.2.3", true, "an unspecified address"},
      {"100.127.255.254", false, "a private address"},
      {"192.0.0.9", false, "a reserved address"},    // PCP anycast
      {"192.0.0.170", false, "a reserved address"},  // NAT64 discovery
      {"192.31.196.1", false, "a reserved address"},
      {"192.52.193.1", false, "a reserved address"},
      {"192.88.99.1", false, "a reserved address"},
      {"192.175.48.1", false, "a reserved address"},
      {"198.19.255.255", false, "a reserved address"},
      {"203.0.113.7", false, "a reserved address"},
      {"239.255.255.250", false, "a multicast address"},
      {"255.255.255.255", true, "a reserved address"},
      // IPv6 registry.
      {"2001::1", false, "a Teredo address"},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true, "a Teredo address"},  // client 127.0.0.1
      {"2001:1::1", false, "a reserved address"},  // PCP anycast
      {"2001:1::2", false, "a reserved address"},
      {"2001:2::1", false, "a reserved address"},
      {"2001:3::1", false, "a reserved address"},
      {"2001:4:112::1", false, "a reserved address"},
      {"2001:20::1", false, "a reserved address"},
      {"2001:db8:1::1", false, "a reserved address"},
      {"3fff::1", false, "a reserved address"},
      {"3fff:fff::1", false, "a reserved address"},
      {"2620:4f:8000::1", false, "a reserved address"},
      {"5f00::1", false, "a reserved address"},
      {"100::1", false, "a reserved address"},
      {"100:0:0:1::1", false, "a reserved address"},
      {"64:ff9b:1::1", false, "a private address"},
      {"::2", false, "a reserved address"},
      {"fec0::1", false, "a private address"},
      // Forms carrying an IPv4 address: judged by it.
      {"64:ff9b::808:808", false, ""},
      {"64:ff9b::a00:1", false, "a private address"},
      {"2002:808:808::1", false, ""},
      {"2002:c0a8:101::1", false, "a private address"},
      // Loopback: allowed for tests, but never through a translator or relay.
      {"127.0.0.1", false, "a loopback address"},
      {"127.1.2.3", true, ""},
      {"::1", true, ""},
      {"::ffff:127.0.0.1", true, ""},
      {"64:ff9b::7f00:1", true, "a loopback address"},
      {"2002:7f00:1::1", true, "a loopback address"},
      {"2002:7f00:1::1", false, "a loopback address"},
      // Common blocks and forms, and what allow_loopback leaves shut.
      {"127.9.25.1", true, ""},
      {"::1", false, "a loopback address"},
      {"::ffff:127.0.0.1", false, "a loopback address"},
      // allow_loopback opens loopback only.
      {"10.1.2.3", true, "a private address"},
      {"172.16.0.1", false, "a private address"},
      {"172.32.0.1", false, ""},
      {"192.168.1.1", false, "a private address"},
      {"100.64.0.1", false, "a private address"},
      {"fd12:3456::1", true, "a private address"},
      {"169.254.169.254", true, "a link-local address"},
      {"fe80::1", false, "a link-local address"},
      {"224.0.0.1", false, "a multicast address"},
      {"ff02::1", false, "a multicast address"},
      {"0.0.0.0", true, "an unspecified address"},
      {"::", true, "an unspecified address"},
      {"255.255.255.255", false, "a reserved address"},
      {"240.0.0.1", false, "a reserved address"},
      {"192.0.2.10", false, "a reserved address"},
      {"198.18.0.1", false, "a reserved address"},
      {"2001:db8::1", false, "a reserved address"},
      // IPv6 forms that carry an IPv4 address are judged by it.
      {"::ffff:10.0.0.1", false, "a private address"},
      {"::ffff:8.8.8.8", false, ""},
      {"64:ff9b::a9fe:a9fe", false, "a link-local address"},
      {"2002:c0a8:0101::1", false, "a private address"},
  };
  for (const auto& c : cases) {
    IpAddress a;
    ASSERT_TRUE(ParseIpAddress(c.address, a)) << c.address;
    EXPECT_EQ(RefusedAddressReason(a, c.allow_loopback), c.reason)
        << c.address << (c.allow_loopback ? " (loopback allowed)" : "");
  }
  IpAddress a;
  EXPECT_FALSE(ParseIpAddress("IPv6:2001:db8::1", a));
  EXPECT_FALSE(ParseIpAddress("300.1.1.1", a));
}

}  // namespace
}  // namespace verifier
