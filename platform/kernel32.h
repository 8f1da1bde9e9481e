// The few kernel functions the client uses: code-page conversion and Sleep.
//
// POSIX has one character set for a process, that of its locale (LC_CTYPE),
// and it serves both as the "ANSI" and as the console ("OEM") code page.
#pragma once

#include "platform/win_types.h"

constexpr UINT CP_ACP = 0;         // the locale's character set
constexpr UINT CP_OEMCP = 1;       // the console's: the same locale here
constexpr UINT CP_THREAD_ACP = 3;  // the same again
constexpr UINT CP_UTF8 = 65001;

// Converts src (srclen bytes, or up to and including its NUL when -1) to
// UTF-16. Invalid sequences become U+FFFD. Returns the units written, or the
// units needed when dstlen is 0; 0 when dst is too small or on bad arguments.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int srclen, LPWSTR dst,
                        int dstlen);

// Converts UTF-16 to the code page. Surrogate pairs are combined; a
// character the code page lacks becomes default_char ("?" when NULL) and sets
// *used_default; a lone surrogate counts as such a character. Never stops
// early and never splits a multibyte character. Returns bytes written, or the
// bytes needed when dstlen is 0; 0 when dst is too small or on bad arguments.
// As on Windows, CP_UTF8 takes neither default_char nor used_default.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int srclen, LPSTR dst,
                        int dstlen, LPCSTR default_char, BOOL* used_default);

void Sleep(DWORD milliseconds);
