/*
 * Turns error codes into the system's text with the code appended. It also writes lines to the
 * standard streams of a windows-subsystem program, attaching to the parent's console first when
 * output is not redirected.
 */
#include "component/windows/win_text.h"

#include <cwchar>
#include <string>

namespace verifier::windows {

std::wstring SystemMessage(HRESULT code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // passed, hence the cast of &text. LocalFree releases it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"error";
  if (text) LocalFree(text);
  // Trailing line breaks and spaces are trimmed so the code follows on the same line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  wchar_t hex[16];
  // Prints eight uppercase hex digits of the 32-bit pattern, so E_ACCESSDENIED shows as
  // 0x80070005.
  std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
  return message + L" (" + hex + L")";
}

namespace {

bool Usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

void UseParentConsole() {
  const DWORD kinds[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (Usable(GetStdHandle(kinds[0])) && Usable(GetStdHandle(kinds[1]))) return;  // both redirected
  // This fails when the parent has no console, and PrintLine then finds no usable handle and
  // prints nothing.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  for (const DWORD kind : kinds) {
    if (Usable(GetStdHandle(kind))) continue;
    // Opened for this process's life: the handles are its standard ones.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (Usable(console)) SetStdHandle(kind, console);
  }
}

void PrintLine(Stream stream, const std::wstring& line) {
  // Straight to the handle: the C runtime of a windows-subsystem program
  // set its streams up before the console was attached.
  const HANDLE handle = GetStdHandle(stream == Stream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!Usable(handle)) return;
  std::wstring text;
  for (const wchar_t c : line + L"\n") {
    // Each \n becomes \r\n.
    if (c == L'\n') text += L'\r';
    text += c;
  }
  DWORD mode = 0, written = 0;
  // GetConsoleMode succeeds only on a console handle, so anything else is treated as a pipe or
  // file and gets UTF-8.
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace verifier::windows
