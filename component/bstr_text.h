// Text across the COM boundary: the component works in UTF-8, its callers
// hand over and take BSTRs (UTF-16).
#pragma once

#include <string>

#include "platform/com_toolkit.h"

namespace verifier {

// UTF-8 of a BSTR; throws std::bad_alloc when it cannot be held.
std::string ToUtf8(BSTR text);
// A new BSTR of utf8 in *out (never NULL on success); E_OUTOFMEMORY, with
// *out NULL, when it cannot be made.
HRESULT ToBstr(const std::string& utf8, BSTR* out);

}  // namespace verifier
