// The scripted verifier component as a Windows local server: COM starts it
// for CoCreateInstance(CLSCTX_LOCAL_SERVER), it hands out one object
// (REGCLS_SINGLEUSE) that answers as the scenario says, and it exits when
// that object's last reference goes.
//
// Where the scenario comes from: a server started by COM need not inherit
// the client's environment (on Windows the COM launcher starts it), so the
// registration names the scenario file on the server's command line:
//   LocalServer32 = "...\scripted_component.exe" /scenario C:\path\scenario.txt
// COM appends -Embedding. Without /scenario the server falls back to the
// SCRIPTED_SCENARIO environment variable, as the POSIX server reads it.
#include <cstdio>
#include <cwchar>
#include <map>
#include <new>
#include <string>

#include "platform/windows_api.h"
#include "tests/scripted/scenario.h"
#include "verifier/email_verifier.h"

#include <shellapi.h>

namespace {

// A server whose client vanished without releasing is never told so; it
// gives up after this long without a call.
constexpr DWORD kIdleLimitMs = 120000;
constexpr UINT_PTR kIdleTimer = 1;

std::wstring g_record_path;
DWORD g_last_activity = 0;
LONG g_objects = 0;

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

// One line per event, opened and closed each time so that a scripted crash
// loses nothing that was recorded before it.
void Record(const std::string& line) {
  if (g_record_path.empty()) return;
  FILE* f = _wfopen(g_record_path.c_str(), L"ab");
  if (!f) return;
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

void LastObjectGone() {
  // The factory is single-use, so with its object gone nothing more can come.
  PostQuitMessage(0);
}

class ScriptedVerifier final : public IEmailVerifier {
 public:
  explicit ScriptedVerifier(const Scenario& scenario) : scenario_(scenario) {
    InterlockedIncrement(&g_objects);
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, IID_IEmailVerifier)) {
      *object = static_cast<IEmailVerifier*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      Enter("Release");
      Record("Release");
      delete this;
      if (InterlockedDecrement(&g_objects) == 0) LastObjectGone();
    }
    return static_cast<ULONG>(left);
  }

