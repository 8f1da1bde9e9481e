// The verifier component's interface, in function-table order, and the
// identifiers under which the component and the interface are registered.
#pragma once

#include "platform/windows_api.h"
#include "verifier/verify_reason.h"

// {5C523A2E-EA50-4A3F-B0BA-1875402FC4D4}
extern const CLSID CLSID_EmailVerifier;
// {D7134512-C610-419B-B206-F2E108E4D39B}
extern const IID IID_IEmailVerifier;
// {3C5F2D35-3954-4060-9855-D4482704D217}
extern const IID IID_IEmailVerifier2;
// {7896461C-7FB9-4E24-9278-6B31A44CE2A8}: checks a list (IEmailVerifierBatch).
extern const CLSID CLSID_EmailVerifierBatch;
// {A3D62449-E3A4-4C58-BAA4-B8BBC6B7C3A8}
extern const IID IID_IEmailVerifierBatch;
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

// IEmailVerifier and, after its slots, what a program needs to act on a
// verdict without reading English. Every property fails with E_PENDING until
// the status is 3. A component older than this interface answers
// QueryInterface for it with E_NOINTERFACE. Slots 0-16 are IEmailVerifier's;
// the order below is the same binary contract.
struct IEmailVerifier2 : public IEmailVerifier {
  // 17: why the check ended as it did.
  virtual HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) = 0;
  // 18: the basic code of the reply that decided (550), 0 when none did.
  virtual HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) = 0;
  // 19: its enhanced status code ("5.1.1"), or empty.
  virtual HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* code) = 0;
  // 20: that reply as received, its lines joined by " / " and escaped as
  // the log escapes text; empty when none.
  virtual HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* reply) = 0;
  // 21: the mail host that gave it: "mx.example.com [192.0.2.1]"; empty when
  // none.
  virtual HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* host) = 0;
  // 22-24: what the lists say about the address.
  virtual HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) = 0;
  // 25: the address the user probably meant ("alice@gmail.com"), or empty.
  virtual HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) = 0;
  // 26: seconds after which checking again makes sense (a greylisting or
  // temporary refusal), 0 otherwise.
  virtual HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) = 0;
  // 27: how long the check took, in milliseconds.
  virtual HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) = 0;
  // 28: ends a running check at once: it completes as Unknown with
  // vrCancelled. S_FALSE, changing nothing, when no check is running.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // 29, 30: the oldest, in seconds, a remembered answer may be for this
  // check to give it without asking (0: ask afresh; -1, the default: as long
  // as the component keeps answers). Set before put_Email (E_UNEXPECTED
  // after); what this check learns is remembered either way.
  virtual HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) = 0;
};

// Checks many addresses in one component process: each Add queues one, a
// bounded number run at once, and addresses of one domain share the work
// (DNS once, one SMTP session for many recipients, one catch-all test per
// session). Next hands over finished checks one by one, in the order they
// finish, and makes that one current: the properties from slot 20 read the
// current one, with the names and meanings IEmailVerifier2 gives them, and
// fail with E_PENDING while there is none. Slots 0-6 are IUnknown's and
// IDispatch's; the order below is the binary contract.
struct IEmailVerifierBatch : public IDispatch {
  // 7, 8: the time each check may take, in seconds (1-3600; IEmailVerifier's
  // default); applies to addresses added after it is set.
  virtual HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) = 0;
  // 9, 10: as IEmailVerifier2's MaxAge, for addresses added after it is set.
  virtual HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) = 0;
  // 11, 12: how many checks run at once (1-64, default 8).
  virtual HRESULT STDMETHODCALLTYPE get_Jobs(LONG* jobs) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Jobs(LONG jobs) = 0;
  // 13: queues one address (UTF-8 as typed, at most IEmailVerifier's
  // limit); *index is its number, counting from 0 in the order added.
  // E_UNEXPECTED after Cancel.
  virtual HRESULT STDMETHODCALLTYPE Add(BSTR email, LONG* index) = 0;
  // 14: waits up to wait_ms (0-60000) for a finished check not yet handed
  // over: S_OK with its index, now current; S_FALSE with -1 when none
  // finished in that time, or at once when nothing is pending.
  virtual HRESULT STDMETHODCALLTYPE Next(LONG wait_ms, LONG* index) = 0;
  // 15: added and not yet handed over by Next.
  virtual HRESULT STDMETHODCALLTYPE get_Pending(LONG* count) = 0;
  // 16: finished so far, handed over or not.
  virtual HRESULT STDMETHODCALLTYPE get_Completed(LONG* count) = 0;
  // 17: every queued and running check finishes at once as Unknown with
  // vrCancelled, and Add is refused from then on. S_FALSE when nothing was
  // pending.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // 18: what a short check of this machine found, in one sentence ("" when
  // nothing is wrong): whether any mail server's port 25 (or the configured
  // proxy) can be reached, and whether the HELO name is a fully qualified
  // name whose address is ours and whose PTR points back. The first call
  // runs the check (a few seconds at most) unless the store holds a finding
  // younger than an hour.
  virtual HRESULT STDMETHODCALLTYPE get_HostCheck(BSTR* finding) = 0;
  // 19: false when that check found that no mail server can be reached from
  // here: every check then ends as Unknown with vrCannotVerifyHere.
  virtual HRESULT STDMETHODCALLTYPE get_CanVerify(VARIANT_BOOL* can) = 0;
  // 20-38: the current check.
  virtual HRESULT STDMETHODCALLTYPE get_Index(LONG* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* host) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) = 0;
  // 38: whether the verdict came from what the component remembered rather
  // than from asking now.
  virtual HRESULT STDMETHODCALLTYPE get_FromStore(VARIANT_BOOL* remembered) = 0;
};
