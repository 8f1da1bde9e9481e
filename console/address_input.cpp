#include "console/address_input.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/standard_streams.h"
#include "console/text_conversion.h"

namespace {

// The longest word kept: the longest single argument the kernel passes
// (128 KiB). The component refuses anything near it for its length, so a
// longer word gets the same verdict; the rest of it is read and dropped,
// which keeps the client's memory bounded whatever is typed.
const size_t kMaxTypedLength = 128 * 1024;

// A growing buffer of units that keeps at most kMaxTypedLength of them and
// counts the rest as dropped. Owns its memory.
template <typename Unit>
class WordBuffer {
 public:
  WordBuffer() : units_(NULL), used_(0), capacity_(0) {}
  ~WordBuffer() { free(units_); }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;

  // False when memory runs out.
  bool Reserve() {
    if (units_ != NULL) return true;
    capacity_ = 100;
    units_ = static_cast<Unit*>(malloc(capacity_ * sizeof(Unit)));
    return units_ != NULL;
  }

  // False when memory runs out; a unit past the limit is dropped.
  bool Append(Unit unit) {
    if (used_ == kMaxTypedLength) return true;
    if (used_ + 1 == capacity_) {
      Unit* larger = static_cast<Unit*>(realloc(units_, capacity_ * 2 * sizeof(Unit)));
      if (larger == NULL) return false;
      units_ = larger;
      capacity_ *= 2;
    }
    units_[used_++] = unit;
    return true;
  }

  const Unit* units() const { return units_; }
  size_t length() const { return used_; }

 private:
  Unit* units_;
  size_t used_;
  size_t capacity_;
};

// Reads the word byte by byte through the C runtime, from a file or pipe (or
// any input on POSIX), and converts it from the input's code page.
HRESULT ReadNarrowWord(BSTR* address) {
  WordBuffer<char> word;
  if (!word.Reserve()) return E_OUTOFMEMORY;
  int c;
  while ((c = getc(stdin)) != EOF && isspace(c)) {
  }
  while (c != EOF && !isspace(c)) {
    if (!word.Append(static_cast<char>(c))) return E_OUTOFMEMORY;
    c = getc(stdin);
  }
  // The character that ends the word stays unread.
  if (c != EOF) ungetc(c, stdin);
  return TextToBstr(word.units(), word.length(), InputCodePage(), address) ? S_OK : E_OUTOFMEMORY;
}

#ifdef _WIN32

// Ctrl+Z: the end of console input, as the C runtime reads it.
const WCHAR kConsoleEnd = 0x1A;

// The white space that ends a word typed at a console: that of the "C"
// locale, whatever the console's code page.
bool IsBlank(WCHAR unit) { return unit == L' ' || (unit >= L'\t' && unit <= L'\r'); }

// Reads the word from a console as UTF-16 (ReadConsoleW), so a character the
// console's code page lacks arrives as typed rather than as "?". Input ends
// at Ctrl+Z or when the console gives nothing more (Ctrl+C, a closed
// console).
HRESULT ReadConsoleWord(HANDLE console, BSTR* address) {
  WordBuffer<WCHAR> word;
  if (!word.Reserve()) return E_OUTOFMEMORY;
  bool started = false;
  bool ended = false;
  WCHAR chunk[512];
  DWORD got = 0;
  while (!ended && ReadConsoleW(console, chunk, sizeof chunk / sizeof chunk[0], &got, NULL) && got > 0) {
    for (DWORD i = 0; i < got && !ended; ++i) {
      if (chunk[i] == kConsoleEnd) {
        ended = true;
      } else if (IsBlank(chunk[i])) {
        ended = started;
      } else {
        started = true;
        if (!word.Append(chunk[i])) return E_OUTOFMEMORY;
      }
    }
  }
  // Handing on NULL would submit "" in place of the address.
  *address = SysAllocStringLen(word.units(), static_cast<UINT>(word.length()));
  return *address != NULL ? S_OK : E_OUTOFMEMORY;
}

#endif

}  // namespace

HRESULT FirstArgument(int argc, char** argv, BSTR* address) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL) return E_OUTOFMEMORY;
  HRESULT hr = S_FALSE;
  if (count > 1) {
    *address = SysAllocStringLen(arguments[1], static_cast<UINT>(wcslen(arguments[1])));
    hr = *address != NULL ? S_OK : E_OUTOFMEMORY;
  }
  LocalFree(arguments);
  return hr;
#else
  if (argc < 2) return S_FALSE;
  return TextToBstr(argv[1], strlen(argv[1]), CP_ACP, address) ? S_OK : E_OUTOFMEMORY;
#endif
}

HRESULT ReadTypedWord(BSTR* address) {
#ifdef _WIN32
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input != NULL && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
    return ReadConsoleWord(input, address);
#endif
  return ReadNarrowWord(address);
}
