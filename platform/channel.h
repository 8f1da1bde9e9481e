// The client's connection to one object in a server process.
#pragma once

#include "platform/server_process.h"
#include "platform/wire.h"

namespace com {

class Channel {
 public:
  // call_timeout_ms bounds each call, from sending the request to the last
  // byte of the reply (< 0: no bound).
  Channel(UniqueFd socket, ServerProcess server, int call_timeout_ms = -1)
      : socket_(std::move(socket)), server_(std::move(server)), call_timeout_ms_(call_timeout_ms) {}
  // Closing the connection tells the server its object is released; the
  // server process is then reaped.
  ~Channel() { socket_.Reset(); }

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One round trip: sends request (its first value is the operation), waits
  // for the reply and reads the method's own result code into method_result.
  // Returns S_OK, or a transport failure: RPC_E_DISCONNECTED when the server
  // is gone (then and for every later call), RPC_E_INVALID_DATAPACKET when
  // it sent something that is not a reply, RPC_E_TIMEOUT when the call took
  // longer than its bound (the server is taken for dead: killed, and every
  // later call fails with RPC_E_DISCONNECTED), RPC_E_SYS_CALL_FAILED when
  // our own end could not send, E_OUTOFMEMORY when the request is larger
  // than the wire carries or the reply found no room here.
  HRESULT Call(const WireWriter& request, WireReader& reply, HRESULT& method_result) noexcept;

  // For a proxy that finds a reply's values malformed.
  HRESULT Corrupt();

 private:
  // Drops the connection and kills the server, which then ends; returns
  // failure for the call.
  HRESULT Abandon(HRESULT failure);

  UniqueFd socket_;
  ServerProcess server_;
  int call_timeout_ms_;
  bool broken_ = false;
};

}  // namespace com
