#include "platform/channel.h"

namespace com {

HRESULT Channel::Call(const WireWriter& request, WireReader& reply, HRESULT& method_result) {
  method_result = E_UNEXPECTED;
  if (broken_) return RPC_E_DISCONNECTED;
  IoStatus status = SendMessage(socket_.get(), request.bytes());
  std::vector<uint8_t> payload;
  if (status == IoStatus::kOk) status = ReceiveMessage(socket_.get(), -1, payload);
  if (status != IoStatus::kOk) {
    broken_ = true;
    return status == IoStatus::kBroken ? RPC_E_INVALID_DATAPACKET : RPC_E_DISCONNECTED;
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
