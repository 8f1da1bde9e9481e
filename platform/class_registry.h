// Where a class's local server lives: a small registry of our own.
//
// A registry is a directory holding one file per class, named by the class
// identifier in its braced form ("{5C523A2E-...}"), with a line
// "LocalServer32 = PATH" (a relative PATH is taken from the directory).
// $COM_REGISTRY_PATH, a colon-separated list of such directories searched in
// order, replaces the built-in registry made by the build, in the way a
// per-user hive overrides the machine's.
//
// Trust: the first class file found for a class is used only if it is a
// regular file, owned by root or by the caller (effective user) and not
// writable by group or others, in a directory not writable by others unless
// sticky; the server it names must pass the same test. Otherwise creation
// fails with E_ACCESSDENIED (80070005) instead of running what another user
// may have put there. A FIFO or device as a class file is refused without
// being read, so it never blocks.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace com {

std::string GuidToString(REFGUID guid);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// Finds the server executable registered for clsid: S_OK with server_path
// set, REGDB_E_CLASSNOTREG when no registry names it, E_ACCESSDENIED when the
// entry or its server is not to be trusted (reason says why).
HRESULT FindLocalServer(REFCLSID clsid, std::string& server_path, std::string& reason);

}  // namespace com
