// The list object a Windows local server hands its client: forwards every
// call of IEmailVerifierBatch to the object that does the work, answers
// IDispatch from the type library, gives each failure an error object saying
// why, notes each call as the client being alive, and holds the server's
// references while it lives.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier::windows {

class ServedBatch final
    : public com::TypeInfoDispatchObject<IEmailVerifierBatch, &IID_IUnknown, &IID_IDispatch,
                                         &IID_IEmailVerifierBatch> {
 public:
  // type_info may be empty: then IDispatch by name answers E_NOTIMPL. Holds
  // server until it goes, after inner.
  ServedBatch(com::ComPtr<IEmailVerifierBatch> inner, com::ComPtr<ITypeInfo> type_info,
              com::ServerReferences& server);

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;

  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_Jobs(LONG* jobs) override;
  HRESULT STDMETHODCALLTYPE put_Jobs(LONG jobs) override;
  HRESULT STDMETHODCALLTYPE Add(BSTR email, LONG* index) override;
  HRESULT STDMETHODCALLTYPE Next(LONG wait_ms, LONG* index) override;
  HRESULT STDMETHODCALLTYPE get_Pending(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Completed(LONG* count) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;
  HRESULT STDMETHODCALLTYPE get_HostCheck(BSTR* finding) override;
  HRESULT STDMETHODCALLTYPE get_CanVerify(VARIANT_BOOL* can) override;
  HRESULT STDMETHODCALLTYPE get_Index(LONG* index) override;
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override;
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override;
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override;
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
  HRESULT STDMETHODCALLTYPE get_FromStore(VARIANT_BOOL* remembered) override;

 private:
  using Dispatch = com::TypeInfoDispatchObject<IEmailVerifierBatch, &IID_IUnknown, &IID_IDispatch,
                                               &IID_IEmailVerifierBatch>;

  ~ServedBatch() override;

  com::ComPtr<IEmailVerifierBatch> inner_;
  com::ServerReferences& server_;
};

}  // namespace verifier::windows
