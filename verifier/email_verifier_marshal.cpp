// The proxy and stub that carry IEmailVerifier calls between a client and
// the component's server process.
#include <memory>
#include <new>

#include "platform/channel.h"
#include "platform/com_toolkit.h"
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

// One value of each kind the interface carries, owned while it crosses.
template <typename T>
struct Value;

template <>
struct Value<BSTR> {
  com::Bstr value;
  bool Read(com::WireReader& r) {
    BSTR text = nullptr;
    if (!r.GetBstr(text)) return false;
    value.reset(text);
    return true;
  }
  BSTR get() const { return value.get(); }
  BSTR* put() { return value.put(); }
  BSTR release() { return value.release(); }
  static void Write(com::WireWriter& w, BSTR v) { w.PutBstr(v); }
};

template <>
struct Value<LONG> {
  LONG value = 0;
  bool Read(com::WireReader& r) { return r.GetI32(value); }
  LONG get() const { return value; }
  LONG* put() { return &value; }
  LONG release() { return value; }
  static void Write(com::WireWriter& w, LONG v) { w.PutI32(v); }
};

// Every call either way goes through com::Guard: out of memory while a
// request or reply is built becomes E_OUTOFMEMORY, never an exception.
class EmailVerifierProxy final
    : public com::DispatchObject<IEmailVerifier, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier> {
 public:
  explicit EmailVerifierProxy(std::unique_ptr<com::Channel> channel)
      : channel_(std::move(channel)) {}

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
  ~EmailVerifierProxy() override = default;  // hangs up and reaps the server

  template <typename T>
  HRESULT CallIn(Slot slot, T value) {
    return com::Guard([&] {
      com::WireWriter request;
      request.PutU32(slot);
      Value<T>::Write(request, value);
      com::WireReader reply({});
      HRESULT result;
      if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport))
        return transport;
      if (!reply.AtEnd()) return channel_->Corrupt();
      return result;
    });
  }

  // An out value is written on success only; on failure it is zeroed, so a
  // failed call never hands the caller a string to free. A failed call's
  // reply may be its result code alone.
  template <typename T>
  HRESULT CallOut(Slot slot, T* out) {
    if (!out) return E_POINTER;
    *out = T{};
    return com::Guard([&] {
      com::WireWriter request;
      request.PutU32(slot);
      com::WireReader reply({});
      HRESULT result;
      if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport))
        return transport;
      if (FAILED(result) && reply.AtEnd()) return result;
      Value<T> value;
      if (!value.Read(reply)) {
        if (reply.out_of_memory()) return E_OUTOFMEMORY;  // the reply was whole
        return channel_->Corrupt();
      }
      if (!reply.AtEnd()) return channel_->Corrupt();
      if (SUCCEEDED(result)) *out = value.release();
      return result;
    });
  }

  std::unique_ptr<com::Channel> channel_;
};

IUnknown* MakeProxy(std::unique_ptr<com::Channel> channel) {
  return new (std::nothrow) EmailVerifierProxy(std::move(channel));
}

// The stubs may throw std::bad_alloc while building the reply; the server
// loop answers such a call with E_OUTOFMEMORY alone. Values are owned, so
// nothing leaks on the way.
template <typename T>
bool StubIn(IEmailVerifier* object, HRESULT (STDMETHODCALLTYPE IEmailVerifier::*method)(T),
            com::WireReader& args, com::WireWriter& reply) {
  Value<T> value;  // an in-string stays the caller's: here, the stub's
  if (!value.Read(args)) {
    if (args.out_of_memory()) throw std::bad_alloc();
    return false;
  }
  if (!args.AtEnd()) return false;
  args.Discard();
  reply.PutI32((object->*method)(value.get()));
  return true;
}

template <typename T>
bool StubOut(IEmailVerifier* object, HRESULT (STDMETHODCALLTYPE IEmailVerifier::*method)(T*),
             com::WireReader& args, com::WireWriter& reply) {
  if (!args.AtEnd()) return false;
  Value<T> value;
  const HRESULT result = (object->*method)(value.put());
  reply.PutI32(result);
  Value<T>::Write(reply, SUCCEEDED(result) ? value.get() : T{});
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
