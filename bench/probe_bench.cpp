// Times whole deliverability checks of a known mailbox against the loopback
// servers and splits the time between DNS, connect and the SMTP dialogue.
//
// usage: probe_bench SERVERS_DIR [rounds]   (servers from tests/servers/start.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "component/probe/deliverability.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_connection.h"

using namespace verifier;
using Micro = std::chrono::duration<double, std::micro>;

namespace {

// Sorts a copy and takes the upper of the two middle values when the count is even: for 4 values
// it returns index 2. The vector is never empty here, because rounds is at least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Takes index size*9/10 of the sorted copy: 200 values give index 180, and 5 values give index 4,
// the largest.
double P90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVERS_DIR [rounds]\n", argv[0]);
    return 2;
  }
  std::string net;
  // Reads only the first whitespace-separated word of SERVERS_DIR/net. If the file is missing, net
  // stays empty and the check below stops the run.
  std::ifstream(std::string(argv[1]) + "/net") >> net;
  if (net.empty()) {
    std::fprintf(stderr, "no servers running in %s (start them with tests/servers/start.sh)\n", argv[1]);
    return 1;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  Settings settings;
  settings.dns_servers = net + ".53.53:53";
  settings.allow_loopback = true;
  CancelSignal cancel;

  std::vector<double> whole, dns, connect;
  for (int i = 0; i < rounds; ++i) {
    // Each round gets a fresh 30 s deadline, shared by the whole probe and by the split steps that
    // follow.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    CheckLog log;
    auto t0 = Clock::now();
    const ProbeResult r =
        ProbeDeliverability({"alice", "two-mx.test", false, false}, settings, deadline, cancel, log, [](CheckStatus) {});
    whole.push_back(Micro(Clock::now() - t0).count());
    // Any verdict other than Valid ends the run, so failed checks never enter the timings.
    if (r.verdict != Verdict::Valid) {
      std::fprintf(stderr, "unexpected verdict %s: %s\n", VerdictWord(r.verdict), r.comment.c_str());
      return 1;
    }
    // The same steps alone, to split the whole.
    CheckLog quiet;
    // The separate lookup's host list supplies the address for the connect timing. Finish runs
    // only when Start reports hosts.
    t0 = Clock::now();
    MailRouteLookup lookup(settings, deadline, cancel, quiet);
    if (lookup.Start("two-mx.test") == RouteStatus::Hosts) lookup.Finish();
    const MailRoute& route = lookup.route();
    dns.push_back(Micro(Clock::now() - t0).count());
    os::UniqueSocket socket;
    t0 = Clock::now();
    const IoResult c = ConnectTcp(route.hosts.at(0).addresses.at(0), 25, deadline, cancel, socket);
    connect.push_back(Micro(Clock::now() - t0).count());
    if (!c.ok()) return 1;
  }
  std::vector<double> dialogue;
  // The dialogue time is an estimate, because the split steps run separately from the whole check:
  // a 900 µs whole with 300 µs of DNS and 100 µs of connect gives 500 µs.
  for (std::size_t i = 0; i < whole.size(); ++i) dialogue.push_back(whole[i] - dns[i] - connect[i]);
  std::printf("valid mailbox, %d checks against Knot + Exim on loopback (microseconds)\n", rounds);
  std::printf("%-22s %10s %10s\n", "", "median", "p90");
  std::printf("%-22s %10.0f %10.0f\n", "whole check", Median(whole), P90(whole));
  std::printf("%-22s %10.0f %10.0f\n", "  DNS (MX, A, AAAA)", Median(dns), P90(dns));
  std::printf("%-22s %10.0f %10.0f\n", "  TCP connect", Median(connect), P90(connect));
  std::printf("%-22s %10.0f %10.0f\n", "  SMTP dialogue (rest)", Median(dialogue), P90(dialogue));
  return 0;
}
