#include "console/result_report.h"

#include <cstdlib>

#include "console/failure_lines.h"
#include "console/standard_streams.h"
#include "console/text_conversion.h"

namespace {

typedef HRESULT (STDMETHODCALLTYPE IEmailVerifier::*Accessor)(BSTR*);

struct ReportItem {
  Accessor accessor;
  const char* name;   // as the failure line names it
  const char* title;  // the label before the text, or the frame above it
  bool framed;        // printed between frames, as it comes
};

const ReportItem kItems[] = {
    {&IEmailVerifier::get_CleanEmail, "get_CleanEmail", "Email   : ", false},
    {&IEmailVerifier::get_ResultString, "get_ResultString", "Result  : ", false},
    {&IEmailVerifier::get_Comment, "get_Comment", "Comment : ", false},
    {&IEmailVerifier::get_Log, "get_Log", "------------------------ LOG -----------------------", true},
};

const char kLogEnd[] = "------------------------ OK ------------------------";

}  // namespace

bool PrintReport(IEmailVerifier* verifier) {
  bool written = true;
  for (const ReportItem& item : kItems) {
    BSTR string = NULL;
    const HRESULT hr = (verifier->*item.accessor)(&string);
    if (FAILED(hr)) {
      PrintCallFailure(item.name, hr);
      return false;
    }
    char* text = NULL;
    if (!BstrToText(string, &text)) {
      PrintNoMemory();
      return false;
    }
    // A stream that fails does not stop the report: every result is read
    // and released as on a working one.
    if (item.framed) {
      // The log as it comes, which may be long: one piece of its own.
      const int frame = WriteLine(item.title);
      const int body = WriteText(text);
      const int end = WriteLine(kLogEnd);
      if (!frame || !body || !end) written = false;
    } else {
      const char* const pieces[] = {item.title, text, "\n"};
      if (!WritePieces(pieces, 3)) written = false;
    }
    free(text);
  }
  return written;
}
