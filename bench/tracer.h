// Runs programs under ptrace to look at every process of their trees at the
// moment each one exits: its peak resident memory (VmHWM), the descriptors
// it still holds and its resident memory by mapping. Only exits, forks and
// execs stop a traced process, so the programs run at full speed otherwise.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct ExitRecord {
  pid_t pid = 0;
  pid_t parent = 0;   // the traced process that started it; 0 for a root
  std::string exe;    // the program it last executed
  long hwm_kib = -1;  // VmHWM
  long rss_kib = -1;  // VmRSS at exit
  std::vector<std::string> open_fds;  // "N -> target" for each descriptor still open
  std::map<std::string, long> rss_by_mapping_kib;  // from /proc/PID/smaps
};

struct TracedRun {
  int exit_code = -1;  // of the root; -1 when killed
  std::string out;     // the root's standard output
};

struct TraceResult {
  std::vector<TracedRun> runs;        // one per program, in the order given
  std::vector<ExitRecord> exits;      // every traced process, in the order they exited
  double wall_ms = 0;                 // first start to last exit
};

// Starts every argv at once (standard input /dev/null, output captured, env
// added to ours, no other descriptor), follows their children, and returns
// when all have ended (killing them all after kRunLimitMs). extra_fd >= 0 hands each program one more descriptor
// under that number (open on /dev/null), as a careless caller would.
TraceResult TraceAll(const std::vector<std::vector<std::string>>& argvs, const std::map<std::string, std::string>& env,
                     int extra_fd = -1);

}  // namespace bench
