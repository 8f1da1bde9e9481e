#include "component/verifier_object.h"

#include <climits>
#include <new>

namespace verifier {
namespace {

// How long past its deadline a check may take to wind down before the object
// gives the verdict itself.
constexpr auto kDeadlineGrace = std::chrono::seconds(2);

constexpr HRESULT E_PENDING_RESULT = MakeHresult(0x8000000Au);  // E_PENDING

std::string ToUtf8(BSTR text) {
  const UINT units = SysStringLen(text);
  if (units == 0 || units > INT_MAX) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

HRESULT ToBstr(const std::string& utf8, BSTR* out) {
  *out = nullptr;
  if (utf8.empty()) {
    *out = SysAllocString(u"");
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  if (utf8.size() > INT_MAX) return E_OUTOFMEMORY;
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!text) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text, units);
  *out = text;
  return S_OK;
}

}  // namespace

VerifierObject::VerifierObject(const Settings& settings, std::string settings_error)
    : settings_(settings),
      settings_error_(std::move(settings_error)),
      timeout_seconds_((settings.deadline_ms + 999) / 1000),
      // Started now, while the client is still busy with the activation, so
      // the check begins the moment the address arrives.
      worker_(&VerifierObject::Work, this) {}

VerifierObject::~VerifierObject() {
  // The client is gone: stop the check where it stands.
  cancel_.Fire();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  submitted_.notify_one();
  worker_.join();
}

HRESULT VerifierObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IEmailVerifier) {
    AddRef();
    *object = static_cast<IEmailVerifier*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG VerifierObject::AddRef() { return ++references_; }

ULONG VerifierObject::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT VerifierObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT VerifierObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT VerifierObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT VerifierObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT VerifierObject::put_Email(BSTR email) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (email_) return E_UNEXPECTED;  // one instance checks one address
  email_ = ToUtf8(email);
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  status_ = kStatusSyntax;
  submitted_.notify_one();
  return S_OK;
}

void VerifierObject::Work() {
  std::string address;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    submitted_.wait(lock, [this] { return email_.has_value() || closing_; });
    if (!email_) return;
    address = *email_;
  }
  CheckOutcome outcome;
  if (!settings_error_.empty()) {
    log_.Line("settings: " + settings_error_);
    outcome.comment = "The component's settings are unusable: " + settings_error_ + ".";
  } else {
    try {
      outcome = RunCheck(address, settings_, deadline_, cancel_, log_, [this](CheckStatus stage) {
        if (status_ != kStatusComplete) status_ = stage;
      });
    } catch (const std::exception& error) {
      // Nothing may cross the function table; a fault becomes an answer.
      log_.Line(std::string("internal error: ") + error.what());
      outcome = CheckOutcome{Verdict::Unknown, {}, "The check failed inside the component: " +
                                                       std::string(error.what()) + "."};
    }
  }
  Complete(outcome, "verdict: ");
}

bool VerifierObject::Complete(const CheckOutcome& outcome, const char* log_prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome_) return false;
  // The log is whole by the time the status says complete.
  log_.Line(log_prefix + std::string(VerdictWord(outcome.verdict)) + " - " + outcome.comment);
  outcome_ = outcome;
  status_ = kStatusComplete;
  return true;
}

void VerifierObject::EnforceDeadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!email_ || outcome_ || std::chrono::steady_clock::now() < deadline_ + kDeadlineGrace) return;
  }
  cancel_.Fire();
  CheckOutcome overrun;
  overrun.comment = "The check did not finish within its deadline of " + std::to_string(timeout_seconds_) +
                    " seconds.";
  Complete(overrun, "deadline passed; verdict: ");
}

HRESULT VerifierObject::get_Email(BSTR* email) {
  if (!email) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *email = nullptr;
  return email_ ? ToBstr(*email_, email) : S_OK;
}

HRESULT VerifierObject::get_Status(LONG* status) {
  if (!status) return E_POINTER;
  EnforceDeadline();
  *status = status_;
  return S_OK;
}

HRESULT VerifierObject::get_Timeout(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *seconds = timeout_seconds_;
  return S_OK;
}

HRESULT VerifierObject::put_Timeout(LONG seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (email_) return E_UNEXPECTED;  // the running check keeps its deadline
  if (seconds < 1 || seconds > 3600) return E_INVALIDARG;
  timeout_seconds_ = seconds;
  return S_OK;
}

HRESULT VerifierObject::ResultText(std::string CheckOutcome::*field, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outcome_) return E_PENDING_RESULT;
    text = (*outcome_).*field;
  }
  return ToBstr(text, out);
}

HRESULT VerifierObject::get_ResultString(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  Verdict verdict;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outcome_) return E_PENDING_RESULT;
    verdict = outcome_->verdict;
  }
  return ToBstr(VerdictWord(verdict), result);
}

HRESULT VerifierObject::get_Comment(BSTR* comment) { return ResultText(&CheckOutcome::comment, comment); }

HRESULT VerifierObject::get_CleanEmail(BSTR* email) { return ResultText(&CheckOutcome::cleaned, email); }

HRESULT VerifierObject::get_Log(BSTR* log) {
  if (!log) return E_POINTER;
  // The log so far is there at any time; it is complete once the status is 3.
  return ToBstr(log_.Text(), log);
}

HRESULT VerifierObject::get_ResultCode(LONG* code) {
  if (!code) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outcome_) return E_PENDING_RESULT;
  *code = static_cast<LONG>(outcome_->verdict);
  return S_OK;
}

}  // namespace verifier
