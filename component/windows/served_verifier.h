// The object a Windows local server hands its client: forwards every call of
// IEmailVerifier to the object that does the work, answers IDispatch from
// the type library (so scripts can call it by name), and tells the server
// when the client has let go, so the process can end.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "verifier/email_verifier.h"

namespace verifier::windows {

// The vtable-side type information of IEmailVerifier from the type library
// in `program` (a .tlb or a program with one embedded); nullptr and the
// reason in *error when it cannot be had.
ITypeInfo* LoadVerifierTypeInfo(const wchar_t* program, HRESULT* error);

class ServedVerifier final : public IEmailVerifier {
 public:
  // Takes over one reference to inner and one to type_info (may be nullptr:
  // then IDispatch by name answers E_NOTIMPL). on_last_release runs once,
  // after inner was released.
  ServedVerifier(IEmailVerifier* inner, ITypeInfo* type_info, void (*on_last_release)());
  ServedVerifier(const ServedVerifier&) = delete;
  ServedVerifier& operator=(const ServedVerifier&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override;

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

  // GetTickCount() of the last call any client made, or of the last
  // NoteActivity().
  static DWORD LastCall();
  static void NoteActivity();

 private:
  ~ServedVerifier();

  IEmailVerifier* inner_;
  ITypeInfo* type_info_;
  void (*on_last_release_)();
  LONG references_ = 1;
};

}  // namespace verifier::windows
