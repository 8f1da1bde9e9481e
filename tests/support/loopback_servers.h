// The loopback DNS and mail servers the tests start (tests/servers/start.sh,
// into PROBE_SERVERS_DIR, which each test target that needs them defines:
// tests/CMakeLists.txt, verify_use_probe_servers).
#pragma once

#include <fstream>
#include <string>

namespace testing_support {

// The loopback block ("127.N") of servers started into servers_dir, or ""
// when they are not up.
inline std::string ServersNetIn(const std::string& servers_dir) {
  std::ifstream in(servers_dir + "/net");
  std::string net;
  in >> net;
  return net;
}

#ifdef PROBE_SERVERS_DIR
// The loopback block the test fixture's servers chose, or "".
inline std::string ServersNet() { return ServersNetIn(PROBE_SERVERS_DIR); }
#endif

// The loopback Redis server (no password, database 0 is the tests'), as
// host and port.
inline std::string RedisHost(const std::string& net) { return net + ".63.79"; }
constexpr int kRedisPort = 6379;

// A settings file's text for whole checks against those servers: their DNS,
// mail hosts on loopback allowed, and bounds well inside a test's patience.
// Settings for a check against the loopback servers. No store: each check
// asks the servers afresh, whatever ran before it.
inline std::string LoopbackSettings(const std::string& net) {
  return "dns_servers = " + net + ".53.53:53\n"
         "store = off\n"
         "allow_loopback = yes\n"
         "deadline_ms = 20000\n"
         "connect_timeout_ms = 2000\n"
         "reply_timeout_ms = 5000\n";
}

// text with every @NET@ replaced by net: expectations name addresses as
// @NET@.25.1.
inline std::string FillNet(std::string text, const std::string& net) {
  for (std::size_t at; (at = text.find("@NET@")) != std::string::npos;) text.replace(at, 5, net);
  return text;
}

}  // namespace testing_support
