// A Windows COM local server's life: its class registered single use, so
// every client gets a process of its own and one client's check can never
// stall or crash another's, and its messages dispatched until the objects
// it handed out and the locks on its factory are all gone, or its client has
// been silent too long.
#pragma once

#include <windows.h>

#include "platform/com_toolkit.h"

namespace verifier::windows {

// A client that dies without releasing its object is run down by COM only
// after minutes (under Wine not at all), so a server that hears nothing for
// this long gives up: while nothing holds it (no object asked for yet), and
// while something does.
struct SilenceLimits {
  DWORD unheld_ms;
  DWORD held_ms;
};

// Every call a client makes counts as the client being alive.
void NoteClientCall();

// What a server's references run when the last of them goes: ends the loop
// of ServeSingleUse (from any thread).
void EndServing();

// Registers factory as clsid's class object for single use and dispatches
// this thread's messages until EndServing, or until no call has come for
// the limit that applies while references is or is not held; then
// withdraws the class. S_OK, or why the class could not be registered.
// Call it once, on the thread that joined COM.
HRESULT ServeSingleUse(REFCLSID clsid, IClassFactory* factory, const com::ServerReferences& references,
                       SilenceLimits limits);

}  // namespace verifier::windows
