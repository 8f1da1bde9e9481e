// Benchmark 8: a crowd of checks at one mail server, and what the store
// costs them.
//
// 1,000 checks of different mailboxes (userN@crowd.test, the counting peer
// of tests/servers/peers.py) through the single-address client, 32 clients
// at once, each with its own server, in three rounds of one run: without a
// store, sharing one SQLite file, sharing the loopback Redis. Each round
// gives the SMTP sessions opened, the RCPTs sent and the most sessions at
// once (the peer's counts), the DNS questions sent (the clients' logs),
// the wall time, the clients' and servers' CPU per check, and how many
// checks ended limited here (no slot before their deadline).
//
// Then the store's own CPU per check: the calls one check makes on
// CheckMemory (look-ups of the verdict, greylisting, sender, catch-all and
// two DNS answers; a slot taken and given back; the verdict kept), each
// check with a fresh CheckMemory as the component makes one, the checks
// spread over 100 domains as a list's are, against a SQLite file and the
// loopback Redis (whose own CPU is read from /proc); and what opening the
// store costs, once per server process.
//
// usage: bench_crowd SERVERS_DIR [checks] [clients]   (default 1000, 32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "component/check_log.h"
#include "component/settings.h"
#include "component/store/memory.h"
#include "component/store/redis_store.h"
#include "component/store/sqlite_store.h"
#include "tests/support/client_report.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"
#include "tests/support/redis_db.h"

using namespace bench;

namespace {

// The Redis database this benchmark writes into and empties, before and
// after; no test uses it.
constexpr int kBenchRedisDb = 12;
constexpr int kPerHost = 2, kPerDomain = 4;

double ThisProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU of another process, user and system, from /proc/PID/stat.
double ProcessCpuMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The loopback redis-server's pid, from start.sh's list.
int RedisPid(const std::string& servers_dir) {
  std::ifstream pids(servers_dir + "/pids");
  std::string name;
  int pid = 0;
  std::string start;
  while (pids >> name >> pid >> start)
    if (name == "redis") return pid;
  Fail("no redis in " + servers_dir + "/pids");
}

void EmptyBenchRedis(const std::string& net) {
  const std::string error = testing_support::EmptyRedisDb(testing_support::RedisHost(net), kBenchRedisDb);
  if (!error.empty()) Fail(error);
}

struct Round {
  std::string label;
  double wall_s = 0, cpu_ms_per_check = 0;
  int valid = 0, limited = 0, wrong = 0, dns_questions = 0;
  testing_support::CrowdCounts peer;
};

// How many DNS questions a check's log shows sent (not those the store
// answered).
int DnsQuestions(const std::string& log) {
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" DNS ? ") != std::string::npos && line.find(": from the store") == std::string::npos) ++n;
  return n;
}

// checks clients' runs, `clients` at once, at crowd.test through `store`.
Round RunRound(const std::string& label, const std::string& servers_dir, const std::string& net,
               const std::string& store, const std::string& dir, int checks, int clients) {
  Round r;
  r.label = label;
  const std::string helo = "bench-" + label + "-" + std::to_string(getpid()) + ".test";
  const std::string config = dir + "/verifier-" + label + ".conf";
  WriteFile(config, testing_support::CrowdSettings(net, store, helo, kPerHost, kPerDomain));
  const std::map<std::string, std::string> env = {
      {"COM_REGISTRY_PATH", WriteRegistry(dir, VERIFIER_SERVER_PATH)}, {"VERIFIER_CONFIG", config}};
  std::map<pid_t, int> running;  // pid -> check number
  const double cpu0 = ChildrenCpuMs();
  const auto t0 = Clock::now();
  int next = 0;
  while (next < checks || !running.empty()) {
    while (next < checks && static_cast<int>(running.size()) < clients) {
      const std::string address = "user" + std::to_string(next + 1) + "@crowd.test";
      running[testing_support::SpawnWithOutput({VERIFY_CLIENT_PATH, address}, env,
                                               dir + "/out-" + std::to_string(next))] = next;
      ++next;
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) Fail("waitpid");
    const auto done = running.find(pid);
    if (done == running.end()) continue;
    const std::string out_path = dir + "/out-" + std::to_string(done->second);
    const std::string out = testing_support::ReadFile(out_path);
    unlink(out_path.c_str());
    const auto report = testing_support::ReadReport(out);
    const bool exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (exited_ok && report && report->result == "Valid") {
      ++r.valid;
    } else if (exited_ok && report && report->result == "Unknown" &&
               report->comment.find("Limited here") != std::string::npos) {
      ++r.limited;
    } else if (++r.wrong <= 3) {
      std::printf("  %s: check %d: %s\n", label.c_str(), done->second,
                  report ? (report->result + ": " + report->comment).c_str() : out.substr(0, 300).c_str());
    }
    if (report) r.dns_questions += DnsQuestions(report->log);
    running.erase(done);
  }
  r.wall_s = Millis(Clock::now() - t0) / 1e3;
  r.cpu_ms_per_check = (ChildrenCpuMs() - cpu0) / checks;
  r.peer = testing_support::ReadCrowdCounts(servers_dir, helo);
  return r;
}

