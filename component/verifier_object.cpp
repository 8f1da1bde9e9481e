#include "component/verifier_object.h"

#include <algorithm>
#include <limits>

#include "component/com_values.h"

namespace verifier {
namespace {

using com::Guard;

}  // namespace

VerifierObject::VerifierObject(const Settings& settings, std::string settings_error, CheckRunner runner,
                               std::chrono::milliseconds grace)
    : settings_(settings),
      settings_error_(std::move(settings_error)),
      runner_(std::move(runner)),
      grace_(grace),
      deadline_ms_(settings.deadline_ms),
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

HRESULT VerifierObject::put_Email(BSTR email) {
  return Guard([&] {
    std::string address = ToUtf8(email);
    std::lock_guard<std::mutex> lock(mutex_);
    if (email_) return E_UNEXPECTED;  // one instance checks one address
    email_ = std::move(address);
    submitted_at_ = std::chrono::steady_clock::now();
    deadline_ = submitted_at_ + deadline_ms_;
    state_.SetStage(kStatusSyntax);
    submitted_.notify_one();
    return S_OK;
  });
}

void VerifierObject::Work() {
  const std::string* address;
  std::chrono::steady_clock::time_point deadline;
  LONG max_age_s;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    submitted_.wait(lock, [this] { return email_.has_value() || closing_; });
    if (!email_) return;
    // Set once and never changed again, so read without a copy.
    address = &*email_;
    deadline = deadline_;
    max_age_s = max_age_s_;
  }
  try {
    RunAndComplete(*address, deadline, max_age_s);
  } catch (...) {
    // Not even the failure could be told (no memory): the deadline path
    // gives the verdict, so polling still ends.
  }
}

void VerifierObject::RunAndComplete(const std::string& address, std::chrono::steady_clock::time_point deadline,
                                    LONG max_age_s) {
  CheckOutcome outcome;
  if (!settings_error_.empty()) {
    outcome = UnusableSettingsOutcome(settings_error_, state_.log());
  } else {
    try {
      Settings settings = settings_;
      settings.max_age_s = max_age_s;
      outcome = runner_(address, settings, deadline, cancel_, state_.log(),
                        [this](CheckStatus stage) { state_.SetStage(stage); });
    } catch (...) {
      outcome = FailureOfCurrentException(state_.log());
    }
  }
  state_.Complete(std::move(outcome), "verdict: ");
}

void VerifierObject::EnforceDeadline() {
  std::chrono::milliseconds allowed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!email_ || std::chrono::steady_clock::now() < deadline_ + grace_) return;
    allowed = deadline_ms_;
  }
  if (state_.Stage() == kStatusComplete) return;
  // The verdict first, then the worker stopped: stopped first, it could
  // give its own "cancelled" verdict before this one.
  if (state_.Complete(OverrunOutcome(allowed), "deadline passed; verdict: ")) cancel_.Fire();
}

HRESULT VerifierObject::get_Email(BSTR* email) {
  if (!email) return E_POINTER;
  *email = nullptr;
  return Guard([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return email_ ? ToBstr(*email_, email) : S_OK;
  });
}

HRESULT VerifierObject::get_Status(LONG* status) {
  if (!status) return E_POINTER;
  return Guard([&] {
    EnforceDeadline();
    *status = state_.Stage();
    return S_OK;
  });
}

HRESULT VerifierObject::get_Timeout(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // The deadline in force, rounded up to whole seconds.
  *seconds = static_cast<LONG>((deadline_ms_.count() + 999) / 1000);
  return S_OK;
}

HRESULT VerifierObject::put_Timeout(LONG seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (email_) return E_UNEXPECTED;  // the running check keeps its deadline
  if (seconds < 1 || seconds > 3600) return E_INVALIDARG;
  deadline_ms_ = std::chrono::seconds(seconds);
  return S_OK;
}

HRESULT VerifierObject::Finished(CheckOutcome& outcome) {
  auto given = state_.Outcome();
  if (!given) return E_PENDING;
  outcome = std::move(*given);
  return S_OK;
}

