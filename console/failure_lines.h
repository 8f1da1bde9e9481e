// The one-line reports of a failed step.
#pragma once

#include "platform/windows_api.h"

// "ERROR: failure on IEmailVerifier::<operation> (<code>)"
void PrintCallFailure(const char* operation, HRESULT result);
// "ERROR: can't create object (<code>)"
void PrintCreateFailure(HRESULT result);
// "ERROR: not enought memory"
void PrintNoMemory();