// The micro-benchmark's checks go to this many domains, each with its own
// mail server, in turn: a list of addresses, not a crowd at one server.
constexpr int kDomains = 100;

std::string Domain(int i) { return "d" + std::to_string(i % kDomains) + ".crowd.test"; }

// The CheckMemory calls of check i, on a fresh CheckMemory, as the
// component makes them with its default settings.
void OneChecksCalls(verifier::Store& store, const verifier::Settings& settings, const std::string& prefix, int i) {
  const std::string domain = Domain(i), address = prefix + std::to_string(i) + "@" + domain;
  verifier::CheckLog log;
  verifier::CheckMemory memory(&store, "", settings, log);
  if (memory.Verdict(address) || memory.Deferred(address)) Fail("a verdict remembered before it was kept");
  memory.Sender(domain);
  if (!memory.CatchAll(domain)) Fail("the catch-all answer was not remembered");
  if (!memory.DnsAnswer(domain, 15) || !memory.DnsAnswer("mx." + domain, 1)) Fail("the DNS answers were not remembered");
  const std::vector<verifier::SlotLimit> limits = {
      {"host:192.0.2." + std::to_string(i % kDomains), settings.sessions_per_host,
       settings.sessions_per_host_per_minute},
      {"domain:" + domain, settings.sessions_per_domain, 0}};
  if (!memory.TryTakeSlots(limits, "bench-holder", std::chrono::seconds(65)).taken) Fail("no slot taken");
  memory.ReleaseSlots(limits, "bench-holder");
  verifier::KnownVerdict verdict;
  verdict.verdict = verifier::Verdict::Valid;
  verdict.reason = vrMailboxAccepted;
  verdict.comment = "the mail server accepted the mailbox";
  verdict.reply = {250, "2.1.5", "2.1.5 Ok", "mx." + domain + " [192.0.2.1]"};
  verdict.learnt = verifier::WallClock::now();
  memory.RememberVerdict(address, verdict);
}

struct StoreCost {
  double open_cpu_us = 0;                          // opening the store, as each server process does
  double cpu_us = 0, wall_us = 0, server_cpu_us = 0;  // one check's calls
};

// open() opens the store afresh; server_pid, when not 0, is the store's
// own process, whose CPU is counted apart.
template <typename Open>
StoreCost MeasureStore(const Open& open, int checks, int server_pid) {
  StoreCost c;
  const int opens = 200;
  const double open0 = ThisProcessCpuMs();
  for (int i = 0; i < opens; ++i) open();
  c.open_cpu_us = (ThisProcessCpuMs() - open0) * 1e3 / opens;

  const std::unique_ptr<verifier::Store> store = open();
  const verifier::Settings settings;
  {
    verifier::CheckLog log;
    verifier::CheckMemory memory(store.get(), "", settings, log);
    for (int i = 0; i < kDomains; ++i) {
      memory.RememberCatchAll(Domain(i), {false, "mx." + Domain(i) + " [192.0.2.1]", verifier::WallClock::now()});
      memory.RememberDnsAnswer(Domain(i), 15, std::string(60, 'm'), std::chrono::seconds(300));
      memory.RememberDnsAnswer("mx." + Domain(i), 1, std::string(48, 'a'), std::chrono::seconds(300));
    }
  }
  const std::string prefix = "m" + std::to_string(getpid()) + "-";
  const double server0 = server_pid ? ProcessCpuMs(server_pid) : 0;
  const double cpu0 = ThisProcessCpuMs();
  const auto t0 = Clock::now();
  for (int i = 0; i < checks; ++i) OneChecksCalls(*store, settings, prefix, i);
  c.wall_us = Micros(Clock::now() - t0) / checks;
  c.cpu_us = (ThisProcessCpuMs() - cpu0) * 1e3 / checks;
  if (server_pid) c.server_cpu_us = (ProcessCpuMs(server_pid) - server0) * 1e3 / checks;
  return c;
}

