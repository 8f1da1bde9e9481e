// Checks one e-mail address through IEmailVerifier2 and prints every field a
// program can act on, one per line, then exits with the result code, so a
// script can branch on it:
//
//   mailverify2 ADDRESS [TIMEOUT_SECONDS]
//
// Exit status: 0 Valid, 1 Invalid, 2 Risky, 3 Unknown; 4 when there is no
// verdict to give (a usage error, a failed call, a component older than
// IEmailVerifier2) or the report could not be written whole.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "console/address_input.h"
#include "console/standard_streams.h"
#include "console/text_conversion.h"
#include "verifier/email_verifier.h"

namespace {

const LONG kStatusComplete = 3;
const int kNoVerdict = 4;

unsigned long Code(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// "ERROR: IEmailVerifier2::get_Reason failed (8000000a)"
void PrintFailure(const char* call, HRESULT hr) {
  char line[128];
  snprintf(line, sizeof line, "ERROR: %s failed (%lx)", call, Code(hr));
  WriteLine(line);
}

// One "Label : value" line; value is console text.
bool PrintField(const char* label, const char* value) {
  const char* const pieces[] = {label, " : ", value, "\n"};
  return WritePieces(pieces, 4) != 0;
}

bool PrintNumber(const char* label, long value, const char* unit) {
  char text[48];
  snprintf(text, sizeof text, "%ld%s", value, unit);
  return PrintField(label, text);
}

// Reads one string property and prints it; false after a failure line.
bool PrintString(IEmailVerifier2* verifier, HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*get)(BSTR*),
                 const char* call, const char* label, bool* written) {
  BSTR string = NULL;
  const HRESULT hr = (verifier->*get)(&string);
  if (FAILED(hr)) {
    PrintFailure(call, hr);
    return false;
  }
  char* text = NULL;
  if (!BstrToText(string, &text)) {  // frees string
    WriteLine("ERROR: not enough memory");
    return false;
  }
  if (!PrintField(label, text)) *written = false;
  free(text);
  return true;
}

bool PrintLong(IEmailVerifier2* verifier, HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*get)(LONG*),
               const char* call, const char* label, const char* unit, bool* written) {
  LONG value = 0;
  const HRESULT hr = (verifier->*get)(&value);
  if (FAILED(hr)) {
    PrintFailure(call, hr);
    return false;
  }
  if (!PrintNumber(label, value, unit)) *written = false;
  return true;
}

bool PrintFlag(IEmailVerifier2* verifier, HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*get)(VARIANT_BOOL*),
               const char* call, const char* label, bool* written) {
  VARIANT_BOOL value = VARIANT_FALSE;
  const HRESULT hr = (verifier->*get)(&value);
  if (FAILED(hr)) {
    PrintFailure(call, hr);
    return false;
  }
  if (!PrintField(label, value ? "yes" : "no")) *written = false;
  return true;
}

