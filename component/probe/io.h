// What a socket operation of the probe ends with, and the plain-socket
// helpers that the SMTP connection, its TLS layer and the SOCKS5 handshake
// use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/probe/address_policy.h"
#include "component/probe/wait.h"

namespace verifier {

enum class IoStatus {
  Ok,
  TimedOut,
  Cancelled,
  Closed,         // the server closed the connection (or reset it)
  Failed,         // another socket or TLS error; detail says which
  TooLong,        // a reply line or a whole reply over its bound
  Malformed,      // a line that is not an SMTP reply line
  Unsafe,         // a command holding CR, LF or NUL was not sent
  NoDescriptors,  // this process is out of file descriptors or sockets (EMFILE, ENFILE)
  ProxyFailed,    // the SOCKS5 proxy itself failed (out of reach, refused the login, spoke no
                  // SOCKS5): it would fail alike for every other address
};

struct IoResult {
  IoStatus status = IoStatus::Ok;
  std::string detail;  // for a user: "connection refused", "a reply line longer than 2048 bytes"
  std::size_t partial = 0;  // bytes of an unfinished reply that came before the read ended
  bool ok() const { return status == IoStatus::Ok; }
};

// The outcome of a failed socket call whose error (os::LastSocketError) was err.
IoResult FromSocketError(int err);

// The outcome of a wait that did not end Ready; what names what was awaited.
IoResult FromWait(WaitResult w, const char* what);

// Opens a TCP connection to address:port; on success socket holds it,
// non-blocking and close-on-exec, with TCP_NODELAY set.
IoResult ConnectTcp(const IpAddress& address, int port, Clock::time_point deadline, const CancelSignal& cancel,
                    os::UniqueSocket& socket);

// Writes all of data to the non-blocking socket fd (never raising SIGPIPE).
IoResult SendAll(os::Socket fd, std::string_view data, Clock::time_point deadline, const CancelSignal& cancel);

// Appends what one recv on the non-blocking socket fd gives (waiting for it
// when there is nothing yet); Closed at the end of the stream.
IoResult RecvSome(os::Socket fd, std::string& out, Clock::time_point deadline, const CancelSignal& cancel);

}  // namespace verifier
