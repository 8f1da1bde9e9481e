/*
 * Converts between the component's UTF-8 strings and COM BSTRs in two Win32 calls, one to measure
 * and one to convert. It also reads each CheckOutcome property into a COM out-parameter. Text goes
 * through ToBstr, so the caller gets a newly allocated BSTR to free. Numbers and enums are cast
 * straight in, and flags become VARIANT_BOOL.
 */
#include "component/com_values.h"

#include <climits>
#include <new>

namespace verifier {

std::string ToUtf8(BSTR text) {
  const UINT units = SysStringLen(text);
  // A null BSTR also has length 0, so both give empty text.
  if (units == 0) return {};
  // The conversion calls take an int length, so a longer string cannot be passed to them.
  if (units > INT_MAX) throw std::bad_alloc();
  // The first call only measures the UTF-8 size; the second fills a string of exactly that size.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

HRESULT ToBstr(const std::string& utf8, BSTR* out) {
  *out = nullptr;
  if (utf8.empty()) {
    *out = SysAllocStringLen(nullptr, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  if (utf8.size() > INT_MAX) return E_OUTOFMEMORY;
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  com::Bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
  if (!text.get()) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.get(), units);
  *out = text.release();
  return S_OK;
}

namespace outcome_value {
namespace {

// VARIANT_TRUE is -1 (all bits set), not 1.
VARIANT_BOOL AsVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

template <typename T, typename V>
HRESULT Put(T* out, V value) {
  *out = static_cast<T>(value);
  return S_OK;
}

}  // namespace

HRESULT ResultString(const CheckOutcome& o, BSTR* out) { return ToBstr(VerdictWord(o.verdict), out); }
HRESULT ResultCode(const CheckOutcome& o, LONG* out) { return Put(out, o.verdict); }
HRESULT Comment(const CheckOutcome& o, BSTR* out) { return ToBstr(o.comment, out); }
HRESULT CleanEmail(const CheckOutcome& o, BSTR* out) { return ToBstr(o.cleaned, out); }
HRESULT Reason(const CheckOutcome& o, VerifyReason* out) { return Put(out, o.reason); }
HRESULT SmtpCode(const CheckOutcome& o, LONG* out) { return Put(out, o.reply.code); }
HRESULT EnhancedCode(const CheckOutcome& o, BSTR* out) { return ToBstr(o.reply.enhanced, out); }
HRESULT SmtpReply(const CheckOutcome& o, BSTR* out) { return ToBstr(o.reply.text, out); }
HRESULT MailHost(const CheckOutcome& o, BSTR* out) { return ToBstr(o.reply.host, out); }
HRESULT IsDisposable(const CheckOutcome& o, VARIANT_BOOL* out) { return Put(out, AsVariantBool(o.disposable)); }
HRESULT IsFreeProvider(const CheckOutcome& o, VARIANT_BOOL* out) { return Put(out, AsVariantBool(o.free_provider)); }
HRESULT IsRoleAccount(const CheckOutcome& o, VARIANT_BOOL* out) { return Put(out, AsVariantBool(o.role_account)); }
HRESULT Suggestion(const CheckOutcome& o, BSTR* out) { return ToBstr(o.suggestion, out); }
HRESULT RetryAfter(const CheckOutcome& o, LONG* out) { return Put(out, o.retry_after.count()); }
HRESULT FromStore(const CheckOutcome& o, VARIANT_BOOL* out) { return Put(out, AsVariantBool(o.from_store)); }

}  // namespace outcome_value
}  // namespace verifier