// Prints the whole report of a complete check. Returns the result code
// (0-3), or kNoVerdict after a failure line.
int PrintReport(IEmailVerifier2* verifier, bool* written) {
  LONG result = 0;
  HRESULT hr = verifier->get_ResultCode(&result);
  if (FAILED(hr)) {
    PrintFailure("IEmailVerifier::get_ResultCode", hr);
    return kNoVerdict;
  }
  VerifyReason reason = vrNone;
  hr = verifier->get_Reason(&reason);
  if (FAILED(hr)) {
    PrintFailure("IEmailVerifier2::get_Reason", hr);
    return kNoVerdict;
  }
  char text[64];
  if (!PrintString(verifier, &IEmailVerifier2::get_CleanEmail, "IEmailVerifier::get_CleanEmail", "Email        ",
                   written) ||
      !PrintString(verifier, &IEmailVerifier2::get_ResultString, "IEmailVerifier::get_ResultString",
                   "Result       ", written))
    return kNoVerdict;
  // A newer component may give a reason this program does not know by name.
  const char* name = VerifyReasonName(reason);
  snprintf(text, sizeof text, "%s (%ld)", *name ? name : "unknown to this program", static_cast<long>(reason));
  if (!PrintField("Reason       ", text)) *written = false;
  if (!PrintLong(verifier, &IEmailVerifier2::get_SmtpCode, "IEmailVerifier2::get_SmtpCode", "SMTP code    ", "",
                 written) ||
      !PrintString(verifier, &IEmailVerifier2::get_EnhancedCode, "IEmailVerifier2::get_EnhancedCode",
                   "Enhanced code", written) ||
      !PrintString(verifier, &IEmailVerifier2::get_SmtpReply, "IEmailVerifier2::get_SmtpReply", "SMTP reply   ",
                   written) ||
      !PrintString(verifier, &IEmailVerifier2::get_MailHost, "IEmailVerifier2::get_MailHost", "Mail host    ",
                   written) ||
      !PrintFlag(verifier, &IEmailVerifier2::get_IsDisposable, "IEmailVerifier2::get_IsDisposable",
                 "Disposable   ", written) ||
      !PrintFlag(verifier, &IEmailVerifier2::get_IsFreeProvider, "IEmailVerifier2::get_IsFreeProvider",
                 "Free provider", written) ||
      !PrintFlag(verifier, &IEmailVerifier2::get_IsRoleAccount, "IEmailVerifier2::get_IsRoleAccount",
                 "Role account ", written) ||
      !PrintString(verifier, &IEmailVerifier2::get_Suggestion, "IEmailVerifier2::get_Suggestion",
                   "Suggestion   ", written) ||
      !PrintLong(verifier, &IEmailVerifier2::get_RetryAfter, "IEmailVerifier2::get_RetryAfter", "Retry after  ",
                 " s", written) ||
      !PrintLong(verifier, &IEmailVerifier2::get_Elapsed, "IEmailVerifier2::get_Elapsed", "Elapsed      ", " ms",
                 written) ||
      !PrintString(verifier, &IEmailVerifier2::get_Comment, "IEmailVerifier::get_Comment", "Comment      ",
                   written))
    return kNoVerdict;
  if (result < 0 || result > 3) {
    snprintf(text, sizeof text, "ERROR: unknown result code %ld", static_cast<long>(result));
    WriteLine(text);
    return kNoVerdict;
  }
  return static_cast<int>(result);
}

// Sets the timeout when one was given, submits the address and waits for
// the verdict, polling every 100 ms. Returns the exit status.
int Check(IEmailVerifier2* verifier, BSTR address, LONG timeout, bool* written) {
  HRESULT hr = S_OK;
  if (timeout > 0) {
    hr = verifier->put_Timeout(timeout);
    if (FAILED(hr)) {
      PrintFailure("IEmailVerifier::put_Timeout", hr);
      return kNoVerdict;
    }
  }
  hr = verifier->put_Email(address);
  if (hr != S_OK) {
    PrintFailure("IEmailVerifier::put_Email", hr);
    return kNoVerdict;
  }
  LONG status = 0;
  while (status != kStatusComplete) {
    Sleep(100);
    hr = verifier->get_Status(&status);
    if (FAILED(hr)) {
      PrintFailure("IEmailVerifier::get_Status", hr);
      return kNoVerdict;
    }
  }
  return PrintReport(verifier, written);
}

// The optional second argument: whole seconds, 1 to 3600.
bool ParseTimeout(const char* text, LONG* timeout) {
  char* end = NULL;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 3600) return false;
  *timeout = static_cast<LONG>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, CONSOLE_LOCALE);
  LONG timeout = 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !ParseTimeout(argv[2], &timeout))) {
    WriteLine("usage: mailverify2 ADDRESS [TIMEOUT_SECONDS (1-3600)]");
    return kNoVerdict;
  }
  BSTR address = NULL;
  if (FirstArgument(argc, argv, &address) != S_OK) {
    WriteLine("ERROR: not enough memory");
    return kNoVerdict;
  }

  int status = kNoVerdict;
  bool written = true;
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    PrintFailure("CoInitialize", hr);
    SysFreeString(address);
    return kNoVerdict;
  }
  IEmailVerifier* first = NULL;
  hr = CoCreateInstance(CLSID_EmailVerifier, NULL, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                        reinterpret_cast<void**>(&first));
  if (FAILED(hr)) {
    first = NULL;
    PrintFailure("CoCreateInstance", hr);
  } else {
    // A component older than IEmailVerifier2 has the first interface only.
    IEmailVerifier2* verifier = NULL;
    hr = first->QueryInterface(IID_IEmailVerifier2, reinterpret_cast<void**>(&verifier));
    if (hr == E_NOINTERFACE) {
      WriteLine("ERROR: the installed component is older than IEmailVerifier2 (80004002); "
                "update it, or use IEmailVerifier alone");
    } else if (FAILED(hr)) {
      PrintFailure("QueryInterface(IEmailVerifier2)", hr);
    } else {
      status = Check(verifier, address, timeout, &written);
      verifier->Release();
    }
    first->Release();
  }
  CoUninitialize();
  SysFreeString(address);
  return written ? status : kNoVerdict;
}
