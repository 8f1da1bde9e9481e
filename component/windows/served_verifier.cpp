/*
 * Wraps an inner IEmailVerifier and sends each property call to it through Answer, with a table
 * for each call that pairs the failure codes it may return with the sentence for each. Calls that
 * IEmailVerifier2 added go through AnswerExtended, which gives E_NOTIMPL when the inner object
 * lacks that interface. In that case QueryInterface and InterfaceSupportsErrorInfo refuse
 * IEmailVerifier2 as well, so the client's view stays consistent. The constructor takes a server
 * reference and counts as a client call, and the destructor gives that reference back only after
 * releasing the inner object.
 */
#include "component/windows/served_verifier.h"

#include <cstddef>
#include <utility>

#include "component/windows/call_answer.h"
#include "component/windows/registration.h"
#include "component/windows/single_use_server.h"

namespace verifier::windows {
namespace {

// E_UNEXPECTED is what the inner object answers to a second put_Email on the same object.
constexpr Failure kEmailFailures[] = {
    {E_UNEXPECTED, L"The address was already submitted: one verifier object checks one address."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
constexpr Failure kMaxAgeFailures[] = {
    {E_UNEXPECTED, L"The maximum age cannot change once the address was submitted."},
    {E_INVALIDARG, kMaxAgeOutOfRange},
};
constexpr Failure kTimeoutFailures[] = {
    {E_UNEXPECTED, L"The timeout cannot change once the address was submitted."},
    {E_INVALIDARG, kTimeoutOutOfRange},
};
// This table is shared by every getter of a check's outcome, each of which answers E_PENDING until
// Status reads 3.
constexpr Failure kResultFailures[] = {
    {E_PENDING, L"The check is not complete: read Status until it is 3 (complete)."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
constexpr Failure kReadFailures[] = {
    {E_OUTOFMEMORY, kOutOfMemory},
};

// Binds the base interface's IID and kProgId to the general Answer, and deduces N from the table,
// so each call site passes its array as it is.
template <size_t N, typename Call>
HRESULT Answer(const Failure (&failures)[N], Call&& call) {
  return Answer(IID_IEmailVerifier, kProgId, failures, std::forward<Call>(call));
}

// The same for a call IEmailVerifier2 added, made on inner (E_NOTIMPL when
// the inner object lacks it: its client never had the interface).
template <size_t N, typename Call>
HRESULT AnswerExtended(IEmailVerifier2* inner, const Failure (&failures)[N], Call&& call) {
  // The lambda runs inside Answer, so a missing inner2_ yields E_NOTIMPL by the same path as any
  // failure of the inner object.
  return Answer(IID_IEmailVerifier2, kProgId, failures, [&] { return inner ? call(inner) : E_NOTIMPL; });
}

}  // namespace

// Each step returns its failure at once, and only the last call writes info. REGKIND_NONE loads
// the library without registering it.
HRESULT LoadVerifierTypeInfo(const wchar_t* program, REFIID iid, com::ComPtr<ITypeInfo>& info) {
  com::ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(program, REGKIND_NONE, library.put());
  if (FAILED(hr)) return hr;
  com::ComPtr<ITypeInfo> dispatch;
  hr = library->GetTypeInfoOfGuid(iid, dispatch.put());
  if (FAILED(hr)) return hr;
  // A dual interface's type information is its dispatch side; DispInvoke
  // needs the function-table side, which it refers to as implemented type -1.
  // It finds a base interface's names and slots through it.
  HREFTYPE table = 0;
  hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &table);
  if (FAILED(hr)) return hr;
  return dispatch->GetRefTypeInfo(table, info.put());
}

// inner must not be empty, because QueryInterface is called on it at once.
ServedVerifier::ServedVerifier(com::ComPtr<IEmailVerifier> inner, com::ComPtr<ITypeInfo> type_info,
                               com::ServerReferences& server)
    : Dispatch(std::move(type_info)), inner_(std::move(inner)), server_(server) {
  // Without it inner2_ stays empty, and so does the answer below.
  inner_->QueryInterface(IID_IEmailVerifier2, inner2_.put_void());
  // Paired with the Drop in the destructor, so the server's references stay held for as long as
  // any object lives.
  server_.Add();
  // Creation counts as client activity, so the silence timer of ServeSingleUse measures from the
  // moment the object was made.
  NoteClientCall();
}

ServedVerifier::~ServedVerifier() {
  // The inner pointers go before Drop. If this is the last reference, Drop runs EndServing and the
  // serving loop ends, so the inner object is released while the server is still serving.
  inner2_.reset();
  inner_.reset();
  server_.Drop();
}

HRESULT ServedVerifier::QueryInterface(REFIID iid, void** object) {
  // A null object falls through to the base. Otherwise *object is cleared, as COM requires when an
  // interface is refused.
  if (object && iid == IID_IEmailVerifier2 && !inner2_) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return Dispatch::QueryInterface(iid, object);
}

HRESULT ServedVerifier::InterfaceSupportsErrorInfo(REFIID iid) {
  // S_FALSE says that no error object is given for an interface this object does not present.
  if (iid == IID_IEmailVerifier2 && !inner2_) return S_FALSE;
  return Dispatch::InterfaceSupportsErrorInfo(iid);
}

HRESULT ServedVerifier::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  // A script resolves names before it invokes, so a name lookup also counts as the client being
  // alive.
  NoteClientCall();
  return Dispatch::GetIDsOfNames(iid, names, count, lcid, ids);
}

// A call by name (Invoke) comes back through these, so it is noted too, and
// its failure's sentence reaches the script.
HRESULT ServedVerifier::put_Email(BSTR email) {
  // For example, a second address makes the inner call fail with E_UNEXPECTED, and Answer pairs
  // that code with kEmailFailures' sentence.
  return Answer(kEmailFailures, [&] { return inner_->put_Email(email); });
}
HRESULT ServedVerifier::get_Email(BSTR* email) {
  return Answer(kReadFailures, [&] { return inner_->get_Email(email); });
}
HRESULT ServedVerifier::get_Status(LONG* status) {
  return Answer(kReadFailures, [&] { return inner_->get_Status(status); });
}
HRESULT ServedVerifier::get_Timeout(LONG* seconds) {
  return Answer(kReadFailures, [&] { return inner_->get_Timeout(seconds); });
}
HRESULT ServedVerifier::put_Timeout(LONG seconds) {
  return Answer(kTimeoutFailures, [&] { return inner_->put_Timeout(seconds); });
}
HRESULT ServedVerifier::get_ResultString(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_ResultString(text); });
}
HRESULT ServedVerifier::get_Log(BSTR* text) {
  return Answer(kReadFailures, [&] { return inner_->get_Log(text); });
}
HRESULT ServedVerifier::get_Comment(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_Comment(text); });
}
HRESULT ServedVerifier::get_ResultCode(LONG* code) {
  return Answer(kResultFailures, [&] { return inner_->get_ResultCode(code); });
}
HRESULT ServedVerifier::get_CleanEmail(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_CleanEmail(text); });
}

