#include "console/list_text.h"

#include <climits>

#include "component/utf8.h"

int32_t NextUtf8(const std::string& text, size_t* pos) {
  char32_t code = 0;
  const int length = verifier::DecodeUtf8(text, *pos, &code);
  *pos += length > 0 ? static_cast<size_t>(length) : 1;
  return length > 0 ? static_cast<int32_t>(code) : -1;
}

size_t FirstBadUtf8(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (NextUtf8(text, &pos) < 0) return at;
  }
  return std::string::npos;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int Utf8ToBstr(const std::string& text, BSTR* string) {
  *string = NULL;
  if (text.size() > INT_MAX / 2) return 0;
  const int length = static_cast<int>(text.size());
  const int units = length == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), length, NULL, 0);
  if (length != 0 && units <= 0) return 0;
  BSTR made = SysAllocStringLen(NULL, static_cast<UINT>(units));
  if (made == NULL) return 0;
  if (units > 0 && MultiByteToWideChar(CP_UTF8, 0, text.data(), length, made, units) != units) {
    SysFreeString(made);
    return 0;
  }
  made[units] = 0;
  *string = made;
  return 1;
}

std::string BstrToUtf8(BSTR string) {
  std::string text;
  const UINT length = SysStringLen(string);
  for (UINT i = 0; i < length; ++i) {
    uint32_t code = string[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && string[i + 1] >= 0xDC00 && string[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (string[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    verifier::AppendUtf8(text, code);
  }
  return text;
}
