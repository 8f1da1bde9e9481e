// Checks one e-mail address with the verifier component and prints its
// verdict. The address is the first argument, or the first word typed at
// the prompt.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "console/failure_lines.h"
#include "console/result_report.h"
#include "console/text_conversion.h"
#include "verifier/email_verifier.h"

namespace {

const LONG kStatusComplete = 3;

// Skips white space (blank lines included), then reads up to the next white
// space or the end of input; the character that ends the word stays unread.
// The word may be of any length. Returns a buffer to free, or NULL when
// memory runs out.
char* ReadWord() {
  size_t capacity = 100;
  size_t length = 0;
  char* word = static_cast<char*>(malloc(capacity));
  if (word == NULL) return NULL;
  const int kEnd = std::char_traits<char>::eof();
  int c;
  while ((c = std::cin.peek()) != kEnd && isspace(c)) std::cin.get();
  while ((c = std::cin.peek()) != kEnd && !isspace(c)) {
    if (length + 1 == capacity) {
      char* larger = static_cast<char*>(realloc(word, capacity * 2));
      if (larger == NULL) {
        free(word);
        return NULL;
      }
      word = larger;
      capacity *= 2;
    }
    word[length++] = static_cast<char>(c);
    std::cin.get();
  }
  word[length] = '\0';
  return word;
}

// Submits the address and waits for the verdict. Returns true when the whole
// report was printed; every failure has printed its line.
bool CheckAddress(IEmailVerifier* verifier, const char* address) {
  BSTR submitted = NULL;
  if (!TextToBstr(address, &submitted)) {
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

  std::cout << "Please, wait...";
  LONG status = 0;
  while (status != kStatusComplete) {
    std::cout << "." << std::flush;
    Sleep(100);
    hr = verifier->get_Status(&status);
    if (FAILED(hr)) {
      std::cout << std::endl;
      PrintCallFailure("get_Status", hr);
      return false;
    }
  }
  std::cout << std::endl;
  std::cout << "------------------ CHECK COMPLETE ------------------" << std::endl;

  return PrintReport(verifier);
}

}  // namespace

// Exit status: 0 when the verdict was printed in full, 1 after a failure line.
int main(int argc, char** argv) {
  setlocale(LC_ALL, CONSOLE_LOCALE);
  std::cout << "C++ Sample #1 for Quorvane (vtbl implementation)" << std::endl;

  char* typed = NULL;
  const char* address;
  if (argc == 1) {
    std::cout << "Enter email for verify: ";
    typed = ReadWord();
    if (typed == NULL) {
      PrintNoMemory();
      return 1;
    }
    address = typed;
  } else {
    address = argv[1];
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
    reported = CheckAddress(verifier, address);
  }

  if (verifier != NULL) verifier->Release();
  CoUninitialize();
  free(typed);
  return reported ? 0 : 1;
}
