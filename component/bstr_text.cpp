/*
 * Converts between BSTR and UTF-8 in two passes per call: the first measures the output, the
 * second fills a buffer of that size.
 */
#include "component/bstr_text.h"

#include <climits>
#include <new>

namespace verifier {

std::string ToUtf8(BSTR text) {
  const UINT units = SysStringLen(text);
  // SysStringLen gives 0 for a NULL BSTR, so NULL and empty both yield empty UTF-8.
  if (units == 0) return {};
  // The conversion calls take an int length, so longer text is reported as bad_alloc.
  if (units > INT_MAX) throw std::bad_alloc();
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

}  // namespace verifier
