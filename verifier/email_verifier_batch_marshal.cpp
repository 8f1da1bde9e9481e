// The proxy and stub that carry IEmailVerifierBatch calls between a client
// and the component's server process.
#include <memory>
#include <new>

#include "platform/channel.h"
#include "platform/com_toolkit.h"
#include "platform/marshaling.h"
#include "verifier/email_verifier.h"
#include "verifier/marshal_calls.h"

namespace {

using verifier_marshal::kProcNumOutOfRange;
using verifier_marshal::StubIn;
using verifier_marshal::StubInOut;
using verifier_marshal::StubNone;
using verifier_marshal::StubOut;

// Each value is the method's index in IEmailVerifierBatch's function table, and it travels as the
// op of a call; proxy and stub both use these names, so a value that drifts from the interface's
// order sends a call to a different method. Slots 0-6 are not carried here.
enum Slot : uint32_t {
  kGetTimeout = 7,
  kPutTimeout = 8,
  kGetMaxAge = 9,
  kPutMaxAge = 10,
  kGetJobs = 11,
  kPutJobs = 12,
  kAdd = 13,
  kNext = 14,
  kGetPending = 15,
  kGetCompleted = 16,
  kCancel = 17,
  kGetHostCheck = 18,
  kGetCanVerify = 19,
  kGetIndex = 20,
  kGetEmail = 21,
  kGetCleanEmail = 22,
  kGetResultCode = 23,
  kGetResultString = 24,
  kGetReason = 25,
  kGetComment = 26,
  kGetLog = 27,
  kGetSmtpCode = 28,
  kGetEnhancedCode = 29,
  kGetSmtpReply = 30,
  kGetMailHost = 31,
  kGetIsDisposable = 32,
  kGetIsFreeProvider = 33,
  kGetIsRoleAccount = 34,
  kGetSuggestion = 35,
  kGetRetryAfter = 36,
  kGetElapsed = 37,
  kGetFromStore = 38,
};

// Client-side object: each interface method becomes one call over the channel, tagged with its
// slot, so the real object in the server process does the work. IUnknown and IDispatch come from
// com::DispatchObject with the three listed IIDs.
class EmailVerifierBatchProxy final
    : public com::DispatchObject<IEmailVerifierBatch, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifierBatch> {
 public:
  // calls_ takes ownership of the channel and keeps it for the proxy's whole life.
  explicit EmailVerifierBatchProxy(std::unique_ptr<com::Channel> channel) : calls_(std::move(channel)) {}

  // Getters are all the same shape: no argument goes out, and one value comes back into the
  // caller's pointer.
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override { return calls_.CallOut(kGetTimeout, seconds); }
  // Setters send their one value and bring back only the result code.
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override { return calls_.CallIn(kPutTimeout, seconds); }
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override { return calls_.CallOut(kGetMaxAge, seconds); }
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override { return calls_.CallIn(kPutMaxAge, seconds); }
  HRESULT STDMETHODCALLTYPE get_Jobs(LONG* jobs) override { return calls_.CallOut(kGetJobs, jobs); }
  HRESULT STDMETHODCALLTYPE put_Jobs(LONG jobs) override { return calls_.CallIn(kPutJobs, jobs); }
  // CallInOut takes the out pointer first and the in argument by address, the reverse of Add's own
  // order; email goes to the server and *index comes back.
  HRESULT STDMETHODCALLTYPE Add(BSTR email, LONG* index) override { return calls_.CallInOut(kAdd, index, &email); }
  HRESULT STDMETHODCALLTYPE Next(LONG wait_ms, LONG* index) override {
    // Same shape as Add: wait_ms goes out and *index comes back. The waiting itself happens in the
    // server's Next, not here.
    return calls_.CallInOut(kNext, index, &wait_ms);
  }
  HRESULT STDMETHODCALLTYPE get_Pending(LONG* count) override { return calls_.CallOut(kGetPending, count); }
  HRESULT STDMETHODCALLTYPE get_Completed(LONG* count) override { return calls_.CallOut(kGetCompleted, count); }
  // No arguments either way; only the slot and the result code cross the channel.
  HRESULT STDMETHODCALLTYPE Cancel() override { return calls_.CallNone(kCancel); }
  HRESULT STDMETHODCALLTYPE get_HostCheck(BSTR* finding) override { return calls_.CallOut(kGetHostCheck, finding); }
  HRESULT STDMETHODCALLTYPE get_CanVerify(VARIANT_BOOL* can) override { return calls_.CallOut(kGetCanVerify, can); }
  HRESULT STDMETHODCALLTYPE get_Index(LONG* index) override { return calls_.CallOut(kGetIndex, index); }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override { return calls_.CallOut(kGetEmail, email); }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override { return calls_.CallOut(kGetCleanEmail, email); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override { return calls_.CallOut(kGetResultCode, code); }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override {
    return calls_.CallOut(kGetResultString, result);
  }
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override { return calls_.CallOut(kGetReason, reason); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override { return calls_.CallOut(kGetComment, comment); }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override { return calls_.CallOut(kGetLog, log); }
  HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) override { return calls_.CallOut(kGetSmtpCode, code); }
  HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* code) override { return calls_.CallOut(kGetEnhancedCode, code); }
  HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* reply) override { return calls_.CallOut(kGetSmtpReply, reply); }
  HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* host) override { return calls_.CallOut(kGetMailHost, host); }
  HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) override {
    return calls_.CallOut(kGetIsDisposable, listed);
  }
  HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) override {
    return calls_.CallOut(kGetIsFreeProvider, listed);
  }
  HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) override {
    return calls_.CallOut(kGetIsRoleAccount, listed);
  }
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) override {
    return calls_.CallOut(kGetSuggestion, address);
  }
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override {
    return calls_.CallOut(kGetRetryAfter, seconds);
  }
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override {
    return calls_.CallOut(kGetElapsed, milliseconds);
  }
  HRESULT STDMETHODCALLTYPE get_FromStore(VARIANT_BOOL* remembered) override {
    return calls_.CallOut(kGetFromStore, remembered);
  }

 private:
  // Private, so outside code cannot delete the proxy or create it on the stack; it ends when its
  // reference count does, and per the comment, ending it closes the link to the server.
  ~EmailVerifierBatchProxy() override = default;  // hangs up and reaps the server

  verifier_marshal::ProxyCalls calls_;
};

