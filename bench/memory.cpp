// Benchmark 5: peak resident memory of the client and of the component
// during a full check of alice@two-mx.test against the loopback servers.
//
// The client runs under bench/tracer.h, which reads each process's VmHWM
// from /proc at the moment it exits, the client and the server it started
// alike. The largest of five runs counts. The resident memory at exit is
// split by mapping to show where it goes.
//
// usage: bench_memory SERVERS_DIR [runs]   (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tracer.h"

using namespace bench;

namespace {

constexpr long kClientTargetKib = 4 * 1024;
constexpr long kComponentTargetKib = 16 * 1024;

void Where(const char* who, const ExitRecord& r) {
  std::vector<std::pair<long, std::string>> parts;
  for (const auto& [mapping, kib] : r.rss_by_mapping_kib) parts.push_back({kib, mapping});
  std::sort(parts.rbegin(), parts.rend());
  std::printf("%s at exit: VmRSS %ld KiB; by mapping:\n", who, r.rss_kib);
  for (size_t i = 0; i < parts.size() && i < 10; ++i)
    std::printf("  %6ld KiB  %s\n", parts[i].first, parts[i].second.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_memory SERVERS_DIR [runs]");
  const std::string net = ServersNet(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  TempDir dir;
  const std::string config = dir.path() + "/verifier.conf";
  WriteFile(config, ServersConfig(net));
  const std::map<std::string, std::string> env = {
      {"COM_REGISTRY_PATH", WriteRegistry(dir.path(), VERIFIER_SERVER_PATH)}, {"VERIFIER_CONFIG", config}};

  ExitRecord client, component;
  for (int i = 0; i < runs; ++i) {
    const TraceResult t = TraceAll({{VERIFY_CLIENT_PATH, "alice@two-mx.test"}}, env);
    const TracedRun& run = t.runs.at(0);
    if (run.exit_code != 0 || run.out.find("\nResult  : Valid\n") == std::string::npos)
      Fail("the client did not report the mailbox valid:\n" + run.out);
    bool saw_client = false, saw_component = false;
    for (const ExitRecord& r : t.exits) {
      if (r.exe == VERIFY_CLIENT_PATH) {
        saw_client = true;
        if (r.hwm_kib > client.hwm_kib) client = r;
      } else if (r.exe == VERIFIER_SERVER_PATH) {
        saw_component = true;
        if (r.hwm_kib > component.hwm_kib) component = r;
      }
    }
    if (!saw_client || !saw_component) Fail("the trace missed the client or the component");
  }
  std::printf("peak resident memory (VmHWM) during a full check, largest of %d runs\n", runs);
  std::printf("  client    %6ld KiB (%.2f MiB)\n", client.hwm_kib, client.hwm_kib / 1024.0);
  std::printf("  component %6ld KiB (%.2f MiB)\n", component.hwm_kib, component.hwm_kib / 1024.0);
  Where("client", client);
  Where("component", component);
  Summary("5a", "client peak RSS", Format("%.2f MiB", client.hwm_kib / 1024.0), "<= 4 MiB",
          client.hwm_kib <= kClientTargetKib);
  Summary("5b", "component peak RSS", Format("%.2f MiB", component.hwm_kib / 1024.0), "<= 16 MiB",
          component.hwm_kib <= kComponentTargetKib);
  return 0;
}
