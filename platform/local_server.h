// The server side of activation: a process started by CoCreateInstance
// serves one object to the client that started it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/win_types.h"

namespace com {

struct InterfaceMarshaler;

// The largest request a server takes in. A call carries at most one string
// from its client; this bounds what a client can make the server hold (2 MiB
// of text in UTF-16, with room to spare). A larger request is read past and
// answered E_INVALIDARG.
constexpr uint32_t kMaxRequestBytes = (4u << 20) + (64u << 10);

enum class CallStatus { kServed, kEnded };

// Reads one call from fd, runs it on object through marshaler and sends the
// reply. kEnded when the client has gone or the connection can no longer be
// trusted. Nothing is thrown: a call that runs out of memory is answered
// E_OUTOFMEMORY.
CallStatus ServeOneCall(int fd, const InterfaceMarshaler& marshaler, IUnknown* object) noexcept;

// True when argv carries the "-Embedding" flag the runtime starts servers with.
bool StartedAsLocalServer(int argc, char** argv);

// A class a server can make, and the factory that makes it.
struct ServedClass {
  const CLSID* clsid;
  IClassFactory* factory;
};

// Answers the activation request on the connection the runtime handed over,
// creating the object of the class asked for through its factory
// (REGDB_E_CLASSNOTREG for a class not among classes), then runs every call
// on it until the client releases it or goes away. The object is released
// before returning. Returns 0, or 1 with a one-line reason on stderr when
// the process was not started by the runtime or the activation failed.
int ServeLocalServer(std::initializer_list<ServedClass> classes);

}  // namespace com
