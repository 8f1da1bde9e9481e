// Many mailboxes of one domain (group.test: Exim on loopback), probed as
// one group (ProbeMailboxes: one DNS lookup, shared sessions) against the
// same mailboxes checked one by one (ProbeDeliverability, no store), the
// two alternated round by round. Prints the wall time of each, their
// ratio, and what Exim counted of the last round's sessions and RCPTs (per
// EHLO name, from its main log).
//
// usage: bench_group_probe SERVERS_DIR [mailboxes [rounds]]   (default 100, 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "component/probe/mailbox_batch.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/loopback_settings.h"

using namespace verifier;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> Mailboxes(int n) {
  // A list as users bring them: a few real mailboxes among many dead ones.
  static const char* kReal[] = {"alice", "bob", "carol", "dave", "erin"};
  std::vector<std::string> locals;
  for (int i = 0; i < n; ++i) locals.push_back(i % 4 == 0 ? kReal[(i / 4) % 5] : "gone" + std::to_string(i));
  return locals;
}

// Returns the wall time (ms) and fills verdicts; false if one went Unknown.
bool Group(const std::vector<std::string>& locals, const Settings& settings, double& ms, std::vector<Verdict>& verdicts) {
  CancelSignal cancel;
  std::vector<std::unique_ptr<CheckLog>> logs;
  std::vector<MailboxQuery> queries;
  const auto t0 = Clock::now();
  for (const std::string& local : locals) {
    logs.push_back(std::make_unique<CheckLog>());
    MailboxQuery q;
    q.target.local_part = local;
    q.target.ascii_domain = "group.test";
    q.deadline = t0 + std::chrono::seconds(60);
    q.log = logs.back().get();
    queries.push_back(q);
  }
  verdicts.assign(locals.size(), Verdict::Unknown);
  ProbeMailboxes(queries, settings, cancel, [&](std::size_t i, ProbeResult r) { verdicts[i] = r.verdict; });
  ms = Ms(Clock::now() - t0).count();
  return std::find(verdicts.begin(), verdicts.end(), Verdict::Unknown) == verdicts.end();
}

bool Singles(const std::vector<std::string>& locals, const Settings& settings, double& ms, std::vector<Verdict>& verdicts) {
  CancelSignal cancel;
  verdicts.clear();
  const auto t0 = Clock::now();
  for (const std::string& local : locals) {
    CheckLog log;
    const ProbeResult r = ProbeDeliverability({local, "group.test", false, false}, settings,
                                              Clock::now() + std::chrono::seconds(60), cancel, log, [](CheckStatus) {});
    verdicts.push_back(r.verdict);
  }
  ms = Ms(Clock::now() - t0).count();
  return std::find(verdicts.begin(), verdicts.end(), Verdict::Unknown) == verdicts.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVERS_DIR [mailboxes [rounds]]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string net = testing_support::ServersNetIn(dir);
  if (net.empty()) {
    std::fprintf(stderr, "no servers running in %s (start them with tests/servers/start.sh)\n", argv[1]);
    return 1;
  }
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::vector<std::string> locals = Mailboxes(n);
  Settings settings = testing_support::LoopbackProbeSettings(net);
  const std::string tag = std::to_string(::getpid());

  std::vector<double> group_ms, single_ms, ratios;
  std::string group_helo, single_helo;
  for (int round = 0; round < rounds; ++round) {
    group_helo = "bench-group-" + tag + "-" + std::to_string(round);
    single_helo = "bench-single-" + tag + "-" + std::to_string(round);
    double g = 0, s = 0;
    std::vector<Verdict> gv, sv;
    // Alternate which goes first, so that neither always meets a warm server.
    for (int side = 0; side < 2; ++side) {
      const bool group_now = (side == 0) == (round % 2 == 0);
      settings.helo_name = group_now ? group_helo : single_helo;
      const bool ok = group_now ? Group(locals, settings, g, gv) : Singles(locals, settings, s, sv);
      if (!ok) {
        std::fprintf(stderr, "a mailbox went Unknown (%s)\n", group_now ? "group" : "one by one");
        return 1;
      }
    }
    if (gv != sv) {
      std::fprintf(stderr, "the group's verdicts differ from the single checks'\n");
      return 1;
    }
    group_ms.push_back(g);
    single_ms.push_back(s);
    ratios.push_back(s / g);
  }
  const testing_support::EximCounts gc = testing_support::ReadEximCounts(dir, group_helo);
  const testing_support::EximCounts sc = testing_support::ReadEximCounts(dir, single_helo);
  std::printf("%d mailboxes of group.test (Exim on loopback), %d rounds, alternated\n", n, rounds);
  std::printf("%-26s %12s %10s %8s %10s\n", "", "median ms", "sessions", "RCPTs", "made-up");
  std::printf("%-26s %12.1f %10d %8d %10d\n", "one group (ProbeMailboxes)", Median(group_ms), gc.sessions, gc.rcpts,
              gc.made_up);
  std::printf("%-26s %12.1f %10d %8d %10d\n", "one by one, no store", Median(single_ms), sc.sessions, sc.rcpts,
              sc.made_up);
  std::printf("one by one / group, median of the rounds' ratios: %.1f\n", Median(ratios));
  std::printf("SUMMARY|4c|%d mailboxes of one domain, one by one / one group|%.1f (sessions %d vs %d, RCPTs %d vs %d)\n", n,
              Median(ratios), sc.sessions, gc.sessions, sc.rcpts, gc.rcpts);
  return 0;
}
