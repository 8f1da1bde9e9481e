// One SMTP connection: a non-blocking socket, commands out, replies in, each
// under a deadline, every line recorded in the check's log.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/address_policy.h"
#include "component/probe/io.h"
#include "component/probe/smtp_reply.h"
#include "component/probe/tls_session.h"
#include "component/probe/wait.h"

namespace verifier {

// Opens a TCP connection to address:port; on success fd holds a
// non-blocking, close-on-exec socket.
IoResult ConnectTcp(const IpAddress& address, int port, Clock::time_point deadline,
                    const CancelSignal& cancel, os::Socket& fd);

class SmtpConnection {
 public:
  // Takes ownership of fd (a connected stream socket).
  SmtpConnection(os::Socket fd, const CancelSignal& cancel, CheckLog& log);
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Sends command followed by CRLF. A command holding CR, LF or NUL is
  // refused before anything is written: it could smuggle a second command.
  IoResult Send(std::string_view command, Clock::time_point deadline);

  // Sends several commands in one write (PIPELINING, RFC 2920); the log
  // shows the flight and the lines it held. Nothing is sent if one of them
  // is unsafe.
  IoResult SendFlight(const std::vector<std::string>& commands, Clock::time_point deadline);

  // Reads one whole (possibly multi-line) reply.
  IoResult ReadReply(Clock::time_point deadline, SmtpReply& reply);

  // After the server's 220 to STARTTLS: drops any bytes the server sent
  // before TLS (they could be forged replies, RFC 3207 section 4.2),
  // shakes hands, and from then on reads and writes through TLS. The log
  // gets the protocol, the cipher and that the certificate was not verified.
  IoResult StartTls(const std::string& server_name, Clock::time_point deadline);
  bool tls() const { return tls_ != nullptr; }

 private:
  IoResult ReadMore(Clock::time_point deadline);
  IoResult Write(const std::string& wire, Clock::time_point deadline);

  os::Socket fd_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  std::string buffer_;  // received bytes not yet taken as reply lines
  std::unique_ptr<TlsSession> tls_;
};

}  // namespace verifier
