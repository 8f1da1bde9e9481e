// The small COM toolkit both sides of the interface use (not the client's
// own code, which keeps its plain style): an owning BSTR, an owning interface
// pointer, a thread's membership of COM, a base for objects with a
// table-driven QueryInterface and a reference count, IDispatch bases, error
// objects (Windows), a local server's class factory and what keeps the
// server running, and the guard that turns an exception into an HRESULT so
// none ever crosses a function table.
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <utility>

#include "platform/windows_api.h"

namespace com {

// Runs body and returns its HRESULT; an exception becomes E_OUTOFMEMORY
// (std::bad_alloc) or E_UNEXPECTED (anything else). Every method body that
// can allocate or throw goes through it.
template <typename Body>
HRESULT Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Owns one BSTR (or NULL).
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR owned) : text_(owned) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(Bstr&& other) noexcept : text_(other.release()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return text_; }
  UINT size() const { return SysStringLen(text_); }
  // Hands the string to the caller.
  BSTR release() { return std::exchange(text_, nullptr); }
  void reset(BSTR owned = nullptr) { SysFreeString(std::exchange(text_, owned)); }
  // For an out parameter: frees the current string first.
  BSTR* put() {
    reset();
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};

// Owns one reference to an interface (or NULL).
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : p_(other.detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    attach(other.detach());
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Takes over a reference the caller holds.
  void attach(T* owned) {
    T* old = std::exchange(p_, owned);
    if (old) old->Release();
  }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() { attach(nullptr); }
  // Another reference to the same object.
  ComPtr share() const {
    ComPtr copy;
    if (p_) p_->AddRef();
    copy.p_ = p_;
    return copy;
  }
  // For an out parameter: releases the current reference first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// This thread's membership of COM (a single-threaded apartment), for as long
// as the owner lives; result() says whether it was had.
class Apartment {
 public:
  Apartment() : result_(CoInitialize(nullptr)) {}
  ~Apartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  HRESULT result() const { return result_; }

 private:
  const HRESULT result_;
};

// A heap object presenting Interface (and every interface Interface derives
// from, listed in Iids) through one function table, with a thread-safe
// reference count. The last Release deletes it.
template <typename Interface, const IID*... Iids>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (const IID* known : {Iids...}) {
      if (*known != iid) continue;
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// IDispatch for an interface with no type information: callers use the
// function table, never names.
template <typename Interface, const IID*... Iids>
class DispatchObject : public ComObject<Interface, Iids...> {
 public:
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
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

#ifdef _WIN32
// Makes this thread's error object say why a call failed: COM hands it to
// the caller with the failure, and a script shows `description` as
// Err.Description. `iid` is the interface whose call failed, `source` the
// component's ProgID. Returns failure, so a method can end with it. When the
// error object itself cannot be made, the caller still gets the failure.
inline HRESULT FailWith(HRESULT failure, REFIID iid, const wchar_t* source, const wchar_t* description) {
  ComPtr<ICreateErrorInfo> error;
  if (FAILED(CreateErrorInfo(error.put()))) return failure;
  ComPtr<IErrorInfo> info;
  if (FAILED(error->SetGUID(iid)) || FAILED(error->SetSource(const_cast<LPOLESTR>(source))) ||
      FAILED(error->SetDescription(const_cast<LPOLESTR>(description))) ||
      FAILED(error->QueryInterface(IID_IErrorInfo, info.put_void())))
    return failure;
  SetErrorInfo(0, info.get());
  return failure;
}

// IDispatch answered from the interface's type information (the function-
// table side of a dual interface), so scripts can call it by name: a call by
// name comes back through the object's own function table, with the checks
// and conversions of the typed calls. Without type information only the
// function table serves. Its interfaces support error objects
// (ISupportErrorInfo): a derived object gives every failure its sentence
// with FailWith and clears the error object on success. Windows only: the
// POSIX runtime marshals by the function table and has no type libraries.
template <typename Interface, const IID*... Iids>
class TypeInfoDispatchObject : public ComObject<Interface, Iids...>, public ISupportErrorInfo {
  using Object = ComObject<Interface, Iids...>;

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object || iid != IID_ISupportErrorInfo) return Object::QueryInterface(iid, object);
    AddRef();
    *object = static_cast<ISupportErrorInfo*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    for (const IID* known : {Iids...})
      if (*known == iid && iid != IID_IUnknown) return S_OK;
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = type_info_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (!type_info_) return E_NOTIMPL;
    if (index != 0) return DISP_E_BADINDEX;
    *info = type_info_.share().detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!type_info_) return E_NOTIMPL;
    return DispGetIDsOfNames(type_info_.get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!type_info_) return E_NOTIMPL;
    return DispInvoke(static_cast<Interface*>(this), type_info_.get(), id, flags, params, result,
                      exception, arg_error);
  }

 protected:
  // type_info: the function-table side of Interface's type information, or
  // empty.
  explicit TypeInfoDispatchObject(ComPtr<ITypeInfo> type_info) : type_info_(std::move(type_info)) {}

 private:
  ComPtr<ITypeInfo> type_info_;
};
#endif

// What keeps a local server running: the objects it has handed out and the
// locks its clients hold on its class factory. Each Add is matched by one
// Drop; the Drop that leaves none runs on_last (the server then ends).
class ServerReferences {
 public:
  explicit ServerReferences(std::function<void()> on_last) : on_last_(std::move(on_last)) {}
  ServerReferences(const ServerReferences&) = delete;
  ServerReferences& operator=(const ServerReferences&) = delete;

  void Add() { ++count_; }
  void Drop() {
    if (--count_ == 0 && on_last_) on_last_();
  }
  bool Held() const { return count_ > 0; }

 private:
  const std::function<void()> on_last_;
  std::atomic<LONG> count_{0};
};

// The class factory of a local server: lives for the whole process (on
// main's stack), so its reference count is fixed. make() returns a new
// object holding one reference, or throws. Each lock a client takes
// (LockServer) holds server, when given, until the client unlocks; the POSIX
// runtime hands its client the object, never the factory, and its server
// ends with the connection, so there no lock comes from outside.
template <typename Make>
class LocalClassFactory final : public IClassFactory {
 public:
  explicit LocalClassFactory(Make make, ServerReferences* server = nullptr)
      : make_(std::move(make)), server_(server) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Guard([&] {
      ComPtr<IUnknown> created;
      created.attach(make_());
      return created->QueryInterface(iid, object);
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++locks_;
      if (server_) server_->Add();
      return S_OK;
    }
    // An unlock with no lock behind it would end the server under objects
    // or locks that still count on it.
    LONG held = locks_.load();
    do {
      if (held == 0) return E_UNEXPECTED;
    } while (!locks_.compare_exchange_weak(held, held - 1));
    if (server_) server_->Drop();
    return S_OK;
  }

 private:
  Make make_;
  ServerReferences* const server_;
  std::atomic<LONG> locks_{0};
};

}  // namespace com
