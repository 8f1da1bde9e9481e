// Text as the list tool handles it: lists and records are UTF-8 bytes, the
// component's strings UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows_api.h"

// The code point at *pos in text, advancing *pos past it; -1 for a byte that
// does not start a well-formed UTF-8 sequence (overlong forms, surrogates and
// values past U+10FFFF included), advancing one byte. The component's own
// strict reading (component/utf8.h), so tool and component agree on what
// is text.
int32_t NextUtf8(const std::string& text, size_t* pos);

// The offset of the first byte that is not well-formed UTF-8, or npos.
size_t FirstBadUtf8(const std::string& text);

// text without the ASCII white space (blank, tab, CR, LF, VT, FF) around it.
std::string TrimBlanks(const std::string& text);

// A component string from well-formed UTF-8. Returns 1 with the string in
// *string (freed by the caller with SysFreeString), 0 when out of memory.
int Utf8ToBstr(const std::string& text, BSTR* string);

// UTF-8 from a component string; a lone surrogate becomes U+FFFD. NULL gives
// "". Does not free string.
std::string BstrToUtf8(BSTR string);
