// What the component's objects hand across the COM boundary: text, which
// the component keeps in UTF-8 and its callers take as BSTRs (UTF-16), and
// a verdict's values, one reader per property the interfaces share.
#pragma once

#include <string>

#include "component/check_pipeline.h"
#include "platform/com_toolkit.h"

namespace verifier {

// UTF-8 of a BSTR; throws std::bad_alloc when it cannot be held.
std::string ToUtf8(BSTR text);
// A new BSTR of utf8 in *out (never NULL on success); E_OUTOFMEMORY, with
// *out NULL, when it cannot be made.
HRESULT ToBstr(const std::string& utf8, BSTR* out);

// Each writes one value of a given verdict to *out (a new BSTR for text).
namespace outcome_value {
HRESULT ResultString(const CheckOutcome& outcome, BSTR* out);
HRESULT ResultCode(const CheckOutcome& outcome, LONG* out);
HRESULT Comment(const CheckOutcome& outcome, BSTR* out);
HRESULT CleanEmail(const CheckOutcome& outcome, BSTR* out);
HRESULT Reason(const CheckOutcome& outcome, VerifyReason* out);
HRESULT SmtpCode(const CheckOutcome& outcome, LONG* out);
HRESULT EnhancedCode(const CheckOutcome& outcome, BSTR* out);
HRESULT SmtpReply(const CheckOutcome& outcome, BSTR* out);
HRESULT MailHost(const CheckOutcome& outcome, BSTR* out);
HRESULT IsDisposable(const CheckOutcome& outcome, VARIANT_BOOL* out);
HRESULT IsFreeProvider(const CheckOutcome& outcome, VARIANT_BOOL* out);
HRESULT IsRoleAccount(const CheckOutcome& outcome, VARIANT_BOOL* out);
HRESULT Suggestion(const CheckOutcome& outcome, BSTR* out);
HRESULT RetryAfter(const CheckOutcome& outcome, LONG* out);
HRESULT FromStore(const CheckOutcome& outcome, VARIANT_BOOL* out);
}  // namespace outcome_value

}  // namespace verifier
