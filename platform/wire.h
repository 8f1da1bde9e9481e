// The byte format of calls between a proxy and its stub: each message is a
// 4-byte length and that many bytes; values are in the machine's own byte
// order, as both ends run on the same host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win_types.h"

namespace com {

// A peer may claim any length; nothing larger than this is ever allocated.
constexpr uint32_t kMaxMessageBytes = 64u << 20;

// Operation codes that are not function-table slots.
constexpr uint32_t kOpActivate = 0xC0A70001u;

// Building a message allocates: Put* throws std::bad_alloc when memory runs
// out, and callers at a function table catch it.
class WireWriter {
 public:
  void PutU32(uint32_t value);
  void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
  void PutGuid(const GUID& guid);
  // NULL and "" stay apart; embedded NULs travel.
  void PutBstr(BSTR text);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Every getter checks the remaining length, so a short or corrupt message
// fails cleanly instead of reading past its end.
class WireReader {
 public:
  explicit WireReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool GetU32(uint32_t& value);
  bool GetI32(int32_t& value);
  bool GetGuid(GUID& guid);
  // On success *text is a new string the caller owns (NULL stays NULL).
  bool GetBstr(BSTR& text);
  bool AtEnd() const { return pos_ == bytes_.size(); }
  // Frees the message once its values are read, so a large one is not held
  // while the call runs.
  void Discard() {
    std::vector<uint8_t>().swap(bytes_);
    pos_ = 0;
  }
  // Whether a getter failed for want of memory rather than a bad message.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  bool Take(void* out, size_t n);
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool out_of_memory_ = false;
};

// kBroken: the peer sent what is not a message, or a local call failed;
// kTooLarge: a message over kMaxMessageBytes was not sent, the connection is
// intact; kNoMemory: a whole message arrived but there was no room to keep
// it, the connection is intact.
enum class IoStatus { kOk, kClosed, kBroken, kTimedOut, kTooLarge, kNoMemory };

// Writes one whole message; timeout_ms < 0 waits as long as the peer takes
// to make room, otherwise kTimedOut after that long (part of the message
// may be out). Never raises SIGPIPE.
IoStatus SendMessage(int fd, const uint8_t* payload, size_t size, int timeout_ms = -1) noexcept;
inline IoStatus SendMessage(int fd, const std::vector<uint8_t>& payload, int timeout_ms = -1) noexcept {
  return SendMessage(fd, payload.data(), payload.size(), timeout_ms);
}
// Reads one whole message; timeout_ms < 0 waits as long as the peer takes.
// A length over kMaxMessageBytes counts as kBroken; one over max_bytes but
// within kMaxMessageBytes is read past and gives kTooLarge.
IoStatus ReceiveMessage(int fd, int timeout_ms, std::vector<uint8_t>& payload,
                        uint32_t max_bytes = kMaxMessageBytes) noexcept;

}  // namespace com
