#include "component/windows/served_verifier.h"

namespace verifier::windows {
namespace {

volatile LONG g_last_call = 0;

// Every call counts as the client being alive.
template <typename Call>
HRESULT Touch(Call&& call) {
  ServedVerifier::NoteActivity();
  return call();
}

}  // namespace

DWORD ServedVerifier::LastCall() { return static_cast<DWORD>(g_last_call); }

void ServedVerifier::NoteActivity() { InterlockedExchange(&g_last_call, static_cast<LONG>(GetTickCount())); }

ITypeInfo* LoadVerifierTypeInfo(const wchar_t* program, HRESULT* error) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(program, REGKIND_NONE, &library);
  ITypeInfo* dispatch = nullptr;
  if (SUCCEEDED(hr)) {
    hr = library->GetTypeInfoOfGuid(IID_IEmailVerifier, &dispatch);
    library->Release();
  }
  // A dual interface's type information is its dispatch side; DispInvoke
  // needs the function-table side, which it refers to as implemented type -1.
  ITypeInfo* table = nullptr;
  if (SUCCEEDED(hr)) {
    HREFTYPE ref = 0;
    hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    if (SUCCEEDED(hr)) hr = dispatch->GetRefTypeInfo(ref, &table);
    dispatch->Release();
  }
  if (error) *error = hr;
  return SUCCEEDED(hr) ? table : nullptr;
}

ServedVerifier::ServedVerifier(IEmailVerifier* inner, ITypeInfo* type_info, void (*on_last_release)())
    : inner_(inner), type_info_(type_info), on_last_release_(on_last_release) {
  NoteActivity();
}

ServedVerifier::~ServedVerifier() {
  if (type_info_) type_info_->Release();
  inner_->Release();
}

HRESULT ServedVerifier::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IEmailVerifier)) {
    *object = static_cast<IEmailVerifier*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ServedVerifier::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG ServedVerifier::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) {
    void (*notify)() = on_last_release_;
    delete this;
    if (notify) notify();
  }
  return static_cast<ULONG>(left);
}

HRESULT ServedVerifier::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = type_info_ ? 1 : 0;
  return S_OK;
}

HRESULT ServedVerifier::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!type_info_) return E_NOTIMPL;
  if (index != 0) return DISP_E_BADINDEX;
  type_info_->AddRef();
  *info = type_info_;
  return S_OK;
}

HRESULT ServedVerifier::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!type_info_) return E_NOTIMPL;
  return Touch([&] { return DispGetIDsOfNames(type_info_, names, count, ids); });
}

HRESULT ServedVerifier::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT* arg_error) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!type_info_) return E_NOTIMPL;
  // Calls back into this object's own function table, so the checks and
  // conversions are those of the typed calls.
  return DispInvoke(static_cast<IEmailVerifier*>(this), type_info_, id, flags, params, result, exception,
                    arg_error);
}

HRESULT ServedVerifier::put_Email(BSTR email) { return Touch([&] { return inner_->put_Email(email); }); }
HRESULT ServedVerifier::get_Email(BSTR* email) { return Touch([&] { return inner_->get_Email(email); }); }
HRESULT ServedVerifier::get_Status(LONG* status) { return Touch([&] { return inner_->get_Status(status); }); }
HRESULT ServedVerifier::get_Timeout(LONG* seconds) { return Touch([&] { return inner_->get_Timeout(seconds); }); }
HRESULT ServedVerifier::put_Timeout(LONG seconds) { return Touch([&] { return inner_->put_Timeout(seconds); }); }
HRESULT ServedVerifier::get_ResultString(BSTR* text) {
  return Touch([&] { return inner_->get_ResultString(text); });
}
HRESULT ServedVerifier::get_Log(BSTR* text) { return Touch([&] { return inner_->get_Log(text); }); }
HRESULT ServedVerifier::get_Comment(BSTR* text) { return Touch([&] { return inner_->get_Comment(text); }); }
HRESULT ServedVerifier::get_ResultCode(LONG* code) { return Touch([&] { return inner_->get_ResultCode(code); }); }
HRESULT ServedVerifier::get_CleanEmail(BSTR* text) {
  return Touch([&] { return inner_->get_CleanEmail(text); });
}

}  // namespace verifier::windows
