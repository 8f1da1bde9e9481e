// The scripted test component as a local server: it serves one
// ScriptedVerifier per run, following the scenario file named by
// $SCRIPTED_SCENARIO.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/com_toolkit.h"
#include "platform/local_server.h"
#include "tests/scripted/scripted_verifier.h"

int main(int argc, char** argv) {
  if (!com::StartedAsLocalServer(argc, argv)) {
    std::fprintf(stderr, "scripted_component: run by the COM runtime with -Embedding\n");
    return 2;
  }
  Scenario scenario;
  if (const char* path = std::getenv("SCRIPTED_SCENARIO")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "scripted_component: cannot read %s\n", path);
      return 2;
    }
    if (const std::string error = ParseScenario(text.str(), scenario); !error.empty()) {
      std::fprintf(stderr, "scripted_component: %s: %s\n", path, error.c_str());
      return 2;
    }
  }
  // Which descriptors the runtime left us, so tests can see none leaked in.
  std::string fds = "fds";
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds += " " + std::to_string(fd);
  Recorder recorder(scenario.record_path);
  recorder.Line("pid " + std::to_string(getpid()));
  recorder.Line(fds);
  com::LocalClassFactory factory([&]() -> IUnknown* {
    // "crash CreateInstance@1": the server dies as it is asked for the object.
    if (scenario.crashes.count("CreateInstance")) {
      recorder.Line("crash");
      std::_Exit(70);
    }
    return new ScriptedVerifier(scenario, recorder);
  });
  const int status = com::ServeLocalServer({{&CLSID_EmailVerifier, &factory}});
  recorder.Line("exit");
  return status;
}
