// The loopback DNS and mail servers the tests start (tests/servers/start.sh,
// into PROBE_SERVERS_DIR, which each test target defines).
#pragma once

#include <fstream>
#include <string>

namespace testing_support {

// The loopback block the servers chose ("127.N"), or "" when they are not up.
inline std::string ServersNet() {
  std::ifstream in(std::string(PROBE_SERVERS_DIR) + "/net");
  std::string net;
  in >> net;
  return net;
}

// text with every @NET@ replaced by net: expectations name addresses as
// @NET@.25.1.
inline std::string FillNet(std::string text, const std::string& net) {
  for (std::size_t at; (at = text.find("@NET@")) != std::string::npos;) text.replace(at, 5, net);
  return text;
}

}  // namespace testing_support
