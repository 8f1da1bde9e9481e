// How calls on an interface cross to the server process: each interface the
// runtime can carry registers a proxy maker (client side) and a stub (server
// side), as a proxy/stub library does on Windows.
#pragma once

#include <memory>

#include "platform/wire.h"

namespace com {

class Channel;

struct InterfaceMarshaler {
  const IID* iid;
  // Wraps a connected channel in an object presenting the interface, holding
  // one reference. NULL when out of memory.
  IUnknown* (*make_proxy)(std::unique_ptr<Channel> channel);
  // Runs one call (op is the function-table slot) on object, reading the
  // arguments and writing the result code and out values. False when the
  // request is malformed; the connection is then dropped. May throw
  // std::bad_alloc: ServeOneCall answers such a call E_OUTOFMEMORY.
  bool (*invoke)(IUnknown* object, uint32_t op, WireReader& args, WireWriter& reply);
};

// Returns true so that a static initialiser can register; false once the
// table is full (the interface then has no marshaler: E_NOINTERFACE).
bool RegisterInterfaceMarshaler(const InterfaceMarshaler& marshaler);
const InterfaceMarshaler* FindInterfaceMarshaler(REFIID iid);

}  // namespace com
