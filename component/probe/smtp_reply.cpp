#include "component/probe/smtp_reply.h"

#include <cctype>

namespace verifier {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// d.ddd.ddd at the start of text, followed by a blank or the end.
std::size_t EnhancedLength(std::string_view text) {
  std::size_t i = 0;
  if (text.empty() || !IsDigit(text[0])) return 0;
  i = 1;
  for (int part = 0; part < 2; ++part) {
    if (i >= text.size() || text[i] != '.') return 0;
    ++i;
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i]) && i - start < 3) ++i;
    if (i == start || (i < text.size() && IsDigit(text[i]))) return 0;
  }
  if (i < text.size() && text[i] != ' ') return 0;
  return i;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(const std::string& haystack, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (haystack.find(n) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string ShowControls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[u >> 4];
      shown += kHex[u & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string SmtpReply::Text() const {
  // This text reaches a user's terminal in the comment.
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += " / ";
    text += ShowControls(line);
  }
  return text;
}

bool ParseReplyLine(std::string_view line, int& code, bool& more) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  if (line[0] < '2' || line[0] > '5') return false;
  if (line.size() > 3 && line[3] != '-' && line[3] != ' ') return false;
  code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  more = line.size() > 3 && line[3] == '-';
  return true;
}

bool CouldStartReplyLine(std::string_view start) {
  for (std::size_t i = 0; i < start.size() && i < 4; ++i) {
    const char c = start[i];
    if (i == 0 && (c < '2' || c > '5')) return false;
    if ((i == 1 || i == 2) && !IsDigit(c)) return false;
    // A bare code ends at once: "250\r\n".
    if (i == 3 && c != '-' && c != ' ' && c != '\r') return false;
  }
  return true;
}

std::string FindEnhancedCode(int code, std::string_view text) {
  const char cls = static_cast<char>('0' + code / 100);
  if (const std::size_t n = EnhancedLength(text); n > 0)
    return text[0] == cls ? std::string(text.substr(0, n)) : std::string();
  // qmail: "550 sorry, no mailbox here by that name. (#5.1.1)"
  if (const auto open = text.rfind("(#"); open != std::string_view::npos) {
    const auto inner = text.substr(open + 2);
    const auto close = inner.find(')');
    if (close != std::string_view::npos) {
      const auto candidate = inner.substr(0, close);
      if (EnhancedLength(candidate) == candidate.size() && candidate[0] == cls)
        return std::string(candidate);
    }
  }
  return {};
}

RcptAnswer ClassifyRcptReply(const SmtpReply& reply) {
  const int code = reply.code;
  const std::string& ec = reply.enhanced;
  const bool subject_mailbox_full = ec.size() >= 4 && ec.compare(1, 3, ".2.") == 0 && ec.substr(4) == "2";
  const bool subject_address = ec.size() >= 4 && ec.compare(1, 3, ".1.") == 0;
  const bool subject_policy = ec.size() >= 4 && ec.compare(1, 3, ".7.") == 0;

  // "250 2.1.5 Ok", "251 User not local; will forward"
  if (code / 100 == 2) return RcptAnswer::Accepted;
  // "421 4.7.0 mx.example.com Service not available, closing transmission channel"
  if (code == 421) return RcptAnswer::Unavailable;
  // "452 4.2.2 The email account that you tried to reach is over quota"
  // "552 5.2.2 <full@two-mx.test>: mailbox full"
  if (subject_mailbox_full) return RcptAnswer::MailboxFull;
  if (code / 100 == 4) {
    // "451 4.7.1 <a@b>: Recipient address rejected: Greylisted, try again later"
    // "452 4.5.3 Too many recipients"
    return RcptAnswer::Temporary;
  }
  // A 552 without an enhanced code is the classic "mailbox full"
  // ("552 Requested mail action aborted: exceeded storage allocation");
  // with another enhanced code it is usually "too many recipients", which
  // RFC 5321 says to treat as temporary.
  if (code == 552) return ec.empty() ? RcptAnswer::MailboxFull : RcptAnswer::Temporary;
  // "550 5.7.1 Service unavailable; client [192.0.2.1] blocked using zen.spamhaus.org"
  // "550 5.7.1 Relay access denied"
  if (subject_policy) return RcptAnswer::Policy;
  const bool mailbox_code = code == 550 || code == 551 || code == 553;
  // "550 5.1.1 The email account that you tried to reach does not exist."
  // "550 5.1.1 <bob@example.org>: Recipient address rejected: User unknown in virtual mailbox table"
  // "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"
  // "550 sorry, no mailbox here by that name. (#5.1.1)"
  if (mailbox_code && subject_address) return RcptAnswer::NoSuchMailbox;
  if (mailbox_code && (ec.empty() || ec == "5.0.0")) {
    const std::string text = Lower(reply.Text());
    // Words of a policy refusal win over words of an unknown user: a
    // blocklist reply that also says "unknown" must stay unknown to us.
    // "550 Message rejected because of poor sender reputation"
    // "553 sorry, that domain isn't in my list of allowed rcpthosts"
    if (Contains(text, {"block", "spam", "blacklist", "listed", "policy", "relay", "denied",
                        "reputation", "rate limit", "rcpthosts", "not allowed"}))
      return RcptAnswer::Policy;
    // "550 Unrouteable address" (Exim)
    // "550 5.0.0 <bob@example.org>... User unknown" (sendmail)
    // "550 No such user here"
    // "550 Invalid Recipient"
    // "550 Address rejected: recipient does not exist"
    if (Contains(text, {"user unknown", "unknown user", "no such user", "unrouteable address",
                        "no mailbox", "invalid recipient", "invalid mailbox", "does not exist",
                        "recipient not found", "mailbox not found", "no such mailbox"}))
      return RcptAnswer::NoSuchMailbox;
  }
  return RcptAnswer::Refused;
}

}  // namespace verifier
