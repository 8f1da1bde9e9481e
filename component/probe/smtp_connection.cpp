#include "component/probe/smtp_connection.h"

namespace verifier {
namespace {

// Shows a line that broke a bound: its start, and how much there was.
std::string Excerpt(std::string_view line) {
  constexpr std::size_t kShown = 80;
  if (line.size() <= kShown) return std::string(line);
  return std::string(line.substr(0, kShown)) + "... (" + std::to_string(line.size()) + " bytes)";
}

IoResult NotAReply(std::string_view line) {
  return {IoStatus::Malformed, "something that is not an SMTP reply: " + ShowControls(Excerpt(line))};
}

}  // namespace

SmtpConnection::SmtpConnection(std::unique_ptr<Transport> transport, CheckLog& log, ReplyBounds bounds)
    : transport_(std::move(transport)), log_(log), bounds_(bounds) {}

IoResult SmtpConnection::Send(std::string_view command, Clock::time_point deadline) {
  return SendFlight({std::string(command)}, deadline);
}

IoResult SmtpConnection::SendFlight(const std::vector<std::string>& commands, Clock::time_point deadline) {
  // The address and the settings were checked before, but a line break
  // here would let one field inject whole SMTP commands: check again.
  for (const std::string& command : commands) {
    if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      log_.Line("not sending a command that holds CR, LF or NUL: " + command);
      return {IoStatus::Unsafe, "a command holding a line break or NUL was not sent"};
    }
  }
  if (commands.size() > 1) log_.Line("one flight of " + std::to_string(commands.size()) + " commands (PIPELINING):");
  std::string wire;
  for (const std::string& command : commands) {
    log_.Line("C: " + command);
    wire += command;
    wire += "\r\n";
  }
  return transport_->Write(wire, deadline);
}

IoResult SmtpConnection::StartTls(const std::string& server_name, Clock::time_point deadline) {
  if (!buffer_.empty()) {
    log_.Line("dropping " + std::to_string(buffer_.size()) + " byte(s) the server sent before TLS began");
    buffer_.clear();
  }
  TlsFacts facts;
  IoResult r = transport_->StartTls(server_name, deadline, facts);
  if (!r.ok()) {
    if (r.status == IoStatus::TimedOut) r.detail = "timed out in the TLS handshake";
    return r;
  }
  log_.Line("TLS: " + facts.protocol + ", cipher " + facts.cipher +
            "; certificate not verified (opportunistic TLS, RFC 7435)" +
            (facts.subject.empty() ? std::string() : "; it names " + facts.subject));
  return {};
}

IoResult SmtpConnection::AwaitReply(Clock::time_point deadline) {
  return buffer_.empty() ? transport_->Read(buffer_, deadline) : IoResult{};
}

IoResult SmtpConnection::ReadReply(Clock::time_point deadline, SmtpReply& reply) {
  reply = SmtpReply();
  std::size_t reply_bytes = 0;  // counted as if every line ended in CRLF
  std::size_t taken = 0;        // bytes of this reply's complete lines as received
  for (;;) {
    const std::size_t eol = buffer_.find('\n');
    // A line that can never be a reply line ends the reading as soon as its
    // first bytes show it: waiting for its end would let a peer send noise
    // up to the line bound, or trickle it until the deadline.
    if (const std::string_view head = std::string_view(buffer_).substr(0, eol); !CouldStartReplyLine(head)) {
      log_.Line("S: " + Excerpt(head));
      return NotAReply(head);
    }
    if (eol == std::string::npos) {
      // Each read adds at most one chunk, so the buffer stays bounded.
      if (buffer_.size() > bounds_.line + 1) {
        log_.Line("S: " + Excerpt(buffer_));
        return {IoStatus::TooLong,
                "a reply line longer than " + std::to_string(bounds_.line) + " bytes"};
      }
      if (IoResult r = transport_->Read(buffer_, deadline); !r.ok()) {
        if (!buffer_.empty()) log_.Line("S: " + Excerpt(buffer_) + " (no line end)");
        r.partial = taken + buffer_.size();
        return r;
      }
      continue;
    }
    std::string line = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 1);
    taken += eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > bounds_.line) {
      log_.Line("S: " + Excerpt(line));
      return {IoStatus::TooLong, "a reply line longer than " + std::to_string(bounds_.line) + " bytes"};
    }
    reply_bytes += line.size() + 2;
    if (reply_bytes > bounds_.reply) {
      log_.Line("S: " + Excerpt(line));
      return {IoStatus::TooLong, "a reply longer than " + std::to_string(bounds_.reply) + " bytes"};
    }
    log_.Line("S: " + line);
    int code = 0;
    bool more = false;
    if (!ParseReplyLine(line, code, more))
      return NotAReply(line);
    if (reply.lines.empty()) {
      reply.code = code;
    } else if (code != reply.code) {
      // Every line of one reply carries its code (RFC 5321 4.2.1): a reply
      // that changes it says two things, and neither may decide a verdict.
      return {IoStatus::Malformed, "a reply whose lines carry different codes (" + std::to_string(reply.code) +
                                       ", then " + std::to_string(code) + ")"};
    }
    reply.lines.push_back(std::move(line));
    if (!more) break;
  }
  reply.FillEnhanced();
  return {};
}

}  // namespace verifier
