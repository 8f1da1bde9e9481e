// Between the console's byte strings and the component's strings.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// Makes a component string from length bytes of text in code_page (the
// ANSI code page for a POSIX argument, InputCodePage() for typed bytes).
// A NUL byte is kept as a NUL unit. Returns 1 with the new string in *string
// (the caller frees it with SysFreeString), or 0 when memory or the
// conversion fails.
int TextToBstr(const char* text, size_t length, UINT code_page, BSTR* string);

// Makes console text in OutputCodePage() from a component string,
// which it takes over and frees on every path. A character the code page
// lacks is replaced and the rest converted; a NUL unit ends the text; a NULL
// string gives "". Returns 1 with the new text in *text (the caller frees it
// with free), or 0 when there is no memory.
int BstrToText(BSTR string, char** text);
