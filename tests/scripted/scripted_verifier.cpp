/*
 * Implements the scripted verifier's calls and the record file they write to. Every interface call
 * goes through Enter, which counts the call per operation, writes its record line, plays any delay
 * and crash, and returns the call number that ResultFor turns into the scripted HRESULT. Getters
 * write their out value only when that HRESULT succeeds.
 */
#include "tests/scripted/scripted_verifier.h"

#include <cstdlib>

Recorder::Recorder(const std::string& path) {
  // With no record path the file stays null and Line does nothing.
  if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
}

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

void Recorder::Line(const std::string& text) {
  if (!file_) return;
  std::fprintf(file_, "%s\n", text.c_str());
  // Flushed after each line, so an _Exit later loses nothing already written.
  std::fflush(file_);
}

// The last Release ends here.
ScriptedVerifier::~ScriptedVerifier() { recorder_.Line("Release"); }

int ScriptedVerifier::Enter(const std::string& op, const std::string& detail) {
  // The count rises before the delay and crash. With "crash get_Status@2", the second get_Status
  // records "get_Status", then "crash", and exits with 70. _Exit runs no destructors, so no
  // "Release" line follows.
  const int call = ++calls_[op];
  recorder_.Line(detail.empty() ? op : op + " " + detail);
  if (const auto delay = scenario_.delays_ms.find(op); delay != scenario_.delays_ms.end())
    Sleep(static_cast<DWORD>(delay->second));
  if (const auto crash = scenario_.crashes.find(op); crash != scenario_.crashes.end() && crash->second == call) {
    recorder_.Line("crash");
    std::_Exit(70);
  }
  return call;
}

HRESULT ScriptedVerifier::put_Email(BSTR email) {
  // The address is recorded unit by unit, so a test sees exactly what came.
  std::string units;
  if (!email) {
    units = "NULL";
  } else {
    char hex[8];
    units = "[";
    for (UINT i = 0; i < SysStringLen(email); ++i) {
      // For example, "ab" is recorded as "put_Email [0061 0062]", and an empty string as
      // "put_Email []".
      std::snprintf(hex, sizeof hex, i ? " %04x" : "%04x", static_cast<unsigned>(email[i]));
      units += hex;
    }
    units += "]";
  }
  const int call = Enter("put_Email", units);
  // The address is kept even when a scripted failure is returned below.
  email_is_null_ = email == nullptr;
  // OLECHAR is wchar_t on Windows and char16_t here: both are UTF-16 units.
  email_.assign(email ? reinterpret_cast<const char16_t*>(email) : u"", SysStringLen(email));
  return scenario_.ResultFor("put_Email", call);
}

HRESULT ScriptedVerifier::get_Status(LONG* status) {
  const int call = Enter("get_Status");
  const HRESULT hr = scenario_.ResultFor("get_Status", call);
  if (FAILED(hr)) return hr;
  // Call n reads the nth status, and calls past the end repeat the last. With statuses 1 2 3, call
  // 5 reads index min(5, 3) - 1 = 2, the value 3. ParseScenario never leaves statuses empty, and a
  // failed call leaves *status untouched.
  const auto& values = scenario_.statuses;
  *status = values[std::min<size_t>(static_cast<size_t>(call), values.size()) - 1];
  return hr;
}

HRESULT ScriptedVerifier::get_Timeout(LONG* seconds) { return GetLong("get_Timeout", timeout_, seconds); }

HRESULT ScriptedVerifier::put_Timeout(LONG seconds) {
  const int call = Enter("put_Timeout", std::to_string(seconds));
  timeout_ = seconds;
  return scenario_.ResultFor("put_Timeout", call);
}

HRESULT ScriptedVerifier::get_ResultCode(LONG* code) { return GetLong("get_ResultCode", 3, code); }

HRESULT ScriptedVerifier::GetLong(const char* op, LONG value, LONG* out) {
  const HRESULT hr = scenario_.ResultFor(op, Enter(op));
  if (SUCCEEDED(hr)) *out = value;
  return hr;
}

HRESULT ScriptedVerifier::GetString(const char* op, BSTR* out) {
  const HRESULT hr = scenario_.ResultFor(op, Enter(op));
  if (FAILED(hr)) return hr;
  // A scripted string, NULL included, wins over the echo. get_Email and get_CleanEmail give NULL
  // until a non-null address was put, and the other accessors give an allocated empty string.
  const auto scripted = scenario_.strings.find(op);
  std::optional<std::u16string> text;
  if (scripted != scenario_.strings.end())
    text = scripted->second;
  else if (std::string(op) == "get_CleanEmail" || std::string(op) == "get_Email")
    text = email_is_null_ ? std::nullopt : std::optional<std::u16string>(email_);
  else
    text = std::u16string();
  if (!text) {
    *out = nullptr;
    return hr;
  }
  *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text->data()), static_cast<UINT>(text->size()));
  return *out ? hr : E_OUTOFMEMORY;
}
