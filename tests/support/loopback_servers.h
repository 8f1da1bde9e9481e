// The loopback DNS and mail servers the tests start (tests/servers/start.sh,
// into PROBE_SERVERS_DIR, which each test target that needs them defines:
// tests/CMakeLists.txt, verify_use_probe_servers).
#pragma once

#include <fstream>
#include <string>
#include <vector>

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

// Settings for many checks at crowd.test, the counting peer (peers.py,
// Crowd), sharing `store` ("sqlite:PATH", "redis://..."), introducing
// themselves as helo (the peer counts per name), with these session limits
// and no bound per minute that would matter. The deadline leaves room to
// wait for a slot behind a few dozen checks.
inline std::string CrowdSettings(const std::string& net, const std::string& store, const std::string& helo,
                                 int per_host, int per_domain) {
  std::string text = LoopbackSettings(net);
  text.replace(text.find("store = off\n"), 12, "store = " + store + "\n");
  text.replace(text.find("deadline_ms = 20000\n"), 20, "deadline_ms = 40000\n");
  return text + "helo_name = " + helo + "\n" + "sessions_per_host = " + std::to_string(per_host) + "\n" +
         "sessions_per_domain = " + std::to_string(per_domain) + "\n" + "sessions_per_host_per_minute = 6000\n";
}

// What the counting peer saw of the sessions that gave the EHLO name helo
// (all zero before the first).
struct CrowdCounts {
  int sessions = 0, rcpts = 0, most_at_once = 0;
  double last_began = 0;         // wall-clock seconds since the epoch
  std::vector<int> per_minute;   // sessions begun in each minute that had any
};

inline CrowdCounts ReadCrowdCounts(const std::string& servers_dir, const std::string& helo) {
  std::ifstream in(servers_dir + "/crowd-" + helo);
  CrowdCounts c;
  for (std::string key; in >> key;) {
    if (key == "sessions") in >> c.sessions;
    else if (key == "rcpts") in >> c.rcpts;
    else if (key == "most_at_once") in >> c.most_at_once;
    else if (key == "last_began") in >> c.last_began;
    else if (key == "per_minute")
      for (int n; in.peek() != '\n' && in >> n;) c.per_minute.push_back(n);
  }
  return c;
}

// What Exim logged of the sessions that gave the EHLO name helo: sessions
// (EHLO/HELO commands), RCPTs, and of those the made-up mailboxes of the
// catch-all test ("x" and 20 hex digits). Read from the main log of the
// servers started into servers_dir (exim.conf.in, "probe-count" lines).
struct EximCounts {
  int sessions = 0, rcpts = 0, made_up = 0;
};

inline EximCounts ReadEximCounts(const std::string& servers_dir, const std::string& helo) {
  std::ifstream dir_file(servers_dir + "/exim-dir");
  std::string exim_dir;
  dir_file >> exim_dir;
  std::ifstream in(exim_dir + "/log/mainlog");
  EximCounts c;
  const std::string session = "probe-count session helo=" + helo;
  const std::string rcpt = "probe-count rcpt helo=" + helo + " to=";
  const auto ends_with = [](const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (std::string line; std::getline(in, line);) {
    if (ends_with(line, session)) ++c.sessions;
    const std::size_t at = line.find(rcpt);
    if (at == std::string::npos) continue;
    ++c.rcpts;
    const std::string local = line.substr(at + rcpt.size(), line.find('@', at + rcpt.size()) - at - rcpt.size());
    if (local.size() == 21 && local[0] == 'x' &&
        local.find_first_not_of("0123456789abcdef", 1) == std::string::npos)
      ++c.made_up;
  }
  return c;
}

// text with every @NET@ replaced by net: expectations name addresses as
// @NET@.25.1.
inline std::string FillNet(std::string text, const std::string& net) {
  for (std::size_t at; (at = text.find("@NET@")) != std::string::npos;) text.replace(at, 5, net);
  return text;
}

}  // namespace testing_support
