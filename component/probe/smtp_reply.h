// SMTP replies: what a line must look like and what a reply to RCPT means.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verifier {

// A hostile server must not make us buffer without bound. RFC 5321 allows
// 512 bytes per reply line; real servers stay far below 2048.
constexpr std::size_t kMaxReplyLine = 2048;     // bytes, without CRLF
constexpr std::size_t kMaxReplyBytes = 65536;   // all lines of one reply

struct SmtpReply {
  int code = 0;
  std::string enhanced;             // "5.1.1" (RFC 3463) when the server gave one
  std::vector<std::string> lines;   // whole lines as received, without CRLF

  // The reply as one line for a comment: its lines joined by " / ",
  // control characters shown as \xNN.
  std::string Text() const;
};

// Checks that line starts a reply line: three digits (first 2 to 5) then
// '-', ' ' or nothing. Sets code and whether more lines follow.
bool ParseReplyLine(std::string_view line, int& code, bool& more);

// Whether a line that begins with these bytes (no line end among them yet)
// could still be a reply line. False means ParseReplyLine will refuse the
// line whatever follows, so a reader need not wait for its end.
bool CouldStartReplyLine(std::string_view start);

// Server text as it may appear in a comment: control characters shown as
// \xNN, so an escape sequence or a CR is shown, not obeyed.
std::string ShowControls(std::string_view text);

// The enhanced status code at the start of the text after the reply code,
// or qmail's "(#5.1.1)" at its end; "" when there is none or its class
// does not match the reply code's first digit.
std::string FindEnhancedCode(int code, std::string_view text);

enum class RcptAnswer {
  Accepted,       // the server takes mail for the mailbox
  NoSuchMailbox,  // a permanent "unknown user"
  MailboxFull,    // the mailbox exists but takes no more mail
  Temporary,      // greylisting, rate limits, local trouble: ask later
  Policy,         // refused because of who asks (blocklists, relay rules)
  Unavailable,    // 421: the server is closing; another host may answer
  Refused,        // another permanent refusal that does not say "no such user"
};

RcptAnswer ClassifyRcptReply(const SmtpReply& reply);

}  // namespace verifier
