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

// "U+2005".
std::string CodePointName(char32_t cp);
// A character's name inside a reason: "!" in quotes for visible ASCII,
// `a space`, `a double quote`, `a backslash`, `U+2005` otherwise.
std::string CharName(char32_t cp);
// How a reason names a character: `character "!"`, `character U+2005`, or
// the bare name for the three above.
std::string DescribeChar(char32_t cp);
// User text for quoting inside a reason: invisible or control characters
// are written as <U+XXXX> so the reason stays one readable line, and text
// past `max_chars` characters is cut with a visible "...".
std::string Printable(std::string_view utf8, std::size_t max_chars = 80);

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
// The phrase that follows `character U+XXXX at position N ` for a trouble.
const char* TroublePhrase(CharTrouble t);

// Unicode normalisation form C of valid UTF-8.
std::string Nfc(std::string_view utf8);

}  // namespace verifier::syntax
