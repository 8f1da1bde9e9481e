// The scripted test component as a Windows local server: COM starts it for
// CoCreateInstance(CLSCTX_LOCAL_SERVER) with -Embedding, it hands out one
// ScriptedVerifier (single use) and exits when that object's last reference
// goes, as the real component does.
//
// Where the scenario comes from: COM need not start the server with the
// client's environment (on Windows the COM launcher starts it, not the
// client), so the class registration names the scenario file on the
// server's command line:
//   LocalServer32 = "...\scripted_component.exe" /scenario C:\path\scenario.txt
// and the test writes each run's scenario to that file. Without /scenario
// the server reads SCRIPTED_SCENARIO, as the POSIX server does.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include "platform/windows_api.h"
#include "component/windows/served_verifier.h"
#include "component/windows/single_use_server.h"
#include "platform/com_toolkit.h"
#include "tests/scripted/scripted_verifier.h"

#include <shellapi.h>

namespace {

// A client that dies without releasing its object is not noticed here (COM
// runs such objects down only after minutes, if at all), so a server that
// hears no call for this long gives up.
constexpr verifier::windows::SilenceLimits kSilenceLimits = {60000, 60000};

// "/scenario PATH" (or "-scenario PATH") from the registered command line,
// else SCRIPTED_SCENARIO; empty when neither is there.
std::wstring ScenarioPath() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring path;
  for (int i = 1; argv && i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], L"/scenario") == 0 || _wcsicmp(argv[i], L"-scenario") == 0) {
      path = argv[i + 1];
      break;
    }
  }
  if (argv) LocalFree(argv);
  if (path.empty()) {
    const DWORD size = GetEnvironmentVariableW(L"SCRIPTED_SCENARIO", nullptr, 0);
    if (size > 1) {
      path.resize(size);
      path.resize(GetEnvironmentVariableW(L"SCRIPTED_SCENARIO", &path[0], size));
    }
  }
  return path;
}

bool ReadText(const std::wstring& path, std::string& text) {
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (!in) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Serves one ScriptedVerifier until its client lets go or falls silent; the
// exit status.
int Serve(const Scenario& scenario, Recorder& recorder) {
  com::ServerReferences references(verifier::windows::EndServing);
  const com::Apartment apartment;
  if (FAILED(apartment.result())) {
    std::fprintf(stderr, "scripted_component: CoInitialize failed (%08lx)\n",
                 static_cast<unsigned long>(apartment.result()));
    return 2;
  }
  com::LocalClassFactory factory(
      [&]() -> IUnknown* {
        // "crash CreateInstance@1": the server dies as it is asked for the object.
        if (scenario.crashes.count("CreateInstance")) {
          recorder.Line("crash");
          std::_Exit(70);
        }
        com::ComPtr<IEmailVerifier> scripted;
        scripted.attach(new ScriptedVerifier(scenario, recorder));
        // No type information: the client calls by the function table only.
        return static_cast<IEmailVerifier*>(new verifier::windows::ServedVerifier(std::move(scripted), {}, references));
      },
      &references);
  const HRESULT served = verifier::windows::ServeSingleUse(CLSID_EmailVerifier, &factory, references, kSilenceLimits);
  if (FAILED(served)) {
    std::fprintf(stderr, "scripted_component: CoRegisterClassObject failed (%08lx)\n",
                 static_cast<unsigned long>(served));
    return 2;
  }
  return 0;
}

}  // namespace

int main() {
  const std::wstring path = ScenarioPath();
  if (path.empty()) {
    std::fprintf(stderr, "scripted_component: no scenario (register \"/scenario PATH\" or set SCRIPTED_SCENARIO)\n");
    return 2;
  }
  std::string text;
  if (!ReadText(path, text)) {
    std::fprintf(stderr, "scripted_component: cannot read %s\n", Narrow(path).c_str());
    return 2;
  }
  Scenario scenario;
  if (const std::string error = ParseScenario(text, scenario); !error.empty()) {
    std::fprintf(stderr, "scripted_component: %s: %s\n", Narrow(path).c_str(), error.c_str());
    return 2;
  }
  Recorder recorder(scenario.record_path);
  recorder.Line("pid " + std::to_string(GetCurrentProcessId()));

  const int status = Serve(scenario, recorder);
  // The last line: the apartment has released any object its client left.
  if (status == 0) recorder.Line("exit");
  return status;
}
