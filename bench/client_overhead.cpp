// Benchmark 1: the cost of a whole client run beyond its one 100 ms pause.
//
// The client checks an address against the scripted component, which
// reports the check complete at the first poll; the floor is a program that
// only sleeps 100 ms. Both are started the same way (posix_spawn, output on
// a pipe that is read to the end, reaped with wait4), alternately, and the
// figure is the ratio of the median wall times.
//
// usage: bench_client_overhead [runs]   (default 30)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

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

  // The first runs load the programs and libraries into the page cache.
  for (int i = 0; i < 2; ++i) {
    RunProgram(client, env);
    RunProgram(floor, env);
  }
  std::vector<double> client_ms, floor_ms, client_cpu_ms;
  for (int i = 0; i < runs; ++i) {
    const Finished c = RunProgram(client, env);
    // One dot: the scripted component said "complete" at the first poll.
    if (c.exit_code != 0 || c.out.find("Please, wait....\n------------------ CHECK COMPLETE") == std::string::npos ||
        c.out.find("------------------------ OK ------------------------\n") == std::string::npos)
      Fail("the client's transcript is not a complete report:\n" + c.out);
    client_ms.push_back(c.wall_ms);
    // CPU of the client and its reaped server together.
    client_cpu_ms.push_back((c.usage.ru_utime.tv_sec + c.usage.ru_stime.tv_sec) * 1e3 +
                            (c.usage.ru_utime.tv_usec + c.usage.ru_stime.tv_usec) / 1e3);
    const Finished f = RunProgram(floor, env);
    if (f.exit_code != 0) Fail("the floor program failed");
    floor_ms.push_back(f.wall_ms);
  }
  const double client_median = Median(client_ms), floor_median = Median(floor_ms);
  const double ratio = client_median / floor_median;
  std::printf("client run against a component that completes at once, %d runs each (ms)\n", runs);
  std::printf("%-34s %9s %9s %9s\n", "", "median", "p10", "p90");
  std::printf("%-34s %9.2f %9.2f %9.2f\n", "client run (verify + server)", client_median,
              Percentile(client_ms, 0.1), Percentile(client_ms, 0.9));
  std::printf("%-34s %9.2f %9.2f %9.2f\n", "floor (sleep 100 ms)", floor_median, Percentile(floor_ms, 0.1),
              Percentile(floor_ms, 0.9));
  std::printf("%-34s %9.2f\n", "overhead (difference of medians)", client_median - floor_median);
  std::printf("%-34s %9.2f\n", "CPU of client + server (median)", Median(client_cpu_ms));
  std::printf("ratio of medians: %.3f\n", ratio);
  Summary("1", "client run / 100 ms floor", Format("%.3f (%.2f ms over)", ratio, client_median - floor_median),
          "<= 1.05", ratio <= 1.05);
  return 0;
}
