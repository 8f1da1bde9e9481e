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

// Where a line printed by hand goes.
enum class Stream { Out, Error };

// A windows-subsystem program gets no console of its own. Run by hand it
// prints to the console it was started from (cmd.exe, PowerShell), unless
// its output was redirected; started any other way it has none and prints
// nothing.
void UseParentConsole();

// Writes one line to the standard output or error: to a console as UTF-16,
// otherwise (a pipe, a file) as UTF-8; nowhere when there is neither.
void PrintLine(Stream stream, const std::wstring& line);

}  // namespace verifier::windows
