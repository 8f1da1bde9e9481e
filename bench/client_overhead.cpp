// Benchmark 1: the cost of a whole client run beyond its one 100 ms pause.
//
// The client checks an address against the scripted component, which
// reports the check complete at the first poll; the floor is a program that
// only sleeps 100 ms. Both are started the same way (posix_spawn, output on
// a pipe that is read to the end, reaped with wait4), alternately, and the
// figure is the ratio of the median wall times. A third program, the same
// pause in a C++ program that prints through iostream, shows how much of the
// difference is the C++ runtime's loading, which client and server each pay;
// in-process timings of activation and release are benchmark 2's.
//
// usage: bench_client_overhead [runs]   (default 30)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/client_report.h"

using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 30;
  TempDir dir;
  const std::string registry = WriteRegistry(dir.path(), SCRIPTED_COMPONENT_PATH);
  const std::string scenario = dir.path() + "/complete.scenario";
  WriteFile(scenario, "status 3\n");
  const std::map<std::string, std::string> env = {{"COM_REGISTRY_PATH", registry},
                                                  {"SCRIPTED_SCENARIO", scenario}};
  const std::vector<std::string> client = {VERIFY_CLIENT_PATH, "alice@example.com"};
  const std::vector<std::string> floor = {SLEEP_FLOOR_PATH};
  const std::vector<std::string> floor_cxx = {SLEEP_FLOOR_CXX_PATH};

  // The first runs load the programs and libraries into the page cache.
  for (int i = 0; i < 2; ++i) {
    RunProgram(client, env);
    RunProgram(floor, env);
    RunProgram(floor_cxx, env);
  }
  auto cpu_ms = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  std::vector<double> client_ms, floor_ms, cxx_ms, client_cpu_ms, floor_cpu_ms, cxx_cpu_ms;
  for (int i = 0; i < runs; ++i) {
    const Finished c = RunProgram(client, env);
    // One dot: the scripted component said "complete" at the first poll.
    const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(c.out);
    if (c.exit_code != 0 || !report || report->dots != 1)
      Fail("the client's transcript is not a complete report:\n" + c.out);
    client_ms.push_back(c.wall_ms);
    // CPU of the client and its reaped server together.
    client_cpu_ms.push_back(cpu_ms(c.usage));
    const Finished f = RunProgram(floor, env);
    if (f.exit_code != 0) Fail("the floor program failed");
    floor_ms.push_back(f.wall_ms);
    floor_cpu_ms.push_back(cpu_ms(f.usage));
    const Finished x = RunProgram(floor_cxx, env);
    if (x.exit_code != 0) Fail("the C++ floor program failed");
    cxx_ms.push_back(x.wall_ms);
    cxx_cpu_ms.push_back(cpu_ms(x.usage));
  }
  const double client_median = Median(client_ms), floor_median = Median(floor_ms);
  const double ratio = client_median / floor_median;
  std::printf("client run against a component that completes at once, %d runs each (ms)\n", runs);
  std::printf("%-38s %9s %9s %9s %9s\n", "", "median", "p10", "p90", "CPU");
  auto row = [](const char* name, const std::vector<double>& v, const std::vector<double>& cpu) {
    std::printf("%-38s %9.2f %9.2f %9.2f %9.2f\n", name, Median(v), Percentile(v, 0.1), Percentile(v, 0.9), Median(cpu));
  };
  row("client run (mailverify + its server)", client_ms, client_cpu_ms);
  row("floor (sleep 100 ms)", floor_ms, floor_cpu_ms);
  row("C++ floor (iostream line, sleep)", cxx_ms, cxx_cpu_ms);
  std::printf("overhead over the floor: %.2f ms, of which loading the C++ runtime, once per process: %.2f ms\n",
              client_median - floor_median, Median(cxx_ms) - floor_median);
  std::printf("ratio of medians: %.3f\n", ratio);
  Summary("1", "client run / 100 ms floor", Format("%.3f (%.2f ms over)", ratio, client_median - floor_median));
  return 0;
}
