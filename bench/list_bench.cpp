// Benchmark 10: a list of one domain through the list tool against the
// single-address client, and an outside peer's batch mode, in one run.
//
// 1,000 different mailboxes of bench.example.com (Exim on loopback: the
// known users are Valid, the rest refused) through `verifylist --jobs J` and
// through `mailverify ADDRESS` once per address, J at once, for J = 8 and
// 32, store off for both; then @emailcheck/email-validator-js's
// verifyEmailBatch (bench/peers/list_peer.js) with concurrency 8 and 32 on
// the same list. Per round: wall time, addresses a second, CPU per address
// of every process (this program is a child subreaper, so servers a client
// left behind are reaped here and counted too), SMTP sessions, RCPTs and
// made-up RCPTs (Exim's probe-count lines, by EHLO name), the most
// sessions Exim had at once (its established connections polled from
// /proc/net/tcp every 2 ms), and the verdicts.
//
// Then a mixed list: 10,000 addresses over 50 domains of five kinds
// (MixedList), through verifylist --jobs 1, 8 and 32: wall time, checks a
// second, CPU per address, results per kind, sessions per kind.
//
// usage: bench_list_bench SERVERS_DIR [addresses] [NODE_MODULES_DIR] [mixed addresses]
//   (1000, no peer, 10000; a mixed count of 0 leaves the mixed list out)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/client_report.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"

using namespace bench;

namespace {

// The most connections at once that a listener had established, counted
// from /proc/net/tcp by a thread polling every 2 ms while it lives.
class ConnectionPeak {
 public:
  // ip "127.A.B.C", port in host order.
  ConnectionPeak(const std::string& ip, int port) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char local[32];
    std::snprintf(local, sizeof local, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    local_ = local;
    thread_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), Count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~ConnectionPeak() { Stop(); }
  int Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return peak_;
  }

 private:
  int Count() const {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the header
    int n = 0;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == local_ && state == "01") ++n;  // 01: ESTABLISHED
    }
    return n;
  }
  std::string local_;
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread thread_;
};

struct Round {
  std::string label, helo;
  double wall_s = 0, cpu_ms = 0, tool_cpu_ms = 0;  // tool_cpu_ms: wait4's rusage of the tools alone
  int reaped_here = 0;                              // processes other than the tools reaped by us
  int peak = 0;
  testing_support::EximCounts exim;
  std::map<std::string, int> results;
  std::map<std::string, std::string> verdicts;  // address -> Valid / Invalid / other
  std::map<std::string, int> kind_results;      // "KIND RESULT/REASON" -> count (the mixed list)
};

// The kind of a mixed list's domain (dN.KIND.example.com), else "".
std::string Kind(const std::string& address) {
  const std::size_t at = address.find('@');
  if (at == std::string::npos) return "";
  const std::string domain = address.substr(at + 1);
  const std::size_t first = domain.find('.'), second = domain.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos || domain.compare(second, std::string::npos, ".example.com") != 0)
    return "";
  return domain.substr(first + 1, second - first - 1);
}

// Reaps whatever else ended (servers a client did not reap), counting them.
int ReapOrphans() {
  int n = 0;
  while (waitpid(-1, nullptr, WNOHANG) > 0) ++n;
  return n;
}

testing_support::EximCounts Minus(const testing_support::EximCounts& a, const testing_support::EximCounts& b) {
  return {a.sessions - b.sessions, a.rcpts - b.rcpts, a.made_up - b.made_up};
}

// The value of "key":"..." in a JSON Lines record.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  const std::size_t at = line.find(open);
  if (at == std::string::npos) return "";
  const std::size_t from = at + open.size();
  return line.substr(from, line.find('"', from) - from);
}

struct Setup {
  std::string servers_dir, net, dir, list, mail_host;
  std::vector<std::string> addresses;
};

