/*
 * Each method of the served list object passes its call, unchanged, to the inner batch object
 * through the local Answer, which names IID_IEmailVerifierBatch and the batch ProgID in any error
 * object. The shared Answer notes the call as the client being alive, clears any error object left
 * from earlier, and on a failure listed in the method's table leaves one with that sentence. Codes
 * not in the table return bare. The constructor takes a server reference and the destructor drops
 * it only after the inner object is released.
 */
#include "component/windows/served_batch.h"

#include <utility>

#include "component/windows/call_answer.h"
#include "component/windows/registration.h"
#include "component/windows/single_use_server.h"

namespace verifier::windows {
namespace {

// Each table pairs an HRESULT with the sentence a script sees as Err.Description; a code not
// listed here gets no error object, so giving a new failure a sentence means adding a row.
constexpr Failure kTimeoutFailures[] = {
    {E_INVALIDARG, kTimeoutOutOfRange},
};
constexpr Failure kMaxAgeFailures[] = {
    {E_INVALIDARG, kMaxAgeOutOfRange},
};
constexpr Failure kJobsFailures[] = {
    {E_INVALIDARG, L"Jobs must be from 1 to 64."},
};
// Add's codes each get their own sentence; E_UNEXPECTED is always read as the list having been
// cancelled.
constexpr Failure kAddFailures[] = {
    {E_UNEXPECTED, L"The list was cancelled: no address can be added to it."},
    {E_INVALIDARG, L"An address is needed."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
constexpr Failure kNextFailures[] = {
    {E_INVALIDARG, L"The wait must be from 0 to 60000 milliseconds."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
// Shared by every property of the current check: E_PENDING means no Next call has yet given an
// index, and the sentence tells the script what to call.
constexpr Failure kCurrentFailures[] = {
    {E_PENDING, L"No check is current: call Next until it gives an index."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
// Reads, counts and Cancel name only running short of memory; any other failure reaches the caller
// with no error object.
constexpr Failure kReadFailures[] = {
    {E_OUTOFMEMORY, kOutOfMemory},
};

// Fixes the interface and ProgID for this object, so each method passes only its table and its
// call.
template <size_t N, typename Call>
HRESULT Answer(const Failure (&failures)[N], Call&& call) {
  return Answer(IID_IEmailVerifierBatch, kBatchProgId, failures, std::forward<Call>(call));
}

}  // namespace

ServedBatch::ServedBatch(com::ComPtr<IEmailVerifierBatch> inner, com::ComPtr<ITypeInfo> type_info,
                         com::ServerReferences& server)
    : Dispatch(std::move(type_info)), inner_(std::move(inner)), server_(server) {
  // Held from creation, so the server stays up while this object lives.
  server_.Add();
  // Creation counts as the client being alive, as each later call does.
  NoteClientCall();
}

ServedBatch::~ServedBatch() {
  // The inner object is released before the reference is dropped, so the server is still held
  // while it goes.
  inner_.reset();
  server_.Drop();
}

HRESULT ServedBatch::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  // Scripts look names up before calling, so a lookup also counts as the client being alive.
  NoteClientCall();
  return Dispatch::GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT ServedBatch::get_Timeout(LONG* seconds) {
  return Answer(kReadFailures, [&] { return inner_->get_Timeout(seconds); });
}
// Any range check is the inner object's; its E_INVALIDARG is given the 1 to 3600 seconds sentence.
HRESULT ServedBatch::put_Timeout(LONG seconds) {
  return Answer(kTimeoutFailures, [&] { return inner_->put_Timeout(seconds); });
}
HRESULT ServedBatch::get_MaxAge(LONG* seconds) {
  return Answer(kReadFailures, [&] { return inner_->get_MaxAge(seconds); });
}
HRESULT ServedBatch::put_MaxAge(LONG seconds) {
  return Answer(kMaxAgeFailures, [&] { return inner_->put_MaxAge(seconds); });
}
HRESULT ServedBatch::get_Jobs(LONG* jobs) {
  return Answer(kReadFailures, [&] { return inner_->get_Jobs(jobs); });
}
// E_INVALIDARG here is explained as Jobs lying outside 1 to 64.
HRESULT ServedBatch::put_Jobs(LONG jobs) {
  return Answer(kJobsFailures, [&] { return inner_->put_Jobs(jobs); });
}
// The lambda captures by reference, so email and index pass straight to the inner call, which
// writes *index.
HRESULT ServedBatch::Add(BSTR email, LONG* index) {
  return Answer(kAddFailures, [&] { return inner_->Add(email, index); });
}
// S_FALSE (nothing finished in time) is a success: no error object.
HRESULT ServedBatch::Next(LONG wait_ms, LONG* index) {
  return Answer(kNextFailures, [&] { return inner_->Next(wait_ms, index); });
}
HRESULT ServedBatch::get_Pending(LONG* count) {
  return Answer(kReadFailures, [&] { return inner_->get_Pending(count); });
}
HRESULT ServedBatch::get_Completed(LONG* count) {
  return Answer(kReadFailures, [&] { return inner_->get_Completed(count); });
}
// Cancel shares the read table: only a memory shortage gets a sentence.
HRESULT ServedBatch::Cancel() {
  return Answer(kReadFailures, [&] { return inner_->Cancel(); });
}
HRESULT ServedBatch::get_HostCheck(BSTR* finding) {
  return Answer(kReadFailures, [&] { return inner_->get_HostCheck(finding); });
}
HRESULT ServedBatch::get_CanVerify(VARIANT_BOOL* can) {
  return Answer(kReadFailures, [&] { return inner_->get_CanVerify(can); });
}

// From here on, each property reads the check Next last gave an index for, and fails with
// E_PENDING before any.
HRESULT ServedBatch::get_Index(LONG* index) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Index(index); });
}
HRESULT ServedBatch::get_Email(BSTR* email) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Email(email); });
}
HRESULT ServedBatch::get_CleanEmail(BSTR* email) {
  return Answer(kCurrentFailures, [&] { return inner_->get_CleanEmail(email); });
}
HRESULT ServedBatch::get_ResultCode(LONG* code) {
  return Answer(kCurrentFailures, [&] { return inner_->get_ResultCode(code); });
}
HRESULT ServedBatch::get_ResultString(BSTR* result) {
  return Answer(kCurrentFailures, [&] { return inner_->get_ResultString(result); });
}
HRESULT ServedBatch::get_Reason(VerifyReason* reason) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Reason(reason); });
}
HRESULT ServedBatch::get_Comment(BSTR* comment) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Comment(comment); });
}
HRESULT ServedBatch::get_Log(BSTR* log) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Log(log); });
}
HRESULT ServedBatch::get_SmtpCode(LONG* code) {
  return Answer(kCurrentFailures, [&] { return inner_->get_SmtpCode(code); });
}
HRESULT ServedBatch::get_EnhancedCode(BSTR* code) {
  return Answer(kCurrentFailures, [&] { return inner_->get_EnhancedCode(code); });
}
HRESULT ServedBatch::get_SmtpReply(BSTR* reply) {
  return Answer(kCurrentFailures, [&] { return inner_->get_SmtpReply(reply); });
}
HRESULT ServedBatch::get_MailHost(BSTR* host) {
  return Answer(kCurrentFailures, [&] { return inner_->get_MailHost(host); });
}
HRESULT ServedBatch::get_IsDisposable(VARIANT_BOOL* listed) {
  return Answer(kCurrentFailures, [&] { return inner_->get_IsDisposable(listed); });
}
HRESULT ServedBatch::get_IsFreeProvider(VARIANT_BOOL* listed) {
  return Answer(kCurrentFailures, [&] { return inner_->get_IsFreeProvider(listed); });
}
HRESULT ServedBatch::get_IsRoleAccount(VARIANT_BOOL* listed) {
  return Answer(kCurrentFailures, [&] { return inner_->get_IsRoleAccount(listed); });
}
HRESULT ServedBatch::get_Suggestion(BSTR* address) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Suggestion(address); });
}
HRESULT ServedBatch::get_RetryAfter(LONG* seconds) {
  return Answer(kCurrentFailures, [&] { return inner_->get_RetryAfter(seconds); });
}
HRESULT ServedBatch::get_Elapsed(LONG* milliseconds) {
  return Answer(kCurrentFailures, [&] { return inner_->get_Elapsed(milliseconds); });
}
HRESULT ServedBatch::get_FromStore(VARIANT_BOOL* remembered) {
  return Answer(kCurrentFailures, [&] { return inner_->get_FromStore(remembered); });
}

}  // namespace verifier::windows