void PrintRound(const Round& r, const Round& off) {
  std::printf("  %-7s %7.1f s %5.2fx  sessions %5d  RCPTs %5d  DNS %5d  most at once %2d  Valid %4d  limited %3d"
              "  wrong %d  CPU %6.2f ms/check\n",
              r.label.c_str(), r.wall_s, r.wall_s / off.wall_s, r.peer.sessions, r.peer.rcpts, r.dns_questions,
              r.peer.most_at_once, r.valid, r.limited, r.wrong, r.cpu_ms_per_check);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_crowd SERVERS_DIR [checks] [clients]");
  const std::string servers_dir = argv[1];
  const std::string net = ServersNet(servers_dir);
  const int checks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 32;
  TempDir dir;
  const std::string redis = "redis://" + testing_support::RedisHost(net) + ":6379/" + std::to_string(kBenchRedisDb);

  EmptyBenchRedis(net);
  const Round off = RunRound("off", servers_dir, net, "off", dir.path(), checks, clients);
  const Round sqlite =
      RunRound("sqlite", servers_dir, net, "sqlite:" + dir.path() + "/store.sqlite3", dir.path(), checks, clients);
  const Round redis_round = RunRound("redis", servers_dir, net, redis, dir.path(), checks, clients);
  EmptyBenchRedis(net);

  // 2,000 checks over 100 servers: 20 sessions each, inside the default
  // 30 per minute.
  const int store_checks = 2000;
  const std::string file = dir.path() + "/micro.sqlite3";
  const StoreCost sqlite_cost = MeasureStore([&] { return verifier::OpenSqliteStore(file); }, store_checks, 0);
  verifier::Settings::StoreLocation where;
  where.kind = verifier::Settings::StoreLocation::Kind::Redis;
  where.host = testing_support::RedisHost(net);
  where.db = kBenchRedisDb;
  const StoreCost redis_cost =
      MeasureStore([&] { return verifier::OpenRedisStore(where); }, store_checks, RedisPid(servers_dir));
  EmptyBenchRedis(net);

  std::printf("%d checks of different mailboxes at crowd.test, %d clients at once; sessions_per_host %d,"
              " sessions_per_domain %d; wall time and its ratio to the round without a store\n",
              checks, clients, kPerHost, kPerDomain);
  for (const Round* r : {&off, &sqlite, &redis_round}) PrintRound(*r, off);
  std::printf("  store CPU per check, whole run (store round minus the round without): SQLite %+.3f ms,"
              " Redis %+.3f ms (clients and servers; Redis's own not included)\n",
              sqlite.cpu_ms_per_check - off.cpu_ms_per_check, redis_round.cpu_ms_per_check - off.cpu_ms_per_check);
  std::printf("one check's CheckMemory calls (9 calls, a fresh CheckMemory), %d checks over %d servers;"
              " opening the store, as each server process does:\n",
              store_checks, kDomains);
  std::printf("  SQLite file: %6.1f us CPU, %6.1f us wall per check; open %6.1f us CPU\n", sqlite_cost.cpu_us,
              sqlite_cost.wall_us, sqlite_cost.open_cpu_us);
  std::printf("  Redis:       %6.1f us CPU here + %.1f us in redis-server, %.1f us wall per check; open %.1f us CPU\n",
              redis_cost.cpu_us, redis_cost.server_cpu_us, redis_cost.wall_us, redis_cost.open_cpu_us);

  const bool over = sqlite.peer.most_at_once > kPerHost || redis_round.peer.most_at_once > kPerHost;
  Summary("8", Format("%d checks at one server, %d clients: store/none wall", checks, clients),
          Format("SQLite %.2fx, Redis %.2fx (%.1f s, %.1f s, %.1f s); sessions %d/%d/%d, RCPTs %d/%d/%d;"
                 " at once %d/%d/%d%s; limited %d/%d/%d",
                 sqlite.wall_s / off.wall_s, redis_round.wall_s / off.wall_s, off.wall_s, sqlite.wall_s,
                 redis_round.wall_s, off.peer.sessions, sqlite.peer.sessions, redis_round.peer.sessions,
                 off.peer.rcpts, sqlite.peer.rcpts, redis_round.peer.rcpts, off.peer.most_at_once,
                 sqlite.peer.most_at_once, redis_round.peer.most_at_once, over ? " OVER THE LIMIT" : "",
                 off.limited, sqlite.limited, redis_round.limited));
  Summary("8b", "store CPU per check: CheckMemory calls; whole run",
          Format("SQLite %.3f ms (open %.3f), Redis %.3f ms (+%.3f in redis-server); whole run %+.3f / %+.3f ms",
                 sqlite_cost.cpu_us / 1e3, sqlite_cost.open_cpu_us / 1e3, redis_cost.cpu_us / 1e3,
                 redis_cost.server_cpu_us / 1e3,
                 sqlite.cpu_ms_per_check - off.cpu_ms_per_check,
                 redis_round.cpu_ms_per_check - off.cpu_ms_per_check));
  return over ? 1 : 0;
}
