// One SMTP connection: a non-blocking socket, commands out, replies in, each
// under a deadline, every line recorded in the check's log.
#pragma once

#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/address_policy.h"
#include "component/probe/smtp_reply.h"
#include "component/probe/wait.h"

namespace verifier {

enum class IoStatus {
  Ok,
  TimedOut,
  Cancelled,
  Closed,      // the server closed the connection (or reset it)
  Failed,      // another socket error; detail says which
  TooLong,     // a reply line or a whole reply over its bound
  Malformed,   // a line that is not an SMTP reply line
  Unsafe,      // a command holding CR, LF or NUL was not sent
};

struct IoResult {
  IoStatus status = IoStatus::Ok;
  std::string detail;  // for a user: "connection refused", "a reply line longer than 2048 bytes"
  std::size_t partial = 0;  // bytes of an unfinished reply that came before the read ended
  bool ok() const { return status == IoStatus::Ok; }
};

// Opens a TCP connection to address:port; on success fd holds a
// non-blocking, close-on-exec socket.
IoResult ConnectTcp(const IpAddress& address, int port, Clock::time_point deadline,
                    const CancelSignal& cancel, int& fd);

class SmtpConnection {
 public:
  // Takes ownership of fd (a connected stream socket).
  SmtpConnection(int fd, const CancelSignal& cancel, CheckLog& log);
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Sends command followed by CRLF. A command holding CR, LF or NUL is
  // refused before anything is written: it could smuggle a second command.
  IoResult Send(std::string_view command, Clock::time_point deadline);

  // Reads one whole (possibly multi-line) reply.
  IoResult ReadReply(Clock::time_point deadline, SmtpReply& reply);

 private:
  IoResult ReadMore(Clock::time_point deadline);

  int fd_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  std::string buffer_;  // received bytes not yet taken as reply lines
};

}  // namespace verifier
