// The server side of activation: a process started by CoCreateInstance
// serves one object to the client that started it.
#pragma once

#include "platform/win_types.h"

namespace com {

// True when argv carries the "-Embedding" flag the runtime starts servers with.
bool StartedAsLocalServer(int argc, char** argv);

// Answers the activation request on the connection the runtime handed over,
// creating the object through factory, then runs every call on it until the
// client releases it or goes away. The object is released before returning.
// Returns 0, or 1 with a one-line reason on stderr when the process was not
// started by the runtime or the activation failed.
int ServeLocalServer(REFCLSID clsid, IClassFactory* factory);

}  // namespace com
