// The one-line reports of a failed step. Each returns 1 when the line was
// written whole, 0 when standard output failed.
#pragma once

#include "platform/windows_api.h"

// "ERROR: failure on IEmailVerifier::<operation> (<code>)"
int PrintCallFailure(const char* operation, HRESULT result);
// "ERROR: can't create object (<code>)"
int PrintCreateFailure(HRESULT result);
// "ERROR: not enought memory"
int PrintNoMemory();
