// The component's COM object: one instance checks one address, in the
// background, while its client polls get_Status. It answers for
// IEmailVerifier and IEmailVerifier2.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "component/cancel_signal.h"
#include "component/check_pipeline.h"
#include "component/check_state.h"
#include "component/settings.h"
#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier {

// What runs one check: RunCheck, or a stand-in in tests.
using CheckRunner = std::function<CheckOutcome(
    std::string_view address, const Settings& settings, std::chrono::steady_clock::time_point deadline,
    const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage)>;

// How long past its deadline a check may take to wind down before the object
// gives the verdict itself.
constexpr std::chrono::milliseconds kDeadlineGrace{2000};

class VerifierObject final : public com::DispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch,
                                                          &IID_IEmailVerifier, &IID_IEmailVerifier2> {
 public:
  // settings_error, when not empty, says why the settings could not be read:
  // every check then ends at once as Unknown with that reason.
  VerifierObject(const Settings& settings, std::string settings_error, CheckRunner runner = RunCheck,
                 std::chrono::milliseconds grace = kDeadlineGrace);

  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override;
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override;
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override;
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override;
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override;

  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override;
  HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* code) override;
  HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* reply) override;
  HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* host) override;
  HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) override;
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override;

 private:
  ~VerifierObject() override;

  // The worker: waits for the address, then runs the check.
  void Work();
  void RunAndComplete(const std::string& address, std::chrono::steady_clock::time_point deadline, LONG max_age_s);
  // Ends a check that overran its deadline, so polling always ends.
  void EnforceDeadline();
  // The verdict once given, or E_PENDING before.
  HRESULT Finished(CheckOutcome& outcome);
  // Writes one value read off the verdict (get(outcome, out) returns the
  // HRESULT) once there is one; *out is cleared first.
  template <typename T, typename Get>
  HRESULT ResultValue(T* out, Get get);

  const Settings settings_;
  const std::string settings_error_;
  const CheckRunner runner_;
  const std::chrono::milliseconds grace_;

  std::mutex mutex_;  // guards the submission below
  std::condition_variable submitted_;  // an address came, or the object is closing
  bool closing_ = false;
  std::optional<std::string> email_;
  std::chrono::milliseconds deadline_ms_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point submitted_at_;  // for get_Elapsed
  LONG max_age_s_ = -1;  // put_MaxAge; -1: remembered answers as long as they are kept

  CheckState state_;
  CancelSignal cancel_;
  std::thread worker_;
};

}  // namespace verifier
