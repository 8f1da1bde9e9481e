// Where a class's local server lives: a small registry of our own.
//
// A registry is a directory holding one file per class, named by the class
// identifier in its braced form ("{5C523A2E-...}"), with a line
// "LocalServer32 = PATH" (a relative PATH is taken from the directory).
// $COM_REGISTRY_PATH, a colon-separated list of such directories searched in
// order, replaces the built-in registry made by the build, in the way a
// per-user hive overrides the machine's.
//
// Trust: the first class file found for a class is used only if neither it
// nor the server it names could have been written or put there by another
// user (platform/trusted_file.h: regular files owned by root or the caller,
// writable by no one else, under directories only they may change, sticky
// ones allowed). Otherwise creation fails with E_ACCESSDENIED (80070005)
// instead of running what another user may have put there; a server that
// does not exist when it is judged fails with CO_E_SERVER_EXEC_FAILURE
// (80080005), never looked for again. The server is opened when it is judged
// and started from that descriptor, so no rename in between can change what
// runs. A FIFO or device as a class file is refused without being read, so
// it never blocks.
#pragma once

#include <string>

#include "platform/unique_fd.h"
#include "platform/win_types.h"

namespace com {

std::string GuidToString(REFGUID guid);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// A registered server, judged and held open.
struct LocalServer {
  std::string path;  // as registered (a relative one joined to its directory)
  UniqueFd program;  // the program judged, opened with O_PATH
};

// Finds the server registered for clsid: S_OK with server set,
// REGDB_E_CLASSNOTREG when no registry names it, E_ACCESSDENIED when the
// entry or its server is not to be trusted, CO_E_SERVER_EXEC_FAILURE when
// the server does not exist (reason says why).
HRESULT FindLocalServer(REFCLSID clsid, LocalServer& server, std::string& reason);

}  // namespace com
