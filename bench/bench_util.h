// What the benchmarks share: statistics, scratch directories, a class
// registry naming a server, the loopback servers' block, starting programs
// the way a shell would, and the summary line run.sh collects. The client's
// report is read with tests/support/client_report.h, the servers' settings
// are tests/support/loopback_servers.h's.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values);
// p in [0, 1]; nearest rank.
double Percentile(std::vector<double> values, double p);

// A scratch directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  const std::string& path() const { return path_; }

 private:
  testing_support::TempDir dir_;
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);

// Writes DIR/registry naming server as the local server of the verifier
// class and of the list class (EmailVerifierBatch), and returns that directory (for COM_REGISTRY_PATH).
std::string WriteRegistry(const std::string& dir, const std::string& server);

// The loopback block ("127.N") of servers started by tests/servers/start.sh
// into servers_dir; exits with a message when they are not running.
std::string ServersNet(const std::string& servers_dir);

// A started program: standard input /dev/null, standard output on a pipe
// this side reads, standard error shared, no other descriptor. env is added
// to our environment.
struct Child {
  std::string program;
  pid_t pid = -1;
  int out_fd = -1;
  Clock::time_point started;
};
Child Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// No program a benchmark starts takes near this long; past it, it is killed.
constexpr int kRunLimitMs = 60000;

struct Finished {
  int exit_code = -1;  // -1: killed by a signal (or for running past kRunLimitMs)
  std::string out;
  double wall_ms = 0;  // from just before the spawn to the reaping
  rusage usage{};
};
// Reads the child's output to the end and reaps it; kills it first if it is
// still running kRunLimitMs after its start.
Finished Wait(Child& child);

// Spawn and Wait.
Finished RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// User and system CPU of a rusage, in milliseconds.
double CpuMs(const rusage& usage);
// CPU of this process's reaped children and their reaped descendants.
double ChildrenCpuMs();

// The line run.sh collects for its table of figures: "SUMMARY|id|what|figure".
void Summary(const std::string& id, const std::string& what, const std::string& figure);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Exits with a message naming what failed.
[[noreturn]] void Fail(const std::string& what);

}  // namespace bench