  // IDispatch: the client calls through the function table only.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IEmailVerifier
  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override {
    const int call = Enter("put_Email");
    std::string line = "put_Email";
    const UINT n = SysStringLen(email);
    for (UINT i = 0; i < n; ++i) {
      char unit[8];
      std::snprintf(unit, sizeof unit, " %04x", static_cast<unsigned>(email[i]));
      line += unit;
    }
    Record(line);
    email_.assign(email ? email : L"", n);
    return scenario_.ResultFor("put_Email", call);
  }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override {
    return GiveString("get_Email", email, &email_);
  }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override {
    const int call = Enter("get_Status");
    Record("get_Status");
    if (!status) return E_POINTER;
    const HRESULT hr = scenario_.ResultFor("get_Status", call);
    if (FAILED(hr)) return hr;
    const size_t last = scenario_.statuses.size() - 1;
    *status = scenario_.statuses.empty() ? 3 : scenario_.statuses[next_status_ < last ? next_status_++ : last];
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override {
    return GiveLong("get_Timeout", seconds, timeout_);
  }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override {
    const int call = Enter("put_Timeout");
    Record("put_Timeout " + std::to_string(seconds));
    timeout_ = seconds;
    return scenario_.ResultFor("put_Timeout", call);
  }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* text) override {
    return GiveString("get_ResultString", text, nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* text) override { return GiveString("get_Log", text, nullptr); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* text) override {
    return GiveString("get_Comment", text, nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override {
    return GiveLong("get_ResultCode", code, 0);
  }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* text) override {
    return GiveString("get_CleanEmail", text, &email_);
  }

 private:
  // Counts the call, then applies the scenario's delay and crash for it.
  int Enter(const char* op) {
    g_last_activity = GetTickCount();
    const int call = ++calls_[op];
    const auto delay = scenario_.delays_ms.find(op);
    if (delay != scenario_.delays_ms.end()) Sleep(static_cast<DWORD>(delay->second));
    const auto crash = scenario_.crashes.find(op);
    if (crash != scenario_.crashes.end() && crash->second == call) {
      Record(std::string("crash ") + op);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    return call;
  }

  HRESULT GiveLong(const char* op, LONG* out, LONG value) {
    const int call = Enter(op);
    Record(op);
    if (!out) return E_POINTER;
    const HRESULT hr = scenario_.ResultFor(op, call);
    if (SUCCEEDED(hr)) *out = value;
    return hr;
  }

  // The scripted string, else `fallback` (or "" without one). A failing call
  // hands out nothing.
  HRESULT GiveString(const char* op, BSTR* out, const std::wstring* fallback) {
    const int call = Enter(op);
    Record(op);
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = scenario_.ResultFor(op, call);
    if (FAILED(hr)) return hr;
    const auto scripted = scenario_.strings.find(op);
    if (scripted != scenario_.strings.end()) {
      if (!scripted->second) return hr;  // scripted NULL
      const std::u16string& s = *scripted->second;
      *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
    } else if (fallback) {
      *out = SysAllocStringLen(fallback->data(), static_cast<UINT>(fallback->size()));
    } else {
      *out = SysAllocString(L"");
    }
    return *out ? hr : E_OUTOFMEMORY;
  }

  const Scenario& scenario_;
  LONG refs_ = 1;
  std::map<std::string, int> calls_;
  size_t next_status_ = 0;
  std::wstring email_;
  LONG timeout_ = 30;
};

class Factory final : public IClassFactory {
 public:
  explicit Factory(const Scenario& scenario) : scenario_(scenario) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of wWinMain for the whole run.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* verifier = new (std::nothrow) ScriptedVerifier(scenario_);
    if (!verifier) return E_OUTOFMEMORY;
    const HRESULT hr = verifier->QueryInterface(iid, object);
    verifier->Release();  // the reference QueryInterface took is the client's
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const Scenario& scenario_;
};

// The scenario path: "/scenario PATH" (or "-scenario PATH") on the command
// line, else SCRIPTED_SCENARIO.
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
    const DWORD n = GetEnvironmentVariableW(L"SCRIPTED_SCENARIO", nullptr, 0);
    if (n > 1) {
      path.resize(n);
      path.resize(GetEnvironmentVariableW(L"SCRIPTED_SCENARIO", &path[0], n));
    }
  }
  return path;
}

bool ReadText(const std::wstring& path, std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// There is no console to tell: a server that cannot start says why on
// stderr and in the record file, and the client sees its creation fail.
int Fail(const std::string& why) {
  std::fprintf(stderr, "scripted_component: %s\n", why.c_str());
  Record("error " + why);
  return 2;
}

void CALLBACK IdleCheck(HWND, UINT, UINT_PTR, DWORD) {
  if (GetTickCount() - g_last_activity > kIdleLimitMs) PostQuitMessage(0);
}

}  // namespace

int main() {
  const std::wstring path = ScenarioPath();
  if (path.empty()) return Fail("no scenario: register \"/scenario PATH\" or set SCRIPTED_SCENARIO");
  std::string text;
  if (!ReadText(path, text)) return Fail("cannot read the scenario file");
  Scenario scenario;
  const std::string error = ParseScenario(text, scenario);
  g_record_path = Widen(scenario.record_path);
  if (!error.empty()) return Fail("scenario: " + error);
  Record("pid " + std::to_string(GetCurrentProcessId()));

  if (FAILED(CoInitialize(nullptr))) return Fail("CoInitialize failed");
  Factory factory(scenario);
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_EmailVerifier, &factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_SINGLEUSE, &cookie);
  if (FAILED(hr)) {
    CoUninitialize();
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(hr));
    return Fail(std::string("CoRegisterClassObject failed: ") + code);
  }
  g_last_activity = GetTickCount();
  SetTimer(nullptr, kIdleTimer, 1000, IdleCheck);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  KillTimer(nullptr, kIdleTimer);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