std::map<std::string, std::string> Env(const Setup& s, const std::string& helo) {
  const std::string config = s.dir + "/verifier-" + helo + ".conf";
  // 30 new sessions a minute towards one server (the default) would make a
  // loopback list of thousands take hours; the bounds on sessions at once
  // hold as set. The host check asks the loopback Exim's domain.
  WriteFile(config, testing_support::LoopbackSettings(s.net) + "helo_name = " + helo +
                        "\nsessions_per_host_per_minute = 6000\nhost_check_domains = bench.example.com\n");
  return {{"COM_REGISTRY_PATH", WriteRegistry(s.dir, VERIFIER_SERVER_PATH)}, {"VERIFIER_CONFIG", config}};
}

// Waits for pid, adding its rusage to the round's tool CPU.
int WaitTool(pid_t pid, Round& r) {
  int status = 0;
  rusage u{};
  while (wait4(pid, &status, 0, &u) < 0)
    if (errno != EINTR) Fail("wait4");
  r.tool_cpu_ms += CpuMs(u);
  return status;
}

// verifylist --jobs jobs on `list`, introducing itself as helo.
Round ListRound(const Setup& s, const std::string& list, const std::string& helo, int jobs) {
  Round r;
  r.label = "verifylist --jobs " + std::to_string(jobs);
  r.helo = helo;
  const auto env = Env(s, helo);
  const std::string out = s.dir + "/" + helo + ".jsonl";
  const auto exim0 = testing_support::ReadEximCounts(s.servers_dir, helo);
  ConnectionPeak peak(s.mail_host, 25);
  const double cpu0 = ChildrenCpuMs();
  const auto t0 = Clock::now();
  const pid_t pid = testing_support::SpawnWithOutput(
      {VERIFY_LIST_PATH, "--jobs", std::to_string(jobs), "--quiet", "--timeout", "60", list}, env, out);
  const int status = WaitTool(pid, r);
  r.wall_s = Millis(Clock::now() - t0) / 1e3;
  r.reaped_here = ReapOrphans();
  r.cpu_ms = ChildrenCpuMs() - cpu0;
  r.peak = peak.Stop();
  r.exim = Minus(testing_support::ReadEximCounts(s.servers_dir, helo), exim0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("verifylist ended with status " + std::to_string(status));
  std::ifstream records(out);
  for (std::string line; std::getline(records, line);) {
    const std::string result = JsonField(line, "result");
    const std::string email = JsonField(line, "email");
    ++r.results[result + "/" + JsonField(line, "reason")];
    ++r.kind_results[Kind(email) + " " + result + "/" + JsonField(line, "reason")];
    r.verdicts[email] = result;
  }
  return r;
}

Round SingleRound(const Setup& s, int at_once) {
  Round r;
  r.label = "mailverify x" + std::to_string(at_once);
  const std::string helo = "single-" + std::to_string(at_once) + "-" + std::to_string(getpid()) + ".test";
  const auto env = Env(s, helo);
  const auto exim0 = testing_support::ReadEximCounts(s.servers_dir, helo);
  ConnectionPeak peak(s.mail_host, 25);
  std::map<pid_t, std::size_t> running;
  const double cpu0 = ChildrenCpuMs();
  const auto t0 = Clock::now();
  std::size_t next = 0;
  while (next < s.addresses.size() || !running.empty()) {
    while (next < s.addresses.size() && static_cast<int>(running.size()) < at_once) {
      running[testing_support::SpawnWithOutput({VERIFY_CLIENT_PATH, s.addresses[next]}, env,
                                               s.dir + "/out-" + std::to_string(next))] = next;
      ++next;
    }
    int status = 0;
    rusage u{};
    const pid_t pid = wait4(-1, &status, 0, &u);
    if (pid < 0) Fail("wait4");
    const auto done = running.find(pid);
    if (done == running.end()) {
      ++r.reaped_here;
      continue;
    }
    r.tool_cpu_ms += CpuMs(u);
    const std::string path = s.dir + "/out-" + std::to_string(done->second);
    const auto report = testing_support::ReadReport(testing_support::ReadFile(path));
    unlink(path.c_str());
    const std::string result = report ? report->result : "no report";
    ++r.results[result];
    r.verdicts[s.addresses[done->second]] = result;
    running.erase(done);
  }
  r.wall_s = Millis(Clock::now() - t0) / 1e3;
  r.reaped_here += ReapOrphans();
  r.cpu_ms = ChildrenCpuMs() - cpu0;
  r.peak = peak.Stop();
  r.exim = Minus(testing_support::ReadEximCounts(s.servers_dir, helo), exim0);
  return r;
}

// The peer gives validSmtp: true, false or null; ours Valid, Invalid or
// another result.
std::string PeerVerdict(const std::string& ours) {
  return ours == "Valid" ? "true" : ours == "Invalid" ? "false" : "null";
}

Round PeerRound(const Setup& s, const std::string& node_modules, int concurrency) {
  Round r;
  r.label = "peer batch x" + std::to_string(concurrency);
  const std::string out = s.dir + "/peer-" + std::to_string(concurrency) + ".txt";
  // The peer's EHLO name is its default, "localhost".
  const auto exim0 = testing_support::ReadEximCounts(s.servers_dir, "localhost");
  ConnectionPeak peak(s.mail_host, 25);
  const double cpu0 = ChildrenCpuMs();
  const auto t0 = Clock::now();
  const pid_t pid = testing_support::SpawnWithOutput(
      {"/usr/bin/node", LIST_PEER_PATH, s.list, std::to_string(concurrency), s.net + ".53.53"},
      {{"NODE_PATH", node_modules}}, out);
  const int status = WaitTool(pid, r);
  r.wall_s = Millis(Clock::now() - t0) / 1e3;
  r.reaped_here = ReapOrphans();
  r.cpu_ms = ChildrenCpuMs() - cpu0;
  r.peak = peak.Stop();
  r.exim = Minus(testing_support::ReadEximCounts(s.servers_dir, "localhost"), exim0);
  const std::string text = testing_support::ReadFile(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the peer failed: " + text.substr(0, 400));
  std::istringstream lines(text);
  for (std::string address, verdict; lines >> address >> verdict;) {
    if (address == "cpu_ms") break;
    ++r.results[verdict];
    r.verdicts[address] = verdict;
  }
  return r;
}

// RCPTs Exim logged from helo, per kind of the mixed list's domains.
std::map<std::string, int> EximRcptsByKind(const std::string& servers_dir, const std::string& helo) {
  std::ifstream dir_file(servers_dir + "/exim-dir");
  std::string exim_dir;
  dir_file >> exim_dir;
  std::ifstream in(exim_dir + "/log/mainlog");
  const std::string rcpt = "probe-count rcpt helo=" + helo + " to=";
  std::map<std::string, int> counts;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(rcpt);
    if (at != std::string::npos) ++counts[Kind(line.substr(at + rcpt.size()))];
  }
  return counts;
}

constexpr const char* kKinds[] = {"accept", "refuse", "catchall", "grey", "slow"};
constexpr int kDomainsPerKind = 10;
constexpr int kSlowPerDomain = 20;  // the counting peer holds each RCPT 75 ms

// n addresses over 50 domains, 10 of each kind, taken in turn as a list
// mixes them: the slow kind's domains hold 20 each, the rest share the
// others. Exim knows six users of the accepting domains; the counting peer
// accepts userN; every local part differs within its domain.
std::vector<std::string> MixedList(int n) {
  const std::vector<std::string> known = {"alice", "bob", "carol", "dave", "erin", "full"};
  const int fast_domains = 4 * kDomainsPerKind;
  const int per_fast = (n - kDomainsPerKind * kSlowPerDomain) / fast_domains;
  std::vector<std::string> out;
  for (int i = 0; i < std::max(per_fast, kSlowPerDomain); ++i)
    for (const char* kind : kKinds)
      for (int d = 0; d < kDomainsPerKind; ++d) {
        const std::string k = kind;
        if (i >= (k == "slow" ? kSlowPerDomain : per_fast)) continue;
        const std::string domain = "d" + std::to_string(d) + "." + k + ".example.com";
        std::string local = "user" + std::to_string(i);
        if (k == "accept") local = i < static_cast<int>(known.size()) ? known[i] : "nobody" + std::to_string(i);
        if (k == "refuse") local = "nobody" + std::to_string(i);
        out.push_back(local + "@" + domain);
      }
  return out;
}

std::string Results(const std::map<std::string, int>& results) {
  std::string text;
  for (const auto& [name, n] : results) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return text;
}

void Print(const Round& r, std::size_t n) {
  std::printf("  %-22s %6.1f s %7.1f /s  CPU %6.2f ms/address (tool's wait4 %6.2f; reaped here %d)"
              "  sessions %4d  RCPTs %4d  made-up %3d  at once %2d\n      %s\n",
              r.label.c_str(), r.wall_s, n / r.wall_s, r.cpu_ms / n, r.tool_cpu_ms / n, r.reaped_here,
              r.exim.sessions, r.exim.rcpts, r.exim.made_up, r.peak, Results(r.results).c_str());
}

int Unknowns(const Round& r) {
  int n = 0;
  for (const auto& [address, verdict] : r.verdicts) n += verdict == "Unknown";
  return n;
}

int Agreeing(const Round& ours, const Round& peer) {
  int n = 0;
  for (const auto& [address, verdict] : ours.verdicts) {
    const auto theirs = peer.verdicts.find(address);
    n += theirs != peer.verdicts.end() && theirs->second == PeerVerdict(verdict);
  }
  return n;
}

}  // namespace

