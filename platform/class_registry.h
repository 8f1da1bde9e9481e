// Where a class's local server lives: a small registry of our own.
//
// A registry is a directory holding one file per class, named by the class
// identifier in its braced form ("{5C523A2E-...}"), with a line
// "LocalServer32 = PATH" (a relative PATH is taken from the directory).
// $COM_REGISTRY_PATH, a colon-separated list of such directories searched in
// order, replaces the built-in registry made by the build, in the way a
// per-user hive overrides the machine's.
#pragma once

#include <optional>
#include <string>

#include "platform/win_types.h"

namespace com {

std::string GuidToString(REFGUID guid);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// The server executable registered for clsid, if any.
std::optional<std::string> FindLocalServer(REFCLSID clsid);

}  // namespace com
