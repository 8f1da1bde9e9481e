// Checks one e-mail address with the verifier component and prints its
// verdict. The address is the first argument, or the first word typed at
// the prompt.
#include <clocale>

#include "console/address_input.h"
#include "console/failure_lines.h"
#include "console/result_report.h"
#include "console/standard_streams.h"
#include "verifier/email_verifier.h"

namespace {

const LONG kStatusComplete = 3;

// Submits the address and waits for the verdict. Returns true when the whole
// report was printed; every failure has printed its line.
bool CheckAddress(IEmailVerifier* verifier, BSTR address) {
  HRESULT hr = verifier->put_Email(address);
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

  BSTR address = NULL;
  HRESULT hr = FirstArgument(argc, argv, &address);
  if (hr == S_FALSE) {
    if (!WriteText("Enter email for verify: ")) written = false;
    hr = ReadTypedWord(&address);
  }
  if (FAILED(hr)) {
    PrintNoMemory();
    return 1;
  }

  CoInitialize(NULL);
  IEmailVerifier* verifier = NULL;
  bool reported = false;
  hr = CoCreateInstance(CLSID_EmailVerifier, NULL, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                        reinterpret_cast<void**>(&verifier));
  if (FAILED(hr)) {
    verifier = NULL;
    PrintCreateFailure(hr);
  } else {
    reported = CheckAddress(verifier, address);
  }

  if (verifier != NULL) verifier->Release();
  CoUninitialize();
  SysFreeString(address);
  return reported && written ? 0 : 1;
}
