// Benchmark 5: peak resident memory of the client and of the component
// during a full check of alice@two-mx.test against the loopback servers.
//
// The client runs under bench/tracer.h, which reads each process's VmHWM
// from /proc at the moment it exits, the client and the server it started
// alike. The largest of five runs counts. The resident memory at exit is
// split by mapping to show where it goes.
//
// Then the same peaks for hostile inputs, once each: the longest argument
// the kernel passes (128 KiB), 100 KiB of "(x)" comments, text made of
// characters the log shows escaped, and 2 MiB and 16 MiB typed on standard
// input; the summary gives the largest of each program's peaks.
//
// usage: bench_memory SERVERS_DIR [runs]   (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tracer.h"
#include "tests/support/client_report.h"
#include "tests/support/loopback_servers.h"

using namespace bench;

namespace {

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
  WriteFile(config, testing_support::LoopbackSettings(net));
  const std::map<std::string, std::string> env = {
      {"COM_REGISTRY_PATH", WriteRegistry(dir.path(), VERIFIER_SERVER_PATH)}, {"VERIFIER_CONFIG", config}};

  ExitRecord client, component;
  for (int i = 0; i < runs; ++i) {
    const TraceResult t = TraceAll({{VERIFY_CLIENT_PATH, "alice@two-mx.test"}}, env);
    const TracedRun& run = t.runs.at(0);
    const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(run.out);
    if (run.exit_code != 0 || !report || report->result != "Valid")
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
  Summary("5a", "client peak RSS", Format("%.2f MiB", client.hwm_kib / 1024.0));
  Summary("5b", "component peak RSS", Format("%.2f MiB", component.hwm_kib / 1024.0));

  // Hostile inputs. Typed input goes through a shell that execs the client
  // with its standard input on a file.
  std::string comments = "a";
  while (comments.size() < 100 * 1024) comments += "(x)";
  comments += "@two-mx.test";
  std::string bidi;
  while (bidi.size() < 120 * 1024) bidi += "\xe2\x80\xae\xc2\x9b";
  bidi += "@two-mx.test";
  const std::string typed_2m = dir.path() + "/typed-2m", typed_16m = dir.path() + "/typed-16m";
  WriteFile(typed_2m, std::string(2u << 20, 'x') + "@two-mx.test\n");
  WriteFile(typed_16m, std::string(16u << 20, 'x') + "@two-mx.test\n");
  const auto typed = [](const std::string& file) {
    return std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" < \"$1\"", VERIFY_CLIENT_PATH, file};
  };
  struct Hostile {
    const char* name;
    std::vector<std::string> argv;
  };
  const Hostile hostile[] = {
      {"128 KiB argument", {VERIFY_CLIENT_PATH, std::string(131071 - 12, 'x') + "@two-mx.test"}},
      {"100 KiB of (x) comments", {VERIFY_CLIENT_PATH, comments}},
      {"120 KiB of escaped characters", {VERIFY_CLIENT_PATH, bidi}},
      {"2 MiB typed", typed(typed_2m)},
      {"16 MiB typed", typed(typed_16m)},
  };
  std::printf("\nhostile inputs: peak resident memory (VmHWM), output size, what the client printed\n");
  long client_largest = -1, component_largest = -1;
  for (const Hostile& h : hostile) {
    const TraceResult t = TraceAll({h.argv}, env);
    long client_kib = -1, component_kib = -1;
    for (const ExitRecord& r : t.exits) {
      if (r.exe == VERIFY_CLIENT_PATH) client_kib = std::max(client_kib, r.hwm_kib);
      if (r.exe == VERIFIER_SERVER_PATH) component_kib = std::max(component_kib, r.hwm_kib);
    }
    const std::string& out = t.runs.at(0).out;
    std::string said = "no verdict";
    if (const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(out))
      said = testing_support::kResultLabel + report->result;
    else if (const auto error = out.find("ERROR: "); error != std::string::npos)
      said = out.substr(error, out.find('\n', error) - error);
    std::printf("  %-30s client %6ld KiB  component %6ld KiB  output %7zu bytes  %s\n", h.name, client_kib,
                component_kib, out.size(), said.c_str());
    client_largest = std::max(client_largest, client_kib);
    component_largest = std::max(component_largest, component_kib);
  }
  Summary("5c", "client peak RSS, hostile inputs, largest", Format("%.2f MiB", client_largest / 1024.0));
  Summary("5d", "component peak RSS, hostile inputs, largest", Format("%.2f MiB", component_largest / 1024.0));
  return 0;
}
