// The proxy and stub that carry IEmailVerifier calls between a client and
// the component's server process.
#include <atomic>
#include <memory>
#include <new>

#include "platform/channel.h"
#include "platform/marshaling.h"
#include "verifier/email_verifier.h"

namespace {

enum Slot : uint32_t {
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
};

// What the server answers for a slot this interface does not have.
constexpr HRESULT kProcNumOutOfRange = MakeHresult(0x800706d1u);

// Reading one value of each kind the interface carries.
bool Get(com::WireReader& r, BSTR& v) { return r.GetBstr(v); }
bool Get(com::WireReader& r, LONG& v) { return r.GetI32(v); }
void Put(com::WireWriter& w, BSTR v) { w.PutBstr(v); }
void Put(com::WireWriter& w, LONG v) { w.PutI32(v); }
void Free(BSTR v) { SysFreeString(v); }
void Free(LONG) {}

class EmailVerifierProxy final : public IEmailVerifier {
 public:
  explicit EmailVerifierProxy(std::unique_ptr<com::Channel> channel)
      : channel_(std::move(channel)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IEmailVerifier) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // hangs up and reaps the server
    return left;
  }

  // There is no type information to describe the interface by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override { return CallIn(kPutEmail, email); }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override { return CallOut(kGetEmail, email); }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override { return CallOut(kGetStatus, status); }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override { return CallOut(kGetTimeout, seconds); }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override { return CallIn(kPutTimeout, seconds); }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override {
    return CallOut(kGetResultString, result);
  }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override { return CallOut(kGetLog, log); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override { return CallOut(kGetComment, comment); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override { return CallOut(kGetResultCode, code); }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override {
    return CallOut(kGetCleanEmail, email);
  }

 private:
  ~EmailVerifierProxy() = default;

  template <typename T>
  HRESULT CallIn(Slot slot, T value) {
    com::WireWriter request;
    request.PutU32(slot);
    Put(request, value);
    com::WireReader reply({});
    HRESULT result;
    if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport))
      return transport;
    if (!reply.AtEnd()) return channel_->Corrupt();
    return result;
  }

  // An out value is written on success only; on failure it is zeroed, so a
  // failed call never hands the caller a string to free.
  template <typename T>
  HRESULT CallOut(Slot slot, T* out) {
    if (!out) return E_POINTER;
    *out = T{};
    com::WireWriter request;
    request.PutU32(slot);
    com::WireReader reply({});
    HRESULT result;
    if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport))
      return transport;
    T value{};
    if (!Get(reply, value) || !reply.AtEnd()) {
      Free(value);
      return channel_->Corrupt();
    }
    if (FAILED(result))
      Free(value);
    else
      *out = value;
    return result;
  }

  std::unique_ptr<com::Channel> channel_;
  std::atomic<ULONG> references_{1};
};

IUnknown* MakeProxy(std::unique_ptr<com::Channel> channel) {
  return new (std::nothrow) EmailVerifierProxy(std::move(channel));
}

template <typename T>
bool StubIn(IEmailVerifier* object, HRESULT (STDMETHODCALLTYPE IEmailVerifier::*method)(T),
            com::WireReader& args, com::WireWriter& reply) {
  T value{};
  if (!Get(args, value) || !args.AtEnd()) {
    Free(value);
    return false;
  }
  reply.PutI32((object->*method)(value));
  Free(value);  // an in-string stays the caller's: here, the stub's
  return true;
}

template <typename T>
bool StubOut(IEmailVerifier* object, HRESULT (STDMETHODCALLTYPE IEmailVerifier::*method)(T*),
             com::WireReader& args, com::WireWriter& reply) {
  if (!args.AtEnd()) return false;
  T value{};
  const HRESULT result = (object->*method)(&value);
  reply.PutI32(result);
  Put(reply, SUCCEEDED(result) ? value : T{});
  Free(value);
  return true;
}

bool InvokeEmailVerifier(IUnknown* target, uint32_t op, com::WireReader& args,
                         com::WireWriter& reply) {
  // The object was created for IID_IEmailVerifier: target is that interface.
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
    com::RegisterInterfaceMarshaler({&IID_IEmailVerifier, MakeProxy, InvokeEmailVerifier});

}  // namespace
