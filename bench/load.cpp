// Benchmark 6: 50 clients started at once against the real component and
// the loopback servers.
//
// Addresses of five kinds (a known mailbox, an unknown one, a catch-all
// domain, a domain that does not exist, bad syntax) go round the clients.
// Two rounds: the first plain, for the wall time; the second under
// bench/tracer.h, which lists the descriptors every client and server still
// holds when it exits. Both check every transcript in full, and that no
// server outlives its client: this process is the subreaper of the whole
// tree, so a server left running or unreaped would end up as its child.
// The clients start with descriptors 0-2 only, so anything else open at an
// exit was opened and not closed by our programs. A last traced client is
// handed one more descriptor (9), to see whether its server gets it too.
//
// usage: bench_load SERVERS_DIR [clients]   (default 50)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tracer.h"
#include "tests/support/client_report.h"
#include "tests/support/loopback_servers.h"

using namespace bench;

namespace {

struct Case {
  const char* address;
  const char* result;
  const char* comment_has;
};
const Case kCases[] = {
    {"alice@two-mx.test", "Valid", "accepted"},
    {"zed@two-mx.test", "Invalid", "does not exist"},
    {"anyone@catchall.test", "Risky", ""},
    {"alice@nosuch.test", "Invalid", "does not exist"},
    {"john..doe@two-mx.test", "Invalid", "two dots in a row"},
};

const Case& CaseFor(size_t i) { return kCases[i % (sizeof kCases / sizeof kCases[0])]; }

// "" when the transcript is the whole report the case should give.
std::string TranscriptFault(const Case& c, int exit_code, const std::string& out) {
  if (exit_code != 0) return "exit status " + std::to_string(exit_code);
  const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(out);
  if (!report) return "the report's frame is not as it should be";
  if (report->email != c.address) return "Email is " + report->email;
  if (report->result != c.result) return "Result is " + report->result + ": " + report->comment;
  if (report->comment.find(c.comment_has) == std::string::npos) return "Comment is " + report->comment;
  return "";
}

// Processes this subreaper still has below it: servers that outlived their
// clients, running or as zombies. Reaps what it finds.
std::vector<std::string> Leftovers() {
  std::vector<std::string> found;
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t pid; children >> pid;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    found.push_back("pid " + std::to_string(pid) + ": " + line.substr(0, 60));
    kill(pid, SIGKILL);
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return found;
}

int CountFaults(const std::vector<std::string>& addresses, const std::vector<int>& exit_codes,
                const std::vector<std::string>& outs, const char* round) {
  int faults = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string fault = TranscriptFault(CaseFor(i), exit_codes[i], outs[i]);
    if (fault.empty()) continue;
    if (++faults <= 5) std::printf("  %s round, client %zu (%s): %s\n", round, i, addresses[i].c_str(), fault.c_str());
  }
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_load SERVERS_DIR [clients]");
  const std::string net = ServersNet(argv[1]);
  const size_t clients = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 50;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fail("prctl(PR_SET_CHILD_SUBREAPER)");
  TempDir dir;
  const std::string config = dir.path() + "/verifier.conf";
  WriteFile(config, testing_support::LoopbackSettings(net));
  const std::map<std::string, std::string> env = {
      {"COM_REGISTRY_PATH", WriteRegistry(dir.path(), VERIFIER_SERVER_PATH)}, {"VERIFIER_CONFIG", config}};
  std::vector<std::string> addresses;
  std::vector<std::vector<std::string>> argvs;
  for (size_t i = 0; i < clients; ++i) {
    addresses.push_back(CaseFor(i).address);
    argvs.push_back({VERIFY_CLIENT_PATH, addresses.back()});
  }

  // Round 1: plain.
  std::vector<Child> running;
  const auto t0 = Clock::now();
  for (const auto& a : argvs) running.push_back(Spawn(a, env));
  std::vector<int> codes;
  std::vector<std::string> outs;
  for (Child& c : running) {
    const Finished f = Wait(c);
    codes.push_back(f.exit_code);
    outs.push_back(f.out);
  }
  const double wall_ms = Millis(Clock::now() - t0);
  const int faults_plain = CountFaults(addresses, codes, outs, "plain");
  const std::vector<std::string> left_plain = Leftovers();

  // Round 2: traced, for the descriptors.
  const TraceResult t = TraceAll(argvs, env);
  codes.clear();
  outs.clear();
  for (const TracedRun& r : t.runs) {
    codes.push_back(r.exit_code);
    outs.push_back(r.out);
  }
  const int faults_traced = CountFaults(addresses, codes, outs, "traced");
  const std::vector<std::string> left_traced = Leftovers();
  int leaks = 0, servers = 0;
  for (const ExitRecord& r : t.exits) {
    if (r.exe == VERIFIER_SERVER_PATH) ++servers;
    // At exit a process of ours holds its standard streams and nothing else.
    for (const std::string& fd : r.open_fds) {
      const std::string number = fd.substr(0, fd.find(' '));
      if (number == "0" || number == "1" || number == "2") continue;
      if (++leaks <= 5) std::printf("  open at exit in %s (pid %d): %s\n", r.exe.c_str(), r.pid, fd.c_str());
    }
  }

  // A descriptor the client was handed but the server has no use for.
  const TraceResult handed = TraceAll({argvs.at(0)}, env, 9);
  bool passed_on = false;
  for (const ExitRecord& r : handed.exits)
    for (const std::string& fd : r.open_fds)
      if (r.exe == VERIFIER_SERVER_PATH && fd.rfind("9 ", 0) == 0) passed_on = true;
  Leftovers();

  std::printf("%zu clients at once against the real component and the loopback servers\n", clients);
  std::printf("  wall time, first start to last exit:   %8.1f ms (traced round: %.1f ms)\n", wall_ms, t.wall_ms);
  std::printf("  transcripts not as expected:           %d plain, %d traced (of %zu each)\n", faults_plain,
              faults_traced, clients);
  std::printf("  servers seen exiting (traced round):   %d\n", servers);
  std::printf("  processes left behind:                 %zu plain, %zu traced\n", left_plain.size(),
              left_traced.size());
  for (const std::string& l : left_plain) std::printf("    %s\n", l.c_str());
  for (const std::string& l : left_traced) std::printf("    %s\n", l.c_str());
  std::printf("  descriptors open at exit beyond 0-2:   %d\n", leaks);
  std::printf("  a descriptor the client was handed reaches the server: %s\n",
              passed_on ? "yes (still open in the server at its exit)" : "no");
  Summary("6", Format("%zu clients at once", clients),
          Format("wall %.0f ms; %d wrong transcripts, %zu left, %d fds open at exit%s", wall_ms,
                 faults_plain + faults_traced, left_plain.size() + left_traced.size(), leaks,
                 passed_on ? ", client's fds reach server" : ""));
  return 0;
}
