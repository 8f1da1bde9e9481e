// OLE Automation strings: UTF-16 units after a 4-byte byte count and before
// a NUL unit, allocated and freed only through these functions.
#pragma once

#include "platform/win_types.h"

// NULL for a NULL argument; "" gives a real, empty string.
BSTR SysAllocString(const OLECHAR* text);
// Copies length units (embedded NULs included); text may be NULL to get
// uninitialised room. NULL when out of memory.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
UINT SysStringLen(BSTR text);      // 0 for NULL
UINT SysStringByteLen(BSTR text);  // 0 for NULL
void SysFreeString(BSTR text);     // NULL is ignored
