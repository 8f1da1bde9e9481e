// The client's connection to one object in a server process.
#pragma once

#include "platform/server_process.h"
#include "platform/wire.h"

namespace com {

class Channel {
 public:
  Channel(UniqueFd socket, ServerProcess server)
      : socket_(std::move(socket)), server_(std::move(server)) {}
  // Closing the connection tells the server its object is released; the
  // server process is then reaped.
  ~Channel() { socket_.Reset(); }

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One round trip: sends request (its first value is the operation), waits
  // for the reply and reads the method's own result code into method_result.
  // Returns S_OK, or a transport failure: RPC_E_DISCONNECTED when the server
  // is gone (then and for every later call), RPC_E_INVALID_DATAPACKET when
  // it sent something that is not a reply, RPC_E_SYS_CALL_FAILED when our
  // own end could not send, E_OUTOFMEMORY when the request is larger than
  // the wire carries or the reply found no room here.
  HRESULT Call(const WireWriter& request, WireReader& reply, HRESULT& method_result) noexcept;

  // For a proxy that finds a reply's values malformed.
  HRESULT Corrupt();

 private:
  UniqueFd socket_;
  ServerProcess server_;
  bool broken_ = false;
};

}  // namespace com