template <typename T, typename Get>
HRESULT VerifierObject::ResultValue(T* out, Get get) {
  if (!out) return E_POINTER;
  *out = T{};
  return Guard([&] {
    CheckOutcome outcome;
    if (const HRESULT hr = Finished(outcome); FAILED(hr)) return hr;
    return get(outcome, out);
  });
}

HRESULT VerifierObject::get_ResultString(BSTR* result) {
  return ResultValue(result, outcome_value::ResultString);
}

HRESULT VerifierObject::get_Comment(BSTR* comment) { return ResultValue(comment, outcome_value::Comment); }

HRESULT VerifierObject::get_CleanEmail(BSTR* email) { return ResultValue(email, outcome_value::CleanEmail); }

HRESULT VerifierObject::get_Log(BSTR* log) {
  if (!log) return E_POINTER;
  *log = nullptr;
  // The log so far is there at any time; it is complete once the status is 3.
  return Guard([&] { return ToBstr(state_.log().Text(), log); });
}

HRESULT VerifierObject::get_ResultCode(LONG* code) { return ResultValue(code, outcome_value::ResultCode); }

HRESULT VerifierObject::get_Reason(VerifyReason* reason) { return ResultValue(reason, outcome_value::Reason); }

HRESULT VerifierObject::get_SmtpCode(LONG* code) { return ResultValue(code, outcome_value::SmtpCode); }

HRESULT VerifierObject::get_EnhancedCode(BSTR* code) { return ResultValue(code, outcome_value::EnhancedCode); }

HRESULT VerifierObject::get_SmtpReply(BSTR* reply) { return ResultValue(reply, outcome_value::SmtpReply); }

HRESULT VerifierObject::get_MailHost(BSTR* host) { return ResultValue(host, outcome_value::MailHost); }

HRESULT VerifierObject::get_IsDisposable(VARIANT_BOOL* listed) {
  return ResultValue(listed, outcome_value::IsDisposable);
}

HRESULT VerifierObject::get_IsFreeProvider(VARIANT_BOOL* listed) {
  return ResultValue(listed, outcome_value::IsFreeProvider);
}

HRESULT VerifierObject::get_IsRoleAccount(VARIANT_BOOL* listed) {
  return ResultValue(listed, outcome_value::IsRoleAccount);
}

HRESULT VerifierObject::get_Suggestion(BSTR* address) { return ResultValue(address, outcome_value::Suggestion); }

HRESULT VerifierObject::get_RetryAfter(LONG* seconds) { return ResultValue(seconds, outcome_value::RetryAfter); }

HRESULT VerifierObject::get_Elapsed(LONG* milliseconds) {
  return ResultValue(milliseconds, [this](const CheckOutcome&, LONG* out) {
    std::chrono::steady_clock::time_point submitted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      submitted = submitted_at_;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(state_.CompletedAt() - submitted);
    *out = static_cast<LONG>(std::min<long long>(took.count(), std::numeric_limits<LONG>::max()));
    return S_OK;
  });
}

HRESULT VerifierObject::get_MaxAge(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *seconds = max_age_s_;
  return S_OK;
}

HRESULT VerifierObject::put_MaxAge(LONG seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (email_) return E_UNEXPECTED;  // the running check keeps what it was given
  if (seconds < -1) return E_INVALIDARG;
  max_age_s_ = seconds;
  return S_OK;
}

HRESULT VerifierObject::Cancel() {
  return Guard([&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!email_) return S_FALSE;  // nothing submitted, nothing running
    }
    if (state_.Stage() == kStatusComplete) return S_FALSE;
    // The verdict is given here, at once, so the caller's next poll sees
    // it; then the worker stops where it stands. Stopped first, the worker
    // could give its own verdict before this one, and a Cancel that ended
    // the check would answer S_FALSE.
    if (!state_.Complete(CancelledOutcome(), "cancelled; verdict: ")) return S_FALSE;
    cancel_.Fire();
    return S_OK;
  });
}

}  // namespace verifier
