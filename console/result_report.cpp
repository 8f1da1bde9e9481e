#include "console/result_report.h"

#include <cstdlib>
#include <iostream>

#include "console/failure_lines.h"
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
    if (item.framed)
      std::cout << item.title << std::endl << text << kLogEnd << std::endl;
    else
      std::cout << item.title << text << std::endl;
    free(text);
  }
  return true;
}
