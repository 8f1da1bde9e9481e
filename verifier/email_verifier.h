// The verifier component's interface, in function-table order, and the
// identifiers under which the component and the interface are registered.
#pragma once

#include "platform/windows_api.h"

// {5C523A2E-EA50-4A3F-B0BA-1875402FC4D4}
extern const CLSID CLSID_EmailVerifier;
// {D7134512-C610-419B-B206-F2E108E4D39B}
extern const IID IID_IEmailVerifier;
// {56D0A9F3-E2E3-483A-AD0C-E56A8B15001D}, version 1.0: the type library.
extern const GUID LIBID_EmailVerifierLib;

// Slots 0-2 are IUnknown's and 3-6 IDispatch's. The order below is the
// binary contract with every compiled client: never reorder or insert.
struct IEmailVerifier : public IDispatch {
  // 7: starts the check of one address; the check goes on in the component.
  virtual HRESULT STDMETHODCALLTYPE put_Email(BSTR email) = 0;
  // 8: the address as submitted.
  virtual HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) = 0;
  // 9: how far the check is; 3 means complete.
  virtual HRESULT STDMETHODCALLTYPE get_Status(LONG* status) = 0;
  // 10, 11: the time the whole check may take, in seconds; set it before
  // put_Email to change the component's own deadline.
  virtual HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) = 0;
  // 12: the verdict as one word.
  virtual HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) = 0;
  // 13: the account of the check, line by line.
  virtual HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) = 0;
  // 14: why the verdict is what it is, in one sentence.
  virtual HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) = 0;
  // 15: the verdict as a number, for programs (0 Valid, 1 Invalid, 2 Risky,
  // 3 Unknown).
  virtual HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) = 0;
  // 16: the mailbox a mail system would use.
  virtual HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) = 0;
};