// Uses nothrow new, so a failed allocation returns null instead of throwing. In that case the
// proxy is never constructed and the channel is destroyed with this function's parameter.
IUnknown* MakeBatchProxy(std::unique_ptr<com::Channel> channel) {
  // The static_cast fixes the path to the base interface before the pointer becomes IUnknown*.
  return static_cast<IEmailVerifierBatch*>(new (std::nothrow) EmailVerifierBatchProxy(std::move(channel)));
}

// The object was created for IEmailVerifierBatch.
bool InvokeBatch(IUnknown* target, uint32_t op, com::WireReader& args, com::WireWriter& reply) {
  using I = IEmailVerifierBatch;
  // Valid only because of the precondition above; a pointer to any other interface would dispatch
  // through the wrong function table.
  auto* object = reinterpret_cast<I*>(target);
  // Each case mirrors the proxy's shape for that slot: StubOut reads nothing and sends one value
  // back, StubIn reads one value, StubInOut reads the in value and sends index back, and StubNone
  // moves only the result. Each then calls the real method on object.
  switch (op) {
    case kGetTimeout: return StubOut(object, &I::get_Timeout, args, reply);
    case kPutTimeout: return StubIn(object, &I::put_Timeout, args, reply);
    case kGetMaxAge: return StubOut(object, &I::get_MaxAge, args, reply);
    case kPutMaxAge: return StubIn(object, &I::put_MaxAge, args, reply);
    case kGetJobs: return StubOut(object, &I::get_Jobs, args, reply);
    case kPutJobs: return StubIn(object, &I::put_Jobs, args, reply);
    // Add and Next are the only two-argument slots. For them the in argument (a BSTR or a LONG) is
    // read from args, and the index is written to the reply.
    case kAdd: return StubInOut(object, &I::Add, args, reply);
    case kNext: return StubInOut(object, &I::Next, args, reply);
    case kGetPending: return StubOut(object, &I::get_Pending, args, reply);
    case kGetCompleted: return StubOut(object, &I::get_Completed, args, reply);
    case kCancel: return StubNone(object, &I::Cancel, args, reply);
    case kGetHostCheck: return StubOut(object, &I::get_HostCheck, args, reply);
    case kGetCanVerify: return StubOut(object, &I::get_CanVerify, args, reply);
    case kGetIndex: return StubOut(object, &I::get_Index, args, reply);
    case kGetEmail: return StubOut(object, &I::get_Email, args, reply);
    case kGetCleanEmail: return StubOut(object, &I::get_CleanEmail, args, reply);
    case kGetResultCode: return StubOut(object, &I::get_ResultCode, args, reply);
    case kGetResultString: return StubOut(object, &I::get_ResultString, args, reply);
    case kGetReason: return StubOut(object, &I::get_Reason, args, reply);
    case kGetComment: return StubOut(object, &I::get_Comment, args, reply);
    case kGetLog: return StubOut(object, &I::get_Log, args, reply);
    case kGetSmtpCode: return StubOut(object, &I::get_SmtpCode, args, reply);
    case kGetEnhancedCode: return StubOut(object, &I::get_EnhancedCode, args, reply);
    case kGetSmtpReply: return StubOut(object, &I::get_SmtpReply, args, reply);
    case kGetMailHost: return StubOut(object, &I::get_MailHost, args, reply);
    case kGetIsDisposable: return StubOut(object, &I::get_IsDisposable, args, reply);
    case kGetIsFreeProvider: return StubOut(object, &I::get_IsFreeProvider, args, reply);
    case kGetIsRoleAccount: return StubOut(object, &I::get_IsRoleAccount, args, reply);
    case kGetSuggestion: return StubOut(object, &I::get_Suggestion, args, reply);
    case kGetRetryAfter: return StubOut(object, &I::get_RetryAfter, args, reply);
    case kGetElapsed: return StubOut(object, &I::get_Elapsed, args, reply);
    case kGetFromStore: return StubOut(object, &I::get_FromStore, args, reply);
    // An op outside 7-38, slots 0-6 included, calls nothing on the object; the reply carries only
    // kProcNumOutOfRange, so the proxy gets that code back as its result.
    default:
      reply.PutI32(kProcNumOutOfRange);
      return true;
  }
}

// Runs during this file's static initialization and registers the proxy maker and the stub under
// IID_IEmailVerifierBatch. The bool exists only to give that call a place to run.
const bool kRegistered = com::RegisterInterfaceMarshaler({&IID_IEmailVerifierBatch, MakeBatchProxy, InvokeBatch});

}  // namespace
