// Standard input and output as the client uses them: the code page of each,
// and output handed to the system whole and checked.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// The code page of typed text: the console's input code page when standard
// input is a Windows console (what the keyboard produces there), otherwise
// the ANSI code page.
UINT InputCodePage();

// The code page console text must be in to show as meant: the console's
// output code page when standard output is a Windows console (a user may
// have changed it with chcp), otherwise the OEM code page.
UINT OutputCodePage();

// Writes the pieces, in order, as one text with nothing added. On a Windows
// console the text goes over as whole characters, so a multibyte character
// is never split, whatever the code page; elsewhere each line end becomes
// CR LF on Windows. Returns 1 when every byte was written, 0 when a write
// failed (a full disk, a closed or broken stream); the rest of the text is
// then dropped.
int WritePieces(const char* const* pieces, size_t count);

// One piece; then text and a line end as one piece.
int WriteText(const char* text);
int WriteLine(const char* text);
