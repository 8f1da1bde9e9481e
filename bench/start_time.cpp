// Benchmark 7: a whole client run against the real component with probing
// off, next to the two-process floor (bench/start_floor.c: start a child on
// a socket pair, one round trip, a 100 ms pause, one more round trip, reap).
//
// Paired, alternated runs (client then floor, floor then client) and the
// ratios of the medians: wall time, and CPU time of each program with the
// child it reaped. Then 50 clients started at once, every transcript checked,
// and their CPU per client, next to 50 floors at once.
//
// usage: bench_start_time [pairs] [clients]   (default 40, 50)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/client_report.h"

using namespace bench;

namespace {

// The transcript of a check with probing off, whatever its timings.
void CheckTranscript(const Finished& f) {
  const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(f.out);
  if (f.exit_code != 0 || !report || report->email != "alice@example.com" || report->result != "Unknown" ||
      report->comment.find("deliverability was not checked") == std::string::npos)
    Fail("the client's transcript is not the complete report:\n" + f.out);
}

struct Batch {
  double wall_ms = 0, cpu_ms_each = 0;
};

// n programs started at once, each reaped in turn.
Batch AllAtOnce(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int n,
                bool client) {
  const Clock::time_point start = Clock::now();
  std::vector<Child> children;
  for (int i = 0; i < n; ++i) children.push_back(Spawn(argv, env));
  double cpu = 0;
  for (Child& c : children) {
    const Finished f = Wait(c);
    if (client) {
      CheckTranscript(f);
    } else if (f.exit_code != 0) {
      Fail("the floor program failed");
    }
    cpu += CpuMs(f.usage);
  }
  return {Millis(Clock::now() - start), cpu / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 40;
  const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  TempDir dir;
  const std::string config = dir.path() + "/verifier.conf";
  WriteFile(config, "probe = no\n");
  const std::map<std::string, std::string> env = {{"COM_REGISTRY_PATH", WriteRegistry(dir.path(), VERIFIER_SERVER_PATH)},
                                                  {"VERIFIER_CONFIG", config}};
  const std::vector<std::string> client = {VERIFY_CLIENT_PATH, "alice@example.com"};
  const std::vector<std::string> floor = {START_FLOOR_PATH};

  // The first runs bring the programs and libraries into the page cache.
  for (int i = 0; i < 3; ++i) {
    CheckTranscript(RunProgram(client, env));
    RunProgram(floor, env);
  }
  std::vector<double> client_ms, floor_ms, client_cpu, floor_cpu, wall_ratio, cpu_ratio;
  for (int i = 0; i < pairs; ++i) {
    Finished c, f;
    if (i % 2 == 0) {
      c = RunProgram(client, env);
      f = RunProgram(floor, env);
    } else {
      f = RunProgram(floor, env);
      c = RunProgram(client, env);
    }
    CheckTranscript(c);
    if (f.exit_code != 0) Fail("the floor program failed");
    client_ms.push_back(c.wall_ms);
    floor_ms.push_back(f.wall_ms);
    client_cpu.push_back(CpuMs(c.usage));
    floor_cpu.push_back(CpuMs(f.usage));
  }
  const double wall = Median(client_ms) / Median(floor_ms), cpu = Median(client_cpu) / Median(floor_cpu);
  std::printf("one run with probing off, %d alternated pairs (ms, medians)\n", pairs);
  std::printf("%-34s %9s %9s %9s %9s\n", "", "wall", "p10", "p90", "CPU");
  auto row = [](const char* name, const std::vector<double>& v, const std::vector<double>& c) {
    std::printf("%-34s %9.2f %9.2f %9.2f %9.2f\n", name, Median(v), Percentile(v, 0.1), Percentile(v, 0.9),
                Median(c));
  };
  row("client run (mailverify + its server)", client_ms, client_cpu);
  row("floor (bench_start_floor + child)", floor_ms, floor_cpu);
  std::printf("ratio of medians: wall %.3f, CPU %.2f\n", wall, cpu);

  const Batch floors = AllAtOnce(floor, env, clients, false);
  const Batch many = AllAtOnce(client, env, clients, true);
  std::printf("%d at once: clients %.0f ms wall, %.2f ms CPU each, all correct; floors %.0f ms wall, %.2f ms CPU each\n",
              clients, many.wall_ms, many.cpu_ms_each, floors.wall_ms, floors.cpu_ms_each);

  Summary("7a", "client run / two-process floor, wall", Format("%.3f", wall));
  Summary("7b", "client run / two-process floor, CPU",
          Format("%.2f (%.2f vs %.2f ms)", cpu, Median(client_cpu), Median(floor_cpu)));
  Summary("7c", Format("%d clients at once, CPU per client", clients),
          Format("%.2f ms (floor %.2f ms)", many.cpu_ms_each, floors.cpu_ms_each));
  return 0;
}
