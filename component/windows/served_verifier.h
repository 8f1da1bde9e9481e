// The object a Windows local server hands its client: forwards every call of
// IEmailVerifier2 to the object that does the work, answers IDispatch from
// the type library (so scripts can call it by name), gives each failure an
// error object saying why, notes each call as the client being alive, and
// holds the server's references while it lives, so the process ends once
// the client has let go.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier::windows {

// The function-table side of a dual interface's type information (for
// IEmailVerifier2 it holds IEmailVerifier's too), from the type library in
// `program` (a .tlb or a program with one embedded) into *info; the failure
// when it cannot be had.
HRESULT LoadVerifierTypeInfo(const wchar_t* program, REFIID iid, com::ComPtr<ITypeInfo>& info);

class ServedVerifier final
    : public com::TypeInfoDispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier,
                                         &IID_IEmailVerifier2> {
 public:
  // type_info may be empty: then IDispatch by name answers E_NOTIMPL. An
  // inner object with IEmailVerifier alone is served as it is: the client's
  // QueryInterface for IEmailVerifier2 gets E_NOINTERFACE, as from a
  // component older than it. Holds server until it goes, after inner.
  ServedVerifier(com::ComPtr<IEmailVerifier> inner, com::ComPtr<ITypeInfo> type_info,
                 com::ServerReferences& server);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;

  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override;
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override;
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* text) override;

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
  using Dispatch = com::TypeInfoDispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch,
                                               &IID_IEmailVerifier, &IID_IEmailVerifier2>;

  ~ServedVerifier() override;

  com::ComPtr<IEmailVerifier> inner_;
  com::ComPtr<IEmailVerifier2> inner2_;  // the same object, when it has IEmailVerifier2
  com::ServerReferences& server_;
};

}  // namespace verifier::windows
