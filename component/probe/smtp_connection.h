// One SMTP connection: commands out, replies in, each under a deadline,
// every line recorded in the check's log. The bytes go over a Transport: a
// socket in the probe, a buffer in the fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/check_log.h"
#include "component/probe/io.h"
#include "component/probe/smtp_reply.h"
#include "component/probe/transport.h"

namespace verifier {

class SmtpConnection {
 public:
  SmtpConnection(std::unique_ptr<Transport> transport, CheckLog& log, ReplyBounds bounds = {});
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Sends command followed by CRLF. A command holding CR, LF or NUL is
  // refused before anything is written: it could smuggle a second command.
  IoResult Send(std::string_view command, Clock::time_point deadline);

  // Sends several commands in one write (PIPELINING, RFC 2920); the log
  // shows the flight and the lines it held. Nothing is sent if one of them
  // is unsafe.
  IoResult SendFlight(const std::vector<std::string>& commands, Clock::time_point deadline);

  // Reads one whole (possibly multi-line) reply, within the bounds: it
  // holds at most one line plus one read, and one reply.
  IoResult ReadReply(Clock::time_point deadline, SmtpReply& reply);

  // Waits until the first byte of the next reply is here (at once when it
  // already is); takes nothing off it.
  IoResult AwaitReply(Clock::time_point deadline);

  // After the server's 220 to STARTTLS: drops any bytes the server sent
  // before TLS (they could be forged replies, RFC 3207 section 4.2),
  // shakes hands, and from then on reads and writes through TLS. The log
  // gets the protocol, the cipher and that the certificate was not verified.
  IoResult StartTls(const std::string& server_name, Clock::time_point deadline);
  bool tls() const { return transport_->tls(); }

  // The transport's time, against which every deadline is set.
  Clock::time_point Now() const { return transport_->Now(); }

 private:
  std::unique_ptr<Transport> transport_;
  CheckLog& log_;
  const ReplyBounds bounds_;
  std::string buffer_;  // received bytes not yet taken as reply lines
};

}  // namespace verifier
