// The COM runtime functions the client uses.
#pragma once

#include "platform/win_types.h"

// The first call on a thread returns S_OK, later ones S_FALSE; each is
// balanced by one CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Only local servers exist here. *object is always written: NULL on failure.
// Failures as COM reports them: CO_E_NOTINITIALIZED before CoInitialize,
// REGDB_E_CLASSNOTREG for a class with no registered server,
// CO_E_SERVER_EXEC_FAILURE when the server cannot be started, ends before
// handing out the object or does not answer in time, E_NOINTERFACE when the
// object lacks the interface or the interface cannot cross processes.
// $COM_ACTIVATION_TIMEOUT_MS bounds the wait for the server (default 30000).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         LPVOID* object);
