// The scripted test component as a local server: it serves one
// ScriptedVerifier per run, following the scenario file named by
// $SCRIPTED_SCENARIO.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/local_server.h"
#include "tests/scripted/scripted_verifier.h"

namespace {

class Factory final : public IClassFactory {
 public:
  Factory(const Scenario& scenario, Recorder& recorder) : scenario_(scenario), recorder_(recorder) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // "crash CreateInstance@1": the server dies as it is asked for the object.
    if (scenario_.crashes.count("CreateInstance")) {
      recorder_.Line("crash");
      std::_Exit(70);
    }
    auto* verifier = new ScriptedVerifier(scenario_, recorder_);
    const HRESULT hr = verifier->QueryInterface(iid, object);
    verifier->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const Scenario& scenario_;
  Recorder& recorder_;
};

}  // namespace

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
  Factory factory(scenario, recorder);
  const int status = com::ServeLocalServer(CLSID_EmailVerifier, &factory);
  recorder.Line("exit");
  return status;
}
