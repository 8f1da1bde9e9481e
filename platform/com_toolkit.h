// The small COM toolkit both sides of the interface use (not the client's
// own code, which keeps its plain style): an owning BSTR, an owning interface
// pointer, a base for objects with a table-driven QueryInterface and a
// reference count, and the guard that turns an exception into an HRESULT so
// none ever crosses a function table.
#pragma once

#include <atomic>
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
  // For an out parameter: releases the current reference first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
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

// The class factory of a local server: lives for the whole process (on
// main's stack), so its reference count is fixed. make() returns a new
// object holding one reference, or throws.
template <typename Make>
class LocalClassFactory final : public IClassFactory {
 public:
  explicit LocalClassFactory(Make make) : make_(std::move(make)) {}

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
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Make make_;
};

}  // namespace com
