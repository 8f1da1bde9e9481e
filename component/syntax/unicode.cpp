#include "component/syntax/unicode.h"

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
