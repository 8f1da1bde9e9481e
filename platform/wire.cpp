#include "platform/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/oleauto.h"

namespace com {
namespace {

constexpr uint32_t kNullBstr = 0xFFFFFFFFu;

using Clock = std::chrono::steady_clock;

// Milliseconds left before deadline, or -1 for no deadline.
int Remaining(bool bounded, Clock::time_point deadline) {
  if (!bounded) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what has arrived, at least one byte and at most n. Without a
// deadline it blocks in recv alone: a call's round trip is a few system
// calls, and a poll before each read would be one more.
IoStatus ReadSome(int fd, uint8_t* out, size_t n, bool bounded, Clock::time_point deadline,
                  size_t& got) {
  for (;;) {
    if (bounded) {
      pollfd pfd{fd, POLLIN, 0};
      const int ready = poll(&pfd, 1, Remaining(bounded, deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return IoStatus::kBroken;
      }
      if (ready == 0) return IoStatus::kTimedOut;
    }
    const ssize_t received = recv(fd, out, n, 0);
    if (received == 0) return IoStatus::kClosed;
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kBroken;
    }
    got = static_cast<size_t>(received);
    return IoStatus::kOk;
  }
}

IoStatus ReadExactly(int fd, uint8_t* out, size_t n, bool bounded, Clock::time_point deadline) {
  while (n > 0) {
    size_t got = 0;
    if (auto status = ReadSome(fd, out, n, bounded, deadline, got); status != IoStatus::kOk) return status;
    out += got;
    n -= got;
  }
  return IoStatus::kOk;
}

// Reads and forgets left bytes of a message, using buffer.
IoStatus Skip(int fd, size_t left, uint8_t* buffer, size_t size, bool bounded, Clock::time_point deadline) {
  while (left > 0) {
    const size_t step = std::min(left, size);
    if (auto status = ReadExactly(fd, buffer, step, bounded, deadline); status != IoStatus::kOk) return status;
    left -= step;
  }
  return IoStatus::kOk;
}

}  // namespace

void WireWriter::PutU32(uint32_t value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes_.insert(bytes_.end(), p, p + sizeof value);
}

void WireWriter::PutGuid(const GUID& guid) {
  const auto* p = reinterpret_cast<const uint8_t*>(&guid);
  bytes_.insert(bytes_.end(), p, p + sizeof guid);
}

void WireWriter::PutBstr(BSTR text) {
  if (!text) {
    PutU32(kNullBstr);
    return;
  }
  const uint32_t length = SysStringLen(text);
  PutU32(length);
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  bytes_.insert(bytes_.end(), p, p + size_t{length} * sizeof(OLECHAR));
}

bool WireReader::Take(void* out, size_t n) {
  if (bytes_.size() - pos_ < n) return false;
  std::memcpy(out, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool WireReader::GetU32(uint32_t& value) { return Take(&value, sizeof value); }

bool WireReader::GetI32(int32_t& value) {
  uint32_t raw;
  if (!GetU32(raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool WireReader::GetGuid(GUID& guid) { return Take(&guid, sizeof guid); }

bool WireReader::GetBstr(BSTR& text) {
  text = nullptr;
  uint32_t length;
  if (!GetU32(length)) return false;
  if (length == kNullBstr) return true;
  if ((bytes_.size() - pos_) / sizeof(OLECHAR) < length) return false;
  text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(bytes_.data() + pos_), length);
  if (!text) {
    out_of_memory_ = true;
    return false;
  }
  pos_ += size_t{length} * sizeof(OLECHAR);
  return true;
}

IoStatus SendMessage(int fd, const uint8_t* payload, size_t size, int timeout_ms) noexcept {
  if (size > kMaxMessageBytes) return IoStatus::kTooLarge;
  // Bounded, it sends without blocking and waits in poll only when the
  // peer's buffer is full: a small message costs no extra call.
  const bool bounded = timeout_ms >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeout_ms : 0);
  const int flags = MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0);
  const uint32_t length = static_cast<uint32_t>(size);
  iovec parts[2] = {{const_cast<uint32_t*>(&length), sizeof length},
                    {const_cast<uint8_t*>(payload), size}};
  size_t total = sizeof length + size;
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  while (total > 0) {
    const ssize_t sent = sendmsg(fd, &msg, flags);
    if (sent < 0) {
      if (errno == EAGAIN && bounded) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = poll(&pfd, 1, Remaining(bounded, deadline));
        if (ready == 0) return IoStatus::kTimedOut;
        if (ready < 0 && errno != EINTR) return IoStatus::kBroken;
        continue;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == EPIPE || errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kBroken;
    }
    total -= static_cast<size_t>(sent);
    // Advance the iovecs past what went out.
    size_t done = static_cast<size_t>(sent);
    while (done > 0 && msg.msg_iovlen > 0) {
      if (done >= msg.msg_iov[0].iov_len) {
        done -= msg.msg_iov[0].iov_len;
        ++msg.msg_iov;
        --msg.msg_iovlen;
      } else {
        msg.msg_iov[0].iov_base = static_cast<uint8_t*>(msg.msg_iov[0].iov_base) + done;
        msg.msg_iov[0].iov_len -= done;
        done = 0;
      }
    }
  }
  return IoStatus::kOk;
}

IoStatus ReceiveMessage(int fd, int timeout_ms, std::vector<uint8_t>& payload, uint32_t max_bytes) noexcept {
  const bool bounded = timeout_ms >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeout_ms : 0);
  // Requests and replies alternate, so a peer never sends past the message
  // awaited: one read usually brings its length and all of it.
  uint8_t first[4096];
  size_t got = 0;
  while (got < sizeof(uint32_t)) {
    size_t more = 0;
    if (auto status = ReadSome(fd, first + got, sizeof first - got, bounded, deadline, more);
        status != IoStatus::kOk)
      return status;
    got += more;
  }
  uint32_t length;
  std::memcpy(&length, first, sizeof length);
  if (length > kMaxMessageBytes) return IoStatus::kBroken;
  if (got - sizeof length > length) return IoStatus::kBroken;  // a second message unasked
  if (length > max_bytes) {
    payload.clear();
    const IoStatus status = Skip(fd, length - (got - sizeof length), first, sizeof first, bounded, deadline);
    return status == IoStatus::kOk ? IoStatus::kTooLarge : status;
  }
  size_t kept = got - sizeof length;
  try {
    payload.assign(first + sizeof length, first + got);
    // Grow with what actually arrives, so a peer that only claims a large
    // message does not make us allocate it.
    constexpr size_t kChunk = 1u << 20;
    while (payload.size() < length) {
      const size_t start = payload.size();
      const size_t step = std::min<size_t>(kChunk, length - start);
      payload.resize(start + step);
      if (auto status = ReadExactly(fd, payload.data() + start, step, bounded, deadline);
          status != IoStatus::kOk)
        return status;
      kept = payload.size();
    }
    return IoStatus::kOk;
  } catch (const std::bad_alloc&) {
    // Read the rest into nothing, so the next message starts where the
    // peer thinks it does.
    payload.clear();
    payload.shrink_to_fit();
    const IoStatus status = Skip(fd, length - kept, first, sizeof first, bounded, deadline);
    return status == IoStatus::kOk ? IoStatus::kNoMemory : status;
  }
}

}  // namespace com