HRESULT ServedVerifier::get_Reason(VerifyReason* reason) {
  // When inner2_ is empty this returns E_NOTIMPL and leaves reason untouched. Otherwise it reads
  // get_Reason from the same inner object.
  return AnswerExtended(inner2_.get(), kResultFailures, [&](IEmailVerifier2* v) { return v->get_Reason(reason); });
}
HRESULT ServedVerifier::get_SmtpCode(LONG* code) {
  return AnswerExtended(inner2_.get(), kResultFailures, [&](IEmailVerifier2* v) { return v->get_SmtpCode(code); });
}
HRESULT ServedVerifier::get_EnhancedCode(BSTR* code) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_EnhancedCode(code); });
}
HRESULT ServedVerifier::get_SmtpReply(BSTR* reply) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_SmtpReply(reply); });
}
HRESULT ServedVerifier::get_MailHost(BSTR* host) {
  return AnswerExtended(inner2_.get(), kResultFailures, [&](IEmailVerifier2* v) { return v->get_MailHost(host); });
}
HRESULT ServedVerifier::get_IsDisposable(VARIANT_BOOL* listed) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_IsDisposable(listed); });
}
HRESULT ServedVerifier::get_IsFreeProvider(VARIANT_BOOL* listed) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_IsFreeProvider(listed); });
}
HRESULT ServedVerifier::get_IsRoleAccount(VARIANT_BOOL* listed) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_IsRoleAccount(listed); });
}
HRESULT ServedVerifier::get_Suggestion(BSTR* address) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_Suggestion(address); });
}
HRESULT ServedVerifier::get_RetryAfter(LONG* seconds) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_RetryAfter(seconds); });
}
HRESULT ServedVerifier::get_Elapsed(LONG* milliseconds) {
  return AnswerExtended(inner2_.get(), kResultFailures,
                        [&](IEmailVerifier2* v) { return v->get_Elapsed(milliseconds); });
}
// S_FALSE (nothing was running) is a success: no error object.
HRESULT ServedVerifier::Cancel() {
  return AnswerExtended(inner2_.get(), kReadFailures, [&](IEmailVerifier2* v) { return v->Cancel(); });
}

HRESULT ServedVerifier::get_MaxAge(LONG* seconds) {
  return AnswerExtended(inner2_.get(), kReadFailures, [&](IEmailVerifier2* v) { return v->get_MaxAge(seconds); });
}
HRESULT ServedVerifier::put_MaxAge(LONG seconds) {
  // A change after submission gives E_UNEXPECTED and an out-of-range value gives E_INVALIDARG,
  // each with its own sentence.
  return AnswerExtended(inner2_.get(), kMaxAgeFailures, [&](IEmailVerifier2* v) { return v->put_MaxAge(seconds); });
}

}  // namespace verifier::windows