void MixedRounds(const Setup& s, int n) {
  const std::vector<std::string> addresses = MixedList(n);
  const std::string list = s.dir + "/mixed.txt";
  std::string text;
  for (const auto& a : addresses) text += a + "\n";
  WriteFile(list, text);
  std::printf("\n%zu addresses over %d domains (%d each: accept, refuse, catchall at Exim; grey at the greylisting"
              " peer; slow at the counting peer, %d addresses a domain), store off\n",
              addresses.size(), 5 * kDomainsPerKind, kDomainsPerKind, kSlowPerDomain);
  std::string figures;
  for (int jobs : {1, 8, 32}) {
    const std::string helo = "mixed-j" + std::to_string(jobs) + "-" + std::to_string(getpid()) + ".test";
    ConnectionPeak grey(s.net + ".25.11", 25);
    const Round r = ListRound(s, list, helo, jobs);
    const int grey_peak = grey.Stop();
    const auto crowd = testing_support::ReadCrowdCounts(s.servers_dir, helo);
    const auto rcpts = EximRcptsByKind(s.servers_dir, helo);
    const std::size_t m = addresses.size();
    std::printf("  --jobs %-2d %6.1f s %7.1f checks/s  CPU %5.2f ms/address\n", jobs, r.wall_s, m / r.wall_s,
                r.cpu_ms / m);
    std::printf("    Exim (accept, refuse, catchall): sessions %d, RCPTs %d (accept %d, refuse %d, catchall %d),"
                " made-up %d, at once %d\n", r.exim.sessions, r.exim.rcpts, rcpts.count("accept") ? rcpts.at("accept") : 0,
                rcpts.count("refuse") ? rcpts.at("refuse") : 0, rcpts.count("catchall") ? rcpts.at("catchall") : 0,
                r.exim.made_up, r.peak);
    std::printf("    slow (counting peer): sessions %d, RCPTs %d, at once %d; grey: at once %d\n", crowd.sessions,
                crowd.rcpts, crowd.most_at_once, grey_peak);
    for (const auto& [what, count] : r.kind_results) std::printf("    %-44s %5d\n", what.c_str(), count);
    figures += Format("%sj%d %.1f s %.0f/s %.2f ms", figures.empty() ? "" : "; ", jobs, r.wall_s, m / r.wall_s,
                      r.cpu_ms / m);
  }
  Summary("10m", Format("%zu addresses, 50 domains of 5 kinds: --jobs 1/8/32", addresses.size()),
          figures + " CPU/address");
}

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_list_bench SERVERS_DIR [addresses] [NODE_MODULES_DIR] [mixed addresses]");
  // Servers whose client went away are reparented here and reaped, so
  // their CPU is counted whoever started them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fail("prctl(PR_SET_CHILD_SUBREAPER)");
  TempDir dir;
  Setup s;
  s.servers_dir = argv[1];
  s.net = ServersNet(s.servers_dir);
  s.dir = dir.path();
  s.mail_host = s.net + ".25.1";  // mail1.two-mx.test, bench.example.com's MX
  const int n = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
  const std::string node_modules = argc > 3 ? argv[3] : "";
  const int mixed = argc > 4 ? std::atoi(argv[4]) : 10000;
  // A few known users (Valid), the rest unknown (refused): all different.
  const std::vector<std::string> known = {"alice", "bob", "carol", "dave", "erin", "full"};
  for (int i = 0; i < n; ++i)
    s.addresses.push_back((i % 100 == 0 && i / 100 < static_cast<int>(known.size()) ? known[i / 100]
                                                                                    : "nobody" + std::to_string(i)) +
                          "@bench.example.com");
  s.list = s.dir + "/list.txt";
  std::string text;
  for (const auto& a : s.addresses) text += a + "\n";
  WriteFile(s.list, text);

  std::vector<Round> rounds;
  for (int jobs : {8, 32}) {
    rounds.push_back(ListRound(s, s.list, "list-j" + std::to_string(jobs) + "-" + std::to_string(getpid()) + ".test",
                               jobs));
    rounds.push_back(SingleRound(s, jobs));
  }
  std::vector<Round> peers;
  if (!node_modules.empty())
    for (int concurrency : {8, 32}) peers.push_back(PeerRound(s, node_modules, concurrency));

  std::printf("%d different mailboxes at bench.example.com (Exim), store off; CPU of every process; sessions, RCPTs"
              " and made-up RCPTs from Exim's log; most sessions at once polled from /proc/net/tcp\n", n);
  for (const Round& r : rounds) Print(r, s.addresses.size());
  for (const Round& r : peers) Print(r, s.addresses.size());
  for (const Round& r : peers)
    std::printf("  %s agrees with verifylist --jobs 8 on %d of %zu\n", r.label.c_str(), Agreeing(rounds[0], r),
                s.addresses.size());

  for (int k : {0, 2}) {
    const Round &list = rounds[k], &single = rounds[k + 1];
    const int jobs = k == 0 ? 8 : 32;
    Summary(Format("10-%d", jobs), Format("list of %d at one domain, %d at once: list/single CPU", n, jobs),
            Format("%.3f (%.2f vs %.2f ms/address); %.0f vs %.0f /s; sessions %d/%d, RCPTs %d/%d, made-up %d/%d;"
                   " at once %d/%d; list Unknown %d",
                   list.cpu_ms / single.cpu_ms, list.cpu_ms / n, single.cpu_ms / n, n / list.wall_s,
                   n / single.wall_s, list.exim.sessions, single.exim.sessions, list.exim.rcpts, single.exim.rcpts,
                   list.exim.made_up, single.exim.made_up, list.peak, single.peak, Unknowns(list)));
  }
  for (std::size_t k = 0; k < peers.size(); ++k) {
    const Round& p = peers[k];
    const Round& list = rounds[k == 0 ? 0 : 2];
    Summary(Format("10p-%s", k == 0 ? "8" : "32"), Format("outside peer batch, %s: peer/list CPU", k == 0 ? "8" : "32"),
            Format("%.2f (%.2f vs %.2f ms/address); %.0f vs %.0f /s; sessions %d, RCPTs %d; agrees %d of %d",
                   p.cpu_ms / list.cpu_ms, p.cpu_ms / n, list.cpu_ms / n, n / p.wall_s, n / list.wall_s,
                   p.exim.sessions, p.exim.rcpts, Agreeing(rounds[0], p), n));
  }
  if (mixed > 0) MixedRounds(s, mixed);
  return 0;
}
