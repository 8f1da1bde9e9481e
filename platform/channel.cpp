#include "platform/channel.h"

#include <chrono>

namespace com {

HRESULT Channel::Call(const WireWriter& request, WireReader& reply, HRESULT& method_result) noexcept {
  method_result = E_UNEXPECTED;
  if (broken_) return RPC_E_DISCONNECTED;
  const auto start = std::chrono::steady_clock::now();
  switch (SendMessage(socket_.get(), request.bytes(), call_timeout_ms_)) {
    case IoStatus::kOk: break;
    case IoStatus::kTooLarge: return E_OUTOFMEMORY;  // nothing went out
    case IoStatus::kTimedOut: return Abandon(RPC_E_TIMEOUT);
    case IoStatus::kBroken:
      // Our own end failed; part of the request may be out, so the two
      // ends no longer agree where a message starts.
      broken_ = true;
      return RPC_E_SYS_CALL_FAILED;
    default:
      broken_ = true;
      return RPC_E_DISCONNECTED;
  }
  int left_ms = -1;
  if (call_timeout_ms_ >= 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    left_ms = spent < call_timeout_ms_ ? call_timeout_ms_ - static_cast<int>(spent) : 0;
  }
  std::vector<uint8_t> payload;
  switch (ReceiveMessage(socket_.get(), left_ms, payload)) {
    case IoStatus::kOk: break;
    case IoStatus::kNoMemory: return E_OUTOFMEMORY;  // the reply was read past
    case IoStatus::kTimedOut: return Abandon(RPC_E_TIMEOUT);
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
  // starts.
  return Abandon(RPC_E_INVALID_DATAPACKET);
}

HRESULT Channel::Abandon(HRESULT failure) {
  // A server that answered nonsense, or nothing long after any check it
  // runs has ended, is not talked to again; it is reaped with the channel.
  broken_ = true;
  socket_.Reset();
  server_.Kill();
  return failure;
}

}  // namespace com
