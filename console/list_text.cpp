#include "console/list_text.h"

#include <climits>

int32_t NextUtf8(const std::string& text, size_t* pos) {
  const size_t at = *pos;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  *pos = at + 1;
  if (lead < 0x80) return lead;
  int extra = 0;
  int32_t code = 0;
  int32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (text.size() - at <= static_cast<size_t>(extra)) return -1;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  *pos = at + 1 + extra;
  return code;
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
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}
