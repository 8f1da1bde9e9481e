#include "component/syntax/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <unictype.h>
#include <uninorm.h>

namespace verifier::syntax {

std::size_t CharPosition(std::string_view s, std::size_t offset) {
  std::size_t pos = 1;
  std::size_t i = 0;
  while (i < offset && i < s.size()) {
    char32_t cp;
    const int len = DecodeUtf8(s, i, &cp);
    i += len > 0 ? static_cast<std::size_t>(len) : 1;
    ++pos;
  }
  return pos;
}

std::string CodePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string CharName(char32_t cp) {
  if (cp == ' ') return "a space";
  if (cp == '"') return "a double quote";
  if (cp == '\\') return "a backslash";
  if (cp > 0x20 && cp < 0x7F) return std::string("\"") + static_cast<char>(cp) + "\"";
  return CodePointName(cp);
}

std::string DescribeChar(char32_t cp) {
  if (cp == ' ' || cp == '"' || cp == '\\') return CharName(cp);
  return "character " + CharName(cp);
}

namespace {

bool Invisible(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp < 0x80) return false;
  return uc_is_general_category(cp, UC_CATEGORY_C) || uc_is_general_category(cp, UC_CATEGORY_Z);
}

}  // namespace

std::string Printable(std::string_view s, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(s.size(), max_chars) + 3);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    if (chars == max_chars) {
      out += "...";
      break;
    }
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp;
    const int len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<0x%02X>", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    if (Invisible(cp)) {
      out += "<" + CodePointName(cp) + ">";
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

CharTrouble ClassifyNonAscii(char32_t cp) {
  if (cp >= 0x80 && cp <= 0x9F) return CharTrouble::Control;
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return CharTrouble::Noncharacter;
  if (cp == 0x200C || cp == 0x200D) return CharTrouble::Ok;  // joiners some scripts need
  if (uc_is_general_category(cp, UC_CATEGORY_Cf)) return CharTrouble::Format;
  if (uc_is_general_category(cp, UC_CATEGORY_Co)) return CharTrouble::PrivateUse;
  if (uc_is_general_category(cp, UC_CATEGORY_Cn)) return CharTrouble::Unassigned;
  if (uc_is_general_category(cp, UC_CATEGORY_Zl) || uc_is_general_category(cp, UC_CATEGORY_Zp))
    return CharTrouble::LineSeparator;
  if (uc_is_general_category(cp, UC_CATEGORY_Zs)) return CharTrouble::Space;
  if (uc_is_general_category(cp, UC_CATEGORY_M)) return CharTrouble::Mark;
  return CharTrouble::Ok;
}

const char* TroublePhrase(CharTrouble t) {
  switch (t) {
    case CharTrouble::Ok: return "is allowed";
    case CharTrouble::Control: return "is a control character";
    case CharTrouble::Format: return "is an invisible formatting character";
    case CharTrouble::Unassigned: return "is not an assigned Unicode character";
    case CharTrouble::Noncharacter: return "is a Unicode noncharacter";
    case CharTrouble::PrivateUse: return "is a private-use character";
    case CharTrouble::LineSeparator: return "is a line or paragraph separator";
    case CharTrouble::Space: return "is white space, which an unquoted local part may not contain";
    case CharTrouble::Mark: return "is a combining mark with no character before it to combine with";
  }
  return "is not allowed";
}

std::string Nfc(std::string_view s) {
  // Local parts are short: most fit the buffer, and libunistring allocates
  // only when the result does not.
  uint8_t buf[256];
  std::size_t len = sizeof buf;
  uint8_t* out = u8_normalize(UNINORM_NFC, reinterpret_cast<const uint8_t*>(s.data()), s.size(), buf, &len);
  if (out == nullptr) throw std::bad_alloc();  // u8_normalize fails only for want of memory
  std::unique_ptr<uint8_t, decltype(&std::free)> owner(out == buf ? nullptr : out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace verifier::syntax
