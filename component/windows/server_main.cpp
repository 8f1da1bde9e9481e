// The verifier component as a Windows COM local server.
//
//   verifier_server /RegServer     registers the class, its ProgIDs and the
//                                  type library embedded in this program
//   verifier_server /UnregServer   removes all of that again
//   verifier_server -Embedding     how COM starts it for a client
//   verifier_server /Batch -Embedding   the same for the list object
//
// Started by COM, it hands out one object (single use: every client gets a
// process of its own, as on POSIX) and ends when that object's last
// reference, and any lock on its class factory, goes. Under Wine a multiple-use registration was tried and
// dropped: its CoRevokeClassObject hung, leaving the process behind.
#include <winsock2.h>  // before windows.h, which would bring in the old winsock.h
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <utility>

#include "component/batch/batch_object.h"
#include "component/os/os.h"
#include "component/settings.h"
#include "component/verifier_object.h"
#include "component/windows/registration.h"
#include "component/windows/served_batch.h"
#include "component/windows/served_verifier.h"
#include "component/windows/single_use_server.h"
#include "component/windows/win_text.h"
#include "platform/com_toolkit.h"

namespace {

using verifier::windows::PrintLine;
using verifier::windows::Stream;

// How long a server that hears nothing waits: for its client to ask for the
// object, and between the client's calls (single_use_server.h says why).
constexpr verifier::windows::SilenceLimits kSilenceLimits = {60000, 10 * 60000};

enum class Mode { Usage, Register, Unregister, Serve };

// "/RegServer", "-regserver", ... as COM and installers pass them; batch
// is set by the switch the list object's class is registered with.
Mode ModeFromCommandLine(std::wstring& unknown, bool& batch) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Mode mode = Mode::Usage;
  for (int i = 1; argv && i < argc; ++i) {
    const wchar_t* arg = argv[i];
    if (*arg == L'/' || *arg == L'-') ++arg;
    if (_wcsicmp(arg, L"RegServer") == 0) {
      mode = Mode::Register;
    } else if (_wcsicmp(arg, L"UnregServer") == 0) {
      mode = Mode::Unregister;
    } else if (_wcsicmp(arg, L"Embedding") == 0 || _wcsicmp(arg, L"Automation") == 0) {
      mode = Mode::Serve;
    } else if (_wcsicmp(arg, verifier::windows::kBatchSwitch + 1) == 0) {
      batch = true;
    } else {
      unknown = argv[i];
      mode = Mode::Usage;
      break;
    }
  }
  if (argv) LocalFree(argv);
  return mode;
}

int Registration(Mode mode) {
  const com::Apartment apartment;
  if (FAILED(apartment.result())) {
    PrintLine(Stream::Error,
              L"verifier_server: COM cannot start: " + verifier::windows::SystemMessage(apartment.result()));
    return 1;
  }
  const std::wstring program = verifier::windows::ProgramPath();
  const std::wstring error =
      mode == Mode::Register ? verifier::windows::Register(program) : verifier::windows::Unregister();
  if (!error.empty()) {
    PrintLine(Stream::Error, L"verifier_server: " + error);
    if (error.find(L"0x80070005") != std::wstring::npos || error.find(L"0x8002801C") != std::wstring::npos)
      PrintLine(Stream::Error, L"verifier_server: run it from an administrator's command prompt");
    return 1;
  }
  PrintLine(Stream::Out, mode == Mode::Register
                             ? L"verifier_server: registered " + program + L" as " + verifier::windows::kProgId
                             : std::wstring(L"verifier_server: unregistered"));
  return 0;
}

int Serve(bool batch) {
  const std::string startup_error = verifier::os::StartProcess();

  // Settings that cannot be read make every check end as Unknown with the
  // reason, which the client shows: nobody sees this process's console.
  verifier::Settings settings;
  const std::string settings_error =
      startup_error.empty() ? verifier::LoadComponentSettings(settings) : startup_error;

  // Outlives the apartment: objects a client never released go as COM leaves.
  com::ServerReferences references(verifier::windows::EndServing);
  const com::Apartment apartment;
  if (FAILED(apartment.result())) return 1;
  // Without its type information the object still works by its function
  // table; only scripts (IDispatch by name) lose it.
  com::ComPtr<ITypeInfo> type_info;
  verifier::windows::LoadVerifierTypeInfo(verifier::windows::ProgramPath().c_str(),
                                          batch ? IID_IEmailVerifierBatch : IID_IEmailVerifier2, type_info);
  // A check needs memory and a thread: either failing fails the creation,
  // never the process.
  com::LocalClassFactory factory(
      [&]() -> IUnknown* {
        if (batch) {
          com::ComPtr<IEmailVerifierBatch> inner;
          inner.attach(new verifier::BatchObject(settings, settings_error));
          return static_cast<IEmailVerifierBatch*>(
              new verifier::windows::ServedBatch(std::move(inner), type_info.share(), references));
        }
        com::ComPtr<IEmailVerifier> inner;
        inner.attach(new verifier::VerifierObject(settings, settings_error));
        // Its IUnknown is the one of IEmailVerifier2 (it also presents ISupportErrorInfo).
        return static_cast<IEmailVerifier2*>(
            new verifier::windows::ServedVerifier(std::move(inner), type_info.share(), references));
      },
      &references);
  const HRESULT served = verifier::windows::ServeSingleUse(batch ? CLSID_EmailVerifierBatch : CLSID_EmailVerifier,
                                                           &factory, references, kSilenceLimits);
  return SUCCEEDED(served) ? 0 : 1;
}

}  // namespace

// A windows-subsystem program, so that COM starting it shows no console
// window; run by hand it prints to the console it was started from.
int main() {
  std::wstring unknown;
  bool batch = false;
  const Mode mode = ModeFromCommandLine(unknown, batch);
  if (mode != Mode::Serve) verifier::windows::UseParentConsole();
  switch (mode) {
    case Mode::Register:
    case Mode::Unregister:
      return Registration(mode);
    case Mode::Serve:
      return Serve(batch);
    case Mode::Usage:
      break;
  }
  if (!unknown.empty()) PrintLine(Stream::Error, L"verifier_server: unknown option " + unknown);
  PrintLine(Stream::Error,
            L"verifier_server: this is the verifier component; the mailverify client starts it.\n"
            L"  verifier_server /RegServer     register it (from an administrator's command prompt)\n"
            L"  verifier_server /UnregServer   remove the registration");
  return 2;
}
