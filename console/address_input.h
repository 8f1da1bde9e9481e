// Where the address comes from: the first argument, or the first word typed
// at the prompt, as a component string.
#pragma once

#include "platform/windows_api.h"

// The first argument. On Windows it is taken from the wide command line:
// main's arguments are in the ANSI code page, which turns a character it
// lacks into "?" or a look-alike, and "?" is a legal character in an
// address. On POSIX main's arguments are in the locale's character set,
// which loses nothing. Returns S_OK with the string in *address (the caller
// frees it with SysFreeString), S_FALSE when there is no argument, or
// E_OUTOFMEMORY.
HRESULT FirstArgument(int argc, char** argv, BSTR* address);

// Skips white space (blank lines included), then reads up to the next white
// space or the end of input, whole up to 128 Ki bytes (128 Ki UTF-16 units
// at a Windows console), NUL characters included; the rest of a longer word
// is read and dropped. A Windows console is read as UTF-16, so every
// character typed arrives as typed; a file or pipe is read as bytes in
// InputCodePage(). Input that ends before a word gives "". Returns S_OK with
// the string in *address (the caller frees it with SysFreeString), or
// E_OUTOFMEMORY.
HRESULT ReadTypedWord(BSTR* address);
