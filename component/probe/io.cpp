/*
 * Maps socket errors and failed waits to an IoResult, and wraps connect, send and receive on
 * non-blocking sockets. Each call retries when interrupted, waits through WaitForFds when the
 * socket would block, and ends with TimedOut or Cancelled once the deadline passes or cancel
 * fires.
 */
#include "component/probe/io.h"

#include <vector>

namespace verifier {

// A refused connection becomes Failed with a fixed phrase, while Other falls through to the
// system's own text for err.
IoResult FromSocketError(int err) {
  switch (os::Classify(err)) {
    case os::SocketError::Closed: return {IoStatus::Closed, "the server closed the connection"};
    case os::SocketError::Refused: return {IoStatus::Failed, "connection refused"};
    case os::SocketError::TimedOut: return {IoStatus::TimedOut, "connection timed out"};
    case os::SocketError::NoDescriptors: return {IoStatus::NoDescriptors, os::SocketErrorText(err)};
    case os::SocketError::Other: break;
  }
  return {IoStatus::Failed, os::SocketErrorText(err)};
}

// Any result but Cancelled is reported as a timeout, with what appended to the phrase.
IoResult FromWait(WaitResult w, const char* what) {
  if (w == WaitResult::Cancelled) return {IoStatus::Cancelled, "the check was cancelled"};
  return {IoStatus::TimedOut, std::string("timed out waiting for ") + what};
}

IoResult ConnectTcp(const IpAddress& address, int port, Clock::time_point deadline, const CancelSignal& cancel,
                    os::UniqueSocket& socket) {
  // Cleared first, so after any failure the caller's socket holds nothing.
  socket.reset();
  os::UniqueSocket s(os::OpenStreamSocket(address.family));
  if (!s) return FromSocketError(os::LastSocketError());
  sockaddr_storage addr;
  const socklen_t len = address.ToSockaddr(port, addr);
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (const int err = os::LastSocketError(); !os::ConnectInProgress(err)) return FromSocketError(err);
    std::vector<os::PollFd> fds{{s.get(), POLLOUT, 0}};
    // Writability ends a pending connect whether it succeeded or not, so PendingConnectError must
    // still be read.
    if (const WaitResult w = WaitForFds(fds, deadline, cancel); w != WaitResult::Ready)
      return w == WaitResult::Cancelled ? FromWait(w, "") : IoResult{IoStatus::TimedOut, "connection timed out"};
    if (const int err = os::PendingConnectError(s.get()); err != 0) return FromSocketError(err);
  }
  // Every write is a whole command, flight or TLS record that the server
  // is waiting for: Nagle's algorithm would hold the second of two small
  // writes (the TLS Finished, then EHLO) until the first is acknowledged,
  // which a delayed ACK makes 40 ms.
  os::SetNoDelay(s.get());
  // The caller gets the socket only once the connection is up.
  socket = std::move(s);
  return {};
}

IoResult SendAll(os::Socket fd, std::string_view data, Clock::time_point deadline, const CancelSignal& cancel) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const long n = os::Send(fd, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const int err = os::LastSocketError();
    // An interrupted send is retried at once, without waiting.
    if (n < 0 && os::Interrupted(err)) continue;
    if (n < 0 && os::WouldBlock(err)) {
      std::vector<os::PollFd> fds{{fd, POLLOUT, 0}};
      const WaitResult w = WaitForFds(fds, deadline, cancel);
      if (w != WaitResult::Ready) return FromWait(w, "the server to take a command");
      continue;
    }
    return FromSocketError(err);
  }
  return {};
}

IoResult RecvSome(os::Socket fd, std::string& out, Clock::time_point deadline, const CancelSignal& cancel) {
  char chunk[4096];
  for (;;) {
    const long n = os::Receive(fd, chunk, sizeof chunk);
    // Returns after the first read that gives data, at most 4096 bytes: 10000 waiting bytes take
    // three calls.
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      return {};
    }
    // A zero-byte read means the peer ended the stream.
    if (n == 0) return {IoStatus::Closed, "the server closed the connection"};
    const int err = os::LastSocketError();
    if (os::Interrupted(err)) continue;
    if (!os::WouldBlock(err)) return FromSocketError(err);
    std::vector<os::PollFd> fds{{fd, POLLIN, 0}};
    // Waits for readability, then loops to read again.
    const WaitResult w = WaitForFds(fds, deadline, cancel);
    if (w != WaitResult::Ready) return FromWait(w, "a reply");
  }
}

}  // namespace verifier
