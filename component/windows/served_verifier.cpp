#include "component/windows/served_verifier.h"

#include <utility>

#include "component/windows/single_use_server.h"

namespace verifier::windows {
namespace {

template <typename Call>
HRESULT Touch(Call&& call) {
  NoteClientCall();
  return call();
}

}  // namespace

HRESULT LoadVerifierTypeInfo(const wchar_t* program, com::ComPtr<ITypeInfo>& info) {
  com::ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(program, REGKIND_NONE, library.put());
  if (FAILED(hr)) return hr;
  com::ComPtr<ITypeInfo> dispatch;
  hr = library->GetTypeInfoOfGuid(IID_IEmailVerifier, dispatch.put());
  if (FAILED(hr)) return hr;
  // A dual interface's type information is its dispatch side; DispInvoke
  // needs the function-table side, which it refers to as implemented type -1.
  HREFTYPE table = 0;
  hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &table);
  if (FAILED(hr)) return hr;
  return dispatch->GetRefTypeInfo(table, info.put());
}

ServedVerifier::ServedVerifier(com::ComPtr<IEmailVerifier> inner, com::ComPtr<ITypeInfo> type_info,
                               com::ServerReferences& server)
    : Dispatch(std::move(type_info)), inner_(std::move(inner)), server_(server) {
  server_.Add();
  NoteClientCall();
}

ServedVerifier::~ServedVerifier() {
  inner_.reset();
  server_.Drop();
}

HRESULT ServedVerifier::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return Touch([&] { return Dispatch::GetIDsOfNames(iid, names, count, lcid, ids); });
}

// A call by name (Invoke) comes back through these, so it is noted too.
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
