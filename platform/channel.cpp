#include "platform/channel.h"

namespace com {

HRESULT Channel::Call(const WireWriter& request, WireReader& reply, HRESULT& method_result) noexcept {
  method_result = E_UNEXPECTED;
  if (broken_) return RPC_E_DISCONNECTED;
  switch (SendMessage(socket_.get(), request.bytes())) {
    case IoStatus::kOk: break;
    case IoStatus::kTooLarge: return E_OUTOFMEMORY;  // nothing went out
    case IoStatus::kBroken:
      // Our own end failed; part of the request may be out, so the two
      // ends no longer agree where a message starts.
      broken_ = true;
      return RPC_E_SYS_CALL_FAILED;
    default:
      broken_ = true;
      return RPC_E_DISCONNECTED;
  }
  std::vector<uint8_t> payload;
  switch (ReceiveMessage(socket_.get(), -1, payload)) {
    case IoStatus::kOk: break;
    case IoStatus::kNoMemory: return E_OUTOFMEMORY;  // the reply was read past
    case IoStatus::kBroken:
      broken_ = true;
      return RPC_E_INVALID_DATAPACKET;
    default:
      broken_ = true;
      return RPC_E_DISCONNECTED;
  }
  reply = WireReader(std::move(payload));
  int32_t result;
  if (!reply.GetI32(result)) return Corrupt();
  method_result = result;
  return S_OK;
}

HRESULT Channel::Corrupt() {
  // After a malformed reply the two ends no longer agree on where a message
  // starts; drop the connection so the server ends.
  broken_ = true;
  socket_.Reset();
  server_.Kill();
  return RPC_E_INVALID_DATAPACKET;
}

}  // namespace com
