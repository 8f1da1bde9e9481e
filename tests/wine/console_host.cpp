// Runs a program on this program's console, as a person at a console window
// would: sets the console's input and output code pages (what chcp does),
// types the text of the file INPUT (UTF-8) into the console's input buffer
// as key presses, starts the program with the console as its standard input
// and output, and once it has ended writes the console's screen to the file
// SCREEN as UTF-8, one line per row with trailing blanks cut. Exits with the
// program's exit code; 200 and a line on standard error when something here
// fails. Wine gives a program a console when it starts on a terminal.
//
// Usage: console_host.exe CODEPAGE INPUT SCREEN PROGRAM [ARGUMENTS...]
// The program's command line is this one's after SCREEN, as written.
// The pseudo console API is from Windows 10 1809.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kFailed = 200;
const SHORT kWidth = 200;
const SHORT kHeight = 1000;
// The program ends well within this under Wine; it only bounds a hang.
const DWORD kRunLimitMs = 120000;

int Fail(const char* what) {
  fprintf(stderr, "console_host: %s failed (%lu)\n", what, GetLastError());
  return kFailed;
}

// The command line after its first count words.
const wchar_t* AfterWords(const wchar_t* line, int count) {
  for (int word = 0; word < count; ++word) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

bool ReadWholeFile(const wchar_t* path, std::string* text) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, NULL) != 0) && got > 0) text->append(buffer, got);
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const wchar_t* path, const std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
                  written == text.size();
  return CloseHandle(file) && ok;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  std::wstring wide(text.size(), L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                        static_cast<int>(wide.size()));
  wide.resize(units > 0 ? units : 0);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), NULL, 0, NULL, NULL);
  std::string text(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], bytes, NULL, NULL);
  return text;
}

// Each character as a key press and release; a line end as Enter.
bool Type(HANDLE input, const std::wstring& text) {
  std::vector<INPUT_RECORD> records;
  for (const wchar_t c : text) {
    if (c == L'\r') continue;
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.uChar.UnicodeChar = c == L'\n' ? L'\r' : c;
    record.Event.KeyEvent.wVirtualKeyCode = c == L'\n' ? VK_RETURN : 0;
    record.Event.KeyEvent.bKeyDown = TRUE;
    records.push_back(record);
    record.Event.KeyEvent.bKeyDown = FALSE;
    records.push_back(record);
  }
  if (records.empty()) return true;
  DWORD written = 0;
  return WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written) &&
         written == records.size();
}

// The screen's rows down to the cursor's, trailing blanks cut.
bool Screen(HANDLE output, std::wstring* screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return false;
  std::vector<wchar_t> row(info.dwSize.X);
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    COORD at = {0, y};
    if (!ReadConsoleOutputCharacterW(output, row.data(), info.dwSize.X, at, &got)) return false;
    std::wstring line(row.data(), got);
    line.erase(line.find_last_not_of(L' ') + 1);
    if (y < info.dwCursorPosition.Y || !line.empty()) *screen += line + L"\n";
  }
  return true;
}

// Reads the pseudo console's rendering until it closes: it is not looked
// at, but the console stalls when nobody reads it.
DWORD WINAPI Drain(void* pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &got, NULL) && got > 0) {
  }
  return 0;
}

// Started with pipes, this program has no console of its own: it makes a
// pseudo console and runs itself again on it with "--inside" in front.
int RunInside(const wchar_t* line) {
  HANDLE keys_read, keys_write, screen_read, screen_write;
  if (!CreatePipe(&keys_read, &keys_write, NULL, 0) || !CreatePipe(&screen_read, &screen_write, NULL, 0))
    return Fail("making pipes");
  HPCON console;
  if (FAILED(CreatePseudoConsole(COORD{kWidth, kHeight}, keys_read, screen_write, 0, &console)))
    return Fail("making a pseudo console");
  HANDLE drain = CreateThread(NULL, 0, Drain, screen_read, 0, NULL);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(NULL, 1, 0, &size);
  std::vector<char> attributes(size);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
      !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                 sizeof console, NULL, NULL))
    return Fail("naming the pseudo console");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(NULL, self, MAX_PATH);
  std::wstring command = std::wstring(L"\"") + self + L"\" --inside " + AfterWords(line, 1);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, EXTENDED_STARTUPINFO_PRESENT, NULL, NULL,
                      &startup.StartupInfo, &process))
    return Fail("starting on the pseudo console");
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kFailed;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  ClosePseudoConsole(console);
  CloseHandle(screen_write);
  WaitForSingleObject(drain, 5000);
  DeleteProcThreadAttributeList(startup.lpAttributeList);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line, &argc);
  DWORD mode;
  const bool on_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  const bool inside = argv != NULL && argc > 1 && wcscmp(argv[1], L"--inside") == 0;
  const int first = inside ? 2 : 1;
  if (argv == NULL || argc < first + 4) {
    fprintf(stderr, "usage: console_host.exe CODEPAGE INPUT SCREEN PROGRAM [ARGUMENTS...]\n");
    return kFailed;
  }
  if (!inside && !on_console) {
    LocalFree(argv);
    return RunInside(line);
  }
  const UINT code_page = static_cast<UINT>(_wtoi(argv[first]));
  std::string typed;
  if (!ReadWholeFile(argv[first + 1], &typed)) return Fail("reading the input file");
  const std::wstring screen_path = argv[first + 2];
  LocalFree(argv);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, NULL);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return Fail("opening the console");
  if (!SetConsoleCP(code_page) || !SetConsoleOutputCP(code_page)) return Fail("setting the code page");
  COORD size = {kWidth, kHeight};
  if (!SetConsoleScreenBufferSize(output, size)) return Fail("sizing the screen");
  if (!Type(input, Widen(typed))) return Fail("typing");

  std::wstring command = AfterWords(line, first + 3);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
    return Fail("starting the program");
  CloseHandle(process.hThread);
  const DWORD waited = WaitForSingleObject(process.hProcess, kRunLimitMs);
  if (waited != WAIT_OBJECT_0) {
    fprintf(stderr, "console_host: wait gave %lu\n", waited);
    TerminateProcess(process.hProcess, kFailed);
    CloseHandle(process.hProcess);
    return Fail("waiting for the program");
  }
  DWORD code = kFailed;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);

  std::wstring screen;
  if (!Screen(output, &screen)) return Fail("reading the screen");
  if (!WriteWholeFile(screen_path.c_str(), Narrow(screen))) return Fail("writing the screen");
  CloseHandle(input);
  CloseHandle(output);
  return static_cast<int>(code);
}
