// UTF-8 and Unicode helpers for the syntax engine (not part of its interface).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "component/utf8.h"

namespace verifier::syntax {

using verifier::AppendUtf8;
using verifier::DecodeUtf8;

// 1-based position, counted in characters, of the byte at `offset`; a byte
// that is not valid UTF-8 counts as one character.
std::size_t CharPosition(std::string_view s, std::size_t offset);

// Why a character may not stand in a local part; Ok when it may.
enum class CharTrouble {
  Ok,
  Control,        // Cc: C0, DEL, C1
  Format,         // Cf other than ZWNJ/ZWJ: invisible, can reorder text
  Unassigned,     // Cn other than noncharacters
  Noncharacter,   // U+FDD0..U+FDEF, U+xxFFFE/F
  PrivateUse,     // Co
  LineSeparator,  // Zl, Zp
  Space,          // Zs other than U+0020 (only inside quotes)
  Mark,           // M: combining mark (only after a base character)
};
CharTrouble ClassifyNonAscii(char32_t cp);

// Unicode normalisation form C of valid UTF-8.
std::string Nfc(std::string_view utf8);

}  // namespace verifier::syntax
