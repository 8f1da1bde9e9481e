// Checks one e-mail address with the verifier component and prints its
// verdict. The address is the first argument, or the first word typed at
// the prompt.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/failure_lines.h"
#include "console/result_report.h"
#include "console/standard_streams.h"
#include "console/text_conversion.h"
#include "verifier/email_verifier.h"

namespace {

const LONG kStatusComplete = 3;

// The longest word kept: the longest single argument the kernel passes
// (128 KiB). The component refuses anything near it for its length, so a
// longer word gets the same verdict; the rest of it is read and dropped,
// which keeps the client's memory bounded whatever is typed.
const size_t kMaxTypedBytes = 128 * 1024;

// Skips white space (blank lines included), then reads up to the next white
// space or the end of input; the character that ends the word stays unread.
// The word is taken whole up to kMaxTypedBytes, NUL bytes included.
// Returns a buffer to free with the kept length in *length, or NULL when
// memory runs out.
char* ReadWord(size_t* length) {
  size_t capacity = 100;
  size_t used = 0;
  char* word = static_cast<char*>(malloc(capacity));
  if (word == NULL) return NULL;
  int c;
  while ((c = getc(stdin)) != EOF && isspace(c)) {
  }
  while (c != EOF && !isspace(c)) {
    if (used < kMaxTypedBytes) {
      if (used + 1 == capacity) {
        char* larger = static_cast<char*>(realloc(word, capacity * 2));
        if (larger == NULL) {
          free(word);
          return NULL;
        }
        word = larger;
        capacity *= 2;
      }
      word[used++] = static_cast<char>(c);
    }
    c = getc(stdin);
  }
  if (c != EOF) ungetc(c, stdin);
  word[used] = '\0';
  *length = used;
  return word;
}

// Submits the address and waits for the verdict. Returns true when the whole
// report was printed; every failure has printed its line.
bool CheckAddress(IEmailVerifier* verifier, const char* address, size_t length, UINT code_page) {
  BSTR submitted = NULL;
  if (!TextToBstr(address, length, code_page, &submitted)) {
    PrintNoMemory();
    return false;
  }
  HRESULT hr = verifier->put_Email(submitted);
  SysFreeString(submitted);
  // A check that did not start cleanly (S_FALSE included) has no verdict.
  if (hr != S_OK) {
    PrintCallFailure("put_Email", hr);
    return false;
  }

  // A stream that fails does not stop the check; the exit status tells.
  bool written = WriteText("Please, wait...") != 0;
  LONG status = 0;
  while (status != kStatusComplete) {
    if (!WriteText(".")) written = false;
    Sleep(100);
    hr = verifier->get_Status(&status);
    if (FAILED(hr)) {
      WriteText("\n");
      PrintCallFailure("get_Status", hr);
      return false;
    }
  }
  if (!WriteText("\n")) written = false;
  if (!WriteLine("------------------ CHECK COMPLETE ------------------")) written = false;

  const bool reported = PrintReport(verifier);
  return reported && written;
}

}  // namespace

// Exit status: 0 when the verdict was printed in full, 1 after a failure line
// or when standard output could not take every byte.
int main(int argc, char** argv) {
  setlocale(LC_ALL, CONSOLE_LOCALE);
  bool written = WriteLine("C++ Sample #1 for Quorvane (vtbl implementation)") != 0;

  char* typed = NULL;
  const char* address;
  size_t length;
  UINT code_page;
  if (argc == 1) {
    if (!WriteText("Enter email for verify: ")) written = false;
    typed = ReadWord(&length);
    if (typed == NULL) {
      PrintNoMemory();
      return 1;
    }
    address = typed;
    code_page = InputCodePage();
  } else {
    address = argv[1];
    length = strlen(address);
    code_page = CP_ACP;
  }

  CoInitialize(NULL);
  IEmailVerifier* verifier = NULL;
  bool reported = false;
  const HRESULT hr = CoCreateInstance(CLSID_EmailVerifier, NULL, CLSCTX_LOCAL_SERVER,
                                      IID_IEmailVerifier, reinterpret_cast<void**>(&verifier));
  if (FAILED(hr)) {
    verifier = NULL;
    PrintCreateFailure(hr);
  } else {
    reported = CheckAddress(verifier, address, length, code_page);
  }

  if (verifier != NULL) verifier->Release();
  CoUninitialize();
  free(typed);
  return reported && written ? 0 : 1;
}
