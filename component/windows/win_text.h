// Text at the edges of the Windows server: system error messages and lines
// printed to the console of whoever ran the program by hand.
#pragma once

#include <windows.h>

#include <string>

namespace verifier::windows {

// The system's text for an error code (a Win32 error or an HRESULT), with
// the code itself: "Access is denied. (0x80070005)".
std::wstring SystemMessage(HRESULT code);
inline std::wstring SystemMessage(DWORD error) { return SystemMessage(HRESULT_FROM_WIN32(error)); }

// Writes one line to stdout or stderr: to a console as UTF-16, otherwise
// (a pipe, a file) as UTF-8.
void PrintLine(FILE* stream, const std::wstring& line);

}  // namespace verifier::windows
