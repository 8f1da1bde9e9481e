// The proxy and stub that carry IEmailVerifier and IEmailVerifier2 calls
// between a client and the component's server process. One proxy class
// serves both: activated for IEmailVerifier2 it has it; activated for
// IEmailVerifier it asks the server once whether its object has it.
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
using verifier_marshal::StubNone;
using verifier_marshal::StubOut;

enum Slot : uint32_t {
  kQueryInterface = 0,  // asks whether the server's object has an interface
  kPutEmail = 7,
  kGetEmail = 8,
  kGetStatus = 9,
  kGetTimeout = 10,
  kPutTimeout = 11,
  kGetResultString = 12,
  kGetLog = 13,
  kGetComment = 14,
  kGetResultCode = 15,
  kGetCleanEmail = 16,
  kGetReason = 17,
  kGetSmtpCode = 18,
  kGetEnhancedCode = 19,
  kGetSmtpReply = 20,
  kGetMailHost = 21,
  kGetIsDisposable = 22,
  kGetIsFreeProvider = 23,
  kGetIsRoleAccount = 24,
  kGetSuggestion = 25,
  kGetRetryAfter = 26,
  kGetElapsed = 27,
  kCancel = 28,
  kGetMaxAge = 29,
  kPutMaxAge = 30,
};

// The interface a request is for, written as the argument of kQueryInterface.
void WriteIid(com::WireWriter& w, REFIID iid) { w.PutGuid(iid); }

