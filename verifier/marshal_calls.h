// What the component's proxies and stubs share: how each kind of value
// crosses the wire, a proxy's calls over its channel, and the stubs that
// run a call on the server's object. A call's request is its slot and its
// in value; its reply is the result code and, for an out value, the value
// (written on success, a zero value otherwise).
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "platform/channel.h"
#include "platform/com_toolkit.h"
#include "platform/wire.h"
#include "verifier/verify_reason.h"

namespace verifier_marshal {

// What a server answers for a slot its interface does not have.
constexpr HRESULT kProcNumOutOfRange = MakeHresult(0x800706d1u);

// One value of each kind the interfaces carry, owned while it crosses.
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

template <>
struct Value<VerifyReason> {
  VerifyReason value = vrNone;
  bool Read(com::WireReader& r) {
    LONG v;
    if (!r.GetI32(v)) return false;
    value = static_cast<VerifyReason>(v);  // a newer server's value passes as it is
    return true;
  }
  VerifyReason get() const { return value; }
  VerifyReason* put() { return &value; }
  VerifyReason release() { return value; }
  static void Write(com::WireWriter& w, VerifyReason v) { w.PutI32(v); }
};

template <>
struct Value<VARIANT_BOOL> {
  VARIANT_BOOL value = VARIANT_FALSE;
  bool Read(com::WireReader& r) {
    LONG v;
    if (!r.GetI32(v) || (v != VARIANT_TRUE && v != VARIANT_FALSE)) return false;
    value = static_cast<VARIANT_BOOL>(v);
    return true;
  }
  VARIANT_BOOL get() const { return value; }
  VARIANT_BOOL* put() { return &value; }
  VARIANT_BOOL release() { return value; }
  static void Write(com::WireWriter& w, VARIANT_BOOL v) { w.PutI32(v); }
};

// A proxy's side of the calls. Every call goes through com::Guard: out of
// memory while a request or reply is built becomes E_OUTOFMEMORY, never an
// exception.
class ProxyCalls {
 public:
  explicit ProxyCalls(std::unique_ptr<com::Channel> channel) : channel_(std::move(channel)) {}

  // A call whose reply is its result code alone.
  template <typename WriteArgs>
  HRESULT Call(uint32_t slot, WriteArgs&& write_args) {
    return com::Guard([&] {
      com::WireWriter request;
      request.PutU32(slot);
      write_args(request);
      com::WireReader reply({});
      HRESULT result;
      if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport)) return transport;
      if (!reply.AtEnd()) return channel_->Corrupt();
      return result;
    });
  }

  template <typename T>
  HRESULT CallIn(uint32_t slot, T value) {
    return Call(slot, [&](com::WireWriter& w) { Value<T>::Write(w, value); });
  }

  HRESULT CallNone(uint32_t slot) {
    return Call(slot, [](com::WireWriter&) {});
  }

  // An out value is written on success only; on failure it is zeroed, so a
  // failed call never hands the caller a string to free. A failed call's
  // reply may be its result code alone.
  template <typename T>
  HRESULT CallOut(uint32_t slot, T* out) {
    return CallInOut<T, LONG>(slot, out, nullptr);
  }

  // An in value and an out value (the in value may be null: none).
  template <typename T, typename In = LONG>
  HRESULT CallInOut(uint32_t slot, T* out, const In* in) {
    if (!out) return E_POINTER;
    *out = T{};
    return com::Guard([&] {
      com::WireWriter request;
      request.PutU32(slot);
      if (in) Value<In>::Write(request, *in);
      com::WireReader reply({});
      HRESULT result;
      if (const HRESULT transport = channel_->Call(request, reply, result); FAILED(transport)) return transport;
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

 private:
  std::unique_ptr<com::Channel> channel_;
};

// The stubs may throw std::bad_alloc while building the reply; the server
// loop answers such a call with E_OUTOFMEMORY alone. Values are owned, so
// nothing leaks on the way.

// Reads the in value of a request; false (the request is malformed) when
// it is not there whole.
template <typename T>
bool ReadIn(com::WireReader& args, Value<T>& value) {
  if (!value.Read(args)) {
    if (args.out_of_memory()) throw std::bad_alloc();
    return false;
  }
  return true;
}

template <typename I, typename T>
bool StubIn(I* object, HRESULT (STDMETHODCALLTYPE I::*method)(T), com::WireReader& args, com::WireWriter& reply) {
  Value<T> value;  // an in-string stays the caller's: here, the stub's
  if (!ReadIn(args, value) || !args.AtEnd()) return false;
  args.Discard();
  reply.PutI32((object->*method)(value.get()));
  return true;
}

template <typename I>
bool StubNone(I* object, HRESULT (STDMETHODCALLTYPE I::*method)(), com::WireReader& args, com::WireWriter& reply) {
  if (!args.AtEnd()) return false;
  reply.PutI32((object->*method)());
  return true;
}

template <typename I, typename T>
bool StubOut(I* object, HRESULT (STDMETHODCALLTYPE I::*method)(T*), com::WireReader& args, com::WireWriter& reply) {
  if (!args.AtEnd()) return false;
  Value<T> value;
  const HRESULT result = (object->*method)(value.put());
  reply.PutI32(result);
  Value<T>::Write(reply, SUCCEEDED(result) ? value.get() : T{});
  return true;
}

template <typename I, typename In, typename T>
bool StubInOut(I* object, HRESULT (STDMETHODCALLTYPE I::*method)(In, T*), com::WireReader& args,
               com::WireWriter& reply) {
  Value<In> in;
  if (!ReadIn(args, in) || !args.AtEnd()) return false;
  args.Discard();
  Value<T> value;
  const HRESULT result = (object->*method)(in.get(), value.put());
  reply.PutI32(result);
  Value<T>::Write(reply, SUCCEEDED(result) ? value.get() : T{});
  return true;
}

}  // namespace verifier_marshal
