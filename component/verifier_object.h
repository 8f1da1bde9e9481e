// The component's COM object: one instance checks one address, in the
// background, while its client polls get_Status.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/check_pipeline.h"
#include "component/settings.h"
#include "verifier/email_verifier.h"

namespace verifier {

class VerifierObject final : public IEmailVerifier {
 public:
  // settings_error, when not empty, says why the settings could not be read:
  // every check then ends at once as Unknown with that reason.
  VerifierObject(const Settings& settings, std::string settings_error);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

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

 private:
  ~VerifierObject();

  // The worker: waits for the address, then runs the check.
  void Work();
  // Records the outcome and its log line unless an outcome is already there;
  // true if it was taken.
  bool Complete(const CheckOutcome& outcome, const char* log_prefix);
  // Ends a check that overran its deadline, so polling always ends.
  void EnforceDeadline();
  // Copies one result text out under the lock, or E_PENDING before the end.
  HRESULT ResultText(std::string CheckOutcome::*field, BSTR* out);

  const Settings settings_;
  const std::string settings_error_;
  std::atomic<ULONG> references_{1};

  std::mutex mutex_;  // guards everything below that the worker touches
  std::condition_variable submitted_;  // an address came, or the object is closing
  bool closing_ = false;
  std::optional<std::string> email_;
  int timeout_seconds_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<CheckOutcome> outcome_;
  std::atomic<int> status_{kStatusIdle};

  CheckLog log_;
  CancelSignal cancel_;
  std::thread worker_;
};

}  // namespace verifier
