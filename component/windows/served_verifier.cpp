#include "component/windows/served_verifier.h"

#include <cstddef>
#include <utility>

#include "component/windows/registration.h"
#include "component/windows/single_use_server.h"

namespace verifier::windows {
namespace {

// What a failing call tells its caller, in one sentence a script shows as
// Err.Description. A failure not listed gets none.
struct Failure {
  HRESULT code;
  const wchar_t* sentence;
};
constexpr const wchar_t* kOutOfMemory = L"The component ran out of memory.";
constexpr Failure kEmailFailures[] = {
    {E_UNEXPECTED, L"The address was already submitted: one verifier object checks one address."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
constexpr Failure kTimeoutFailures[] = {
    {E_UNEXPECTED, L"The timeout cannot change once the address was submitted."},
    {E_INVALIDARG, L"The timeout must be from 1 to 3600 seconds."},
};
constexpr Failure kResultFailures[] = {
    {E_PENDING, L"The check is not complete: read Status until it is 3 (complete)."},
    {E_OUTOFMEMORY, kOutOfMemory},
};
constexpr Failure kReadFailures[] = {
    {E_OUTOFMEMORY, kOutOfMemory},
};

// Runs a call for the client, noting it as the client being alive, and
// leaves the thread's error object saying why it failed, or none.
template <size_t N, typename Call>
HRESULT Answer(const Failure (&failures)[N], Call&& call) {
  NoteClientCall();
  const HRESULT result = call();
  // An error object left from an earlier call must not pass for this one's.
  SetErrorInfo(0, nullptr);
  if (SUCCEEDED(result)) return result;
  for (const Failure& failure : failures)
    if (failure.code == result) return com::FailWith(result, IID_IEmailVerifier, kProgId, failure.sentence);
  return result;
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
  NoteClientCall();
  return Dispatch::GetIDsOfNames(iid, names, count, lcid, ids);
}

// A call by name (Invoke) comes back through these, so it is noted too, and
// its failure's sentence reaches the script.
HRESULT ServedVerifier::put_Email(BSTR email) {
  return Answer(kEmailFailures, [&] { return inner_->put_Email(email); });
}
HRESULT ServedVerifier::get_Email(BSTR* email) {
  return Answer(kReadFailures, [&] { return inner_->get_Email(email); });
}
HRESULT ServedVerifier::get_Status(LONG* status) {
  return Answer(kReadFailures, [&] { return inner_->get_Status(status); });
}
HRESULT ServedVerifier::get_Timeout(LONG* seconds) {
  return Answer(kReadFailures, [&] { return inner_->get_Timeout(seconds); });
}
HRESULT ServedVerifier::put_Timeout(LONG seconds) {
  return Answer(kTimeoutFailures, [&] { return inner_->put_Timeout(seconds); });
}
HRESULT ServedVerifier::get_ResultString(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_ResultString(text); });
}
HRESULT ServedVerifier::get_Log(BSTR* text) {
  return Answer(kReadFailures, [&] { return inner_->get_Log(text); });
}
HRESULT ServedVerifier::get_Comment(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_Comment(text); });
}
HRESULT ServedVerifier::get_ResultCode(LONG* code) {
  return Answer(kResultFailures, [&] { return inner_->get_ResultCode(code); });
}
HRESULT ServedVerifier::get_CleanEmail(BSTR* text) {
  return Answer(kResultFailures, [&] { return inner_->get_CleanEmail(text); });
}

}  // namespace verifier::windows