class EmailVerifierProxy final
    : public com::DispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier> {
  using Base = com::DispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier>;

 public:
  // has_second: the server made the object for IEmailVerifier2, so it has it.
  EmailVerifierProxy(std::unique_ptr<com::Channel> channel, bool has_second)
      : calls_(std::move(channel)), second_(has_second ? Known::kYes : Known::kAsk) {}

  // IEmailVerifier2 only when the server's object has it: a caller of an
  // older server gets E_NOINTERFACE, as from any COM object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object || iid != IID_IEmailVerifier2) return Base::QueryInterface(iid, object);
    *object = nullptr;
    if (second_ == Known::kAsk) {
      const HRESULT asked = AskServerFor(iid);
      if (FAILED(asked) && asked != E_NOINTERFACE) return asked;  // the call itself failed: ask again later
      second_ = SUCCEEDED(asked) ? Known::kYes : Known::kNo;
    }
    if (second_ == Known::kNo) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IEmailVerifier2*>(this);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override { return calls_.CallIn(kPutEmail, email); }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override { return calls_.CallOut(kGetEmail, email); }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override { return calls_.CallOut(kGetStatus, status); }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override { return calls_.CallOut(kGetTimeout, seconds); }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override { return calls_.CallIn(kPutTimeout, seconds); }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override {
    return calls_.CallOut(kGetResultString, result);
  }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override { return calls_.CallOut(kGetLog, log); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override { return calls_.CallOut(kGetComment, comment); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override { return calls_.CallOut(kGetResultCode, code); }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override {
    return calls_.CallOut(kGetCleanEmail, email);
  }
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override { return calls_.CallOut(kGetReason, reason); }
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
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) override { return calls_.CallOut(kGetSuggestion, address); }
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override { return calls_.CallOut(kGetRetryAfter, seconds); }
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override { return calls_.CallOut(kGetElapsed, milliseconds); }
  HRESULT STDMETHODCALLTYPE Cancel() override { return calls_.CallNone(kCancel); }
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override { return calls_.CallOut(kGetMaxAge, seconds); }
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override { return calls_.CallIn(kPutMaxAge, seconds); }

 private:
  enum class Known { kAsk, kYes, kNo };
  ~EmailVerifierProxy() override = default;  // hangs up and reaps the server

  HRESULT AskServerFor(REFIID iid) {
    // An older server answers the unknown slot with RPC_S_PROCNUM_OUT_OF_RANGE.
    const HRESULT answer = calls_.Call(kQueryInterface, [&](com::WireWriter& w) { WriteIid(w, iid); });
    return answer == kProcNumOutOfRange ? E_NOINTERFACE : answer;
  }

  verifier_marshal::ProxyCalls calls_;
  Known second_;  // whether the server's object has IEmailVerifier2
};

IUnknown* MakeFirstProxy(std::unique_ptr<com::Channel> channel) {
  return static_cast<IEmailVerifier*>(new (std::nothrow) EmailVerifierProxy(std::move(channel), false));
}
IUnknown* MakeSecondProxy(std::unique_ptr<com::Channel> channel) {
  return static_cast<IEmailVerifier2*>(new (std::nothrow) EmailVerifierProxy(std::move(channel), true));
}

// kQueryInterface: S_OK when the object has the interface and this server
// can carry its calls.
bool StubQueryInterface(IUnknown* object, com::WireReader& args, com::WireWriter& reply) {
  GUID iid;
  if (!args.GetGuid(iid) || !args.AtEnd()) return false;
  com::ComPtr<IUnknown> found;
  HRESULT result = object->QueryInterface(iid, found.put_void());
  if (SUCCEEDED(result) && !com::FindInterfaceMarshaler(iid)) result = E_NOINTERFACE;
  reply.PutI32(result);
  return true;
}

// The slots only IEmailVerifier2 has, on an object that has it.
bool InvokeSecond(IEmailVerifier2* object, uint32_t op, com::WireReader& args, com::WireWriter& reply) {
  switch (op) {
    case kGetReason: return StubOut(object, &IEmailVerifier2::get_Reason, args, reply);
    case kGetSmtpCode: return StubOut(object, &IEmailVerifier2::get_SmtpCode, args, reply);
    case kGetEnhancedCode: return StubOut(object, &IEmailVerifier2::get_EnhancedCode, args, reply);
    case kGetSmtpReply: return StubOut(object, &IEmailVerifier2::get_SmtpReply, args, reply);
    case kGetMailHost: return StubOut(object, &IEmailVerifier2::get_MailHost, args, reply);
    case kGetIsDisposable: return StubOut(object, &IEmailVerifier2::get_IsDisposable, args, reply);
    case kGetIsFreeProvider: return StubOut(object, &IEmailVerifier2::get_IsFreeProvider, args, reply);
    case kGetIsRoleAccount: return StubOut(object, &IEmailVerifier2::get_IsRoleAccount, args, reply);
    case kGetSuggestion: return StubOut(object, &IEmailVerifier2::get_Suggestion, args, reply);
    case kGetRetryAfter: return StubOut(object, &IEmailVerifier2::get_RetryAfter, args, reply);
    case kGetElapsed: return StubOut(object, &IEmailVerifier2::get_Elapsed, args, reply);
    case kCancel: return StubNone(object, &IEmailVerifier2::Cancel, args, reply);
    case kGetMaxAge: return StubOut(object, &IEmailVerifier2::get_MaxAge, args, reply);
    case kPutMaxAge: return StubIn(object, &IEmailVerifier2::put_MaxAge, args, reply);
    default:
      reply.PutI32(kProcNumOutOfRange);
      return true;
  }
}

// The object was created for the interface whose marshaler this is; it is
// asked for IEmailVerifier2 only when a call needs it, so an object made for
// IEmailVerifier alone answers those slots as an older server would.
bool InvokeEmailVerifier(IUnknown* target, uint32_t op, com::WireReader& args,
                         com::WireWriter& reply) {
  if (op == kQueryInterface) return StubQueryInterface(target, args, reply);
  if (op >= kGetReason) {
    com::ComPtr<IEmailVerifier2> second;
    if (FAILED(target->QueryInterface(IID_IEmailVerifier2, second.put_void()))) {
      reply.PutI32(kProcNumOutOfRange);
      return true;
    }
    return InvokeSecond(second.get(), op, args, reply);
  }
  // Made for IEmailVerifier or IEmailVerifier2: either way this table.
  auto* object = reinterpret_cast<IEmailVerifier*>(target);
  switch (op) {
    case kPutEmail: return StubIn(object, &IEmailVerifier::put_Email, args, reply);
    case kGetEmail: return StubOut(object, &IEmailVerifier::get_Email, args, reply);
    case kGetStatus: return StubOut(object, &IEmailVerifier::get_Status, args, reply);
    case kGetTimeout: return StubOut(object, &IEmailVerifier::get_Timeout, args, reply);
    case kPutTimeout: return StubIn(object, &IEmailVerifier::put_Timeout, args, reply);
    case kGetResultString: return StubOut(object, &IEmailVerifier::get_ResultString, args, reply);
    case kGetLog: return StubOut(object, &IEmailVerifier::get_Log, args, reply);
    case kGetComment: return StubOut(object, &IEmailVerifier::get_Comment, args, reply);
    case kGetResultCode: return StubOut(object, &IEmailVerifier::get_ResultCode, args, reply);
    case kGetCleanEmail: return StubOut(object, &IEmailVerifier::get_CleanEmail, args, reply);
    default:
      reply.PutI32(kProcNumOutOfRange);
      return true;
  }
}

const bool kRegistered =
    com::RegisterInterfaceMarshaler({&IID_IEmailVerifier, MakeFirstProxy, InvokeEmailVerifier}) &&
    com::RegisterInterfaceMarshaler({&IID_IEmailVerifier2, MakeSecondProxy, InvokeEmailVerifier});

}  // namespace
