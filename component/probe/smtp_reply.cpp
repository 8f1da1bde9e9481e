#include "component/probe/smtp_reply.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "component/ascii.h"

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

// Reads digits at text[i], advancing i; false when there are none or too many.
bool ReadNumber(std::string_view text, std::size_t& i, long& value) {
  const std::size_t start = i;
  value = 0;
  while (i < text.size() && IsDigit(text[i]) && i - start < 6) value = value * 10 + (text[i++] - '0');
  return i > start && (i == text.size() || !IsDigit(text[i]));
}

// The unit word at text[i] ("seconds", "min", "h"), as seconds; 0 for none.
long UnitSeconds(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
  const std::string_view word = text.substr(i, end - i);
  for (const std::string_view s : {"s", "sec", "secs", "second", "seconds"})
    if (word == s) return 1;
  for (const std::string_view m : {"m", "min", "mins", "minute", "minutes"})
    if (word == m) return 60;
  for (const std::string_view h : {"h", "hr", "hrs", "hour", "hours"})
    if (word == h) return 3600;
  return 0;
}

// A time after one of the words that introduce one: "5 minutes", "300s",
// "00:05:00".
std::optional<long> TimeAt(std::string_view text, std::size_t i) {
  long first;
  if (!ReadNumber(text, i, first)) return std::nullopt;
  if (i < text.size() && text[i] == ':') {  // mm:ss or hh:mm:ss
    long total = first;
    int parts = 1;
    while (i < text.size() && text[i] == ':' && parts < 3) {
      long next;
      if (!ReadNumber(text, ++i, next) || next > 59) return std::nullopt;
      total = total * 60 + next;
      ++parts;
    }
    return total;
  }
  if (i < text.size() && text[i] == ' ') ++i;
  if (const long unit = UnitSeconds(text, i)) return first * unit;
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> RetryHint(std::string_view text) {
  const std::string lower = AsciiLower(text);
  // The time must follow words that say it is one to wait: a bare number
  // in a reply is as likely a queue id, a port or a limit.
  for (const std::string_view lead : {"again in ", "again after ", "retry in ", "retry after ", "come back in ", "wait ",
                                      "greylisted for ", "delayed for ", "deferred for "}) {
    for (std::size_t at = lower.find(lead); at != std::string::npos; at = lower.find(lead, at + 1)) {
      const std::optional<long> seconds = TimeAt(lower, at + lead.size());
      if (seconds && *seconds > 0 && *seconds <= kLongestRetryHint.count()) return std::chrono::seconds(*seconds);
    }
  }
  return std::nullopt;
}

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

namespace {

constexpr unsigned kGreeting = static_cast<unsigned>(SmtpStep::Greeting);
constexpr unsigned kHello = static_cast<unsigned>(SmtpStep::Hello);
constexpr unsigned kStartTls = static_cast<unsigned>(SmtpStep::StartTls);
constexpr unsigned kMail = static_cast<unsigned>(SmtpStep::Mail);
constexpr unsigned kRcpt = static_cast<unsigned>(SmtpStep::Rcpt);
constexpr unsigned kReset = static_cast<unsigned>(SmtpStep::Reset);
constexpr unsigned kAnyStep = kGreeting | kHello | kStartTls | kMail | kRcpt | kReset;

using M = ReplyMeaning;
using C = ReplyConcerns;
using V = Verdict;

// First match wins. Enhanced codes (RFC 3463) decide before words: X.1.7
// and X.1.8 are about the sender, X.1.x and X.2.1 about the mailbox, X.2.2
// a full mailbox, X.7.x policy. Words are read only where the server gave
// no enhanced code (or only X.0.0), or where a large hosted service is
// known to answer an unknown mailbox with a code of its own.
constexpr ReplyRule kReplyRules[] = {
    // The greeting.
    {kGreeting, 220, nullptr, nullptr, M::Accepted, C::Session, V::Unknown, vrNone, "greeted us",
     "220 mail.test ESMTP Exim 4.96 Wed, 16 Dec 2026 21:00:00 +0000"},
    {kAnyStep, 421, nullptr, nullptr, M::Closing, C::Session, V::Unknown, vrTemporaryRefusal, "is closing the connection",
     "421 4.3.2 Service not available, closing transmission channel"},
    {kGreeting, 0, nullptr, nullptr, M::NoService, C::Session, V::Unknown, vrPolicyRefusal, "refused service",
     "554 5.3.2 No SMTP service here"},

    // EHLO and HELO.
    {kHello, 2, nullptr, nullptr, M::Accepted, C::Session, V::Unknown, vrNone, "took our greeting",
     "250-mail.test Hello probe.test [127.0.0.1]\n250-SIZE 52428800\n250-PIPELINING\n250 HELP"},
    {kHello, 5, nullptr, nullptr, M::NotImplemented, C::Session, V::Unknown, vrNone, "does not know EHLO",
     "502 5.5.2 Error: command not recognized"},
    {kHello, 0, nullptr, nullptr, M::Temporary, C::Session, V::Unknown, vrPolicyRefusal, "refused our greeting",
     "450 4.7.1 Client host rejected: cannot find your hostname"},

    // STARTTLS.
    {kStartTls, 220, nullptr, nullptr, M::Accepted, C::Session, V::Unknown, vrNone, "is ready for TLS",
     "220 2.0.0 Ready to start TLS"},
    {kStartTls, 0, nullptr, nullptr, M::Temporary, C::Session, V::Unknown, vrTlsUnavailable, "refused STARTTLS",
     "454 4.7.0 TLS not available due to local problem"},

    // RSET: whatever it answers short of closing, STARTTLS comes next.
    {kReset, 2, nullptr, nullptr, M::Accepted, C::Session, V::Unknown, vrNone, "reset the transaction", "250 2.0.0 Ok"},
    {kReset, 0, nullptr, nullptr, M::Unclear, C::Session, V::Unknown, vrNone, "did not reset the transaction",
     "502 5.5.2 Error: command not recognized"},

    // MAIL and RCPT: a server that wants TLS first says so at either.
    {kMail | kRcpt, 5, nullptr, "starttls", M::NeedsTls, C::Session, V::Unknown, vrTlsUnavailable,
     "wants STARTTLS before it answers", "530 5.7.0 Must issue a STARTTLS command first"},

    // MAIL FROM: every refusal is about our sender.
    {kMail, 2, nullptr, nullptr, M::Accepted, C::Sender, V::Unknown, vrNone, "took our sender", "250 2.1.0 Ok"},
    {kMail, 4, nullptr, nullptr, M::Temporary, C::Sender, V::Unknown, vrTemporaryRefusal,
     "refused our sender for now, so it would not say whether the mailbox exists",
     "451 4.1.8 Domain of sender address <probe@verifier.test> does not resolve"},
    {kMail, 0, nullptr, nullptr, M::SenderRefused, C::Sender, V::Unknown, vrSenderRefused,
     "refused our sender, so it would not say whether the mailbox exists",
     "550 5.7.1 <blocked@verifier.test>: Sender address rejected: Access denied"},

    // RCPT TO.
    {kRcpt, 2, nullptr, nullptr, M::Accepted, C::Mailbox, V::Valid, vrMailboxAccepted, "accepted the mailbox", "250 2.1.5 Ok"},
    // Refusals of the sender that a server gives at RCPT (Postfix delays
    // its sender checks to RCPT; Exim's "verify = sender" sits in the RCPT
    // ACL). They say nothing about the mailbox.
    {kRcpt, 0, "*.1.7", nullptr, M::SenderRefused, C::Sender, V::Unknown, vrSenderRefused,
     "refused our sender (X.1.7: the sender's address), not the mailbox, so whether it exists is unknown",
     "553 5.1.7 <probe@verifier.test>: Sender address rejected: not owned by user"},
    {kRcpt, 0, "*.1.8", nullptr, M::SenderRefused, C::Sender, V::Unknown, vrSenderRefused,
     "refused our sender (X.1.8: the sender's domain), not the mailbox, so whether it exists is unknown",
     "550 5.1.8 <probe@verifier.test>: Sender address rejected: Domain not found"},
    // An address code whose text names the sender (Postfix says which side
    // in fixed words): a mailbox code here must not make the mailbox Invalid.
    {kRcpt, 0, "*.1.*", "sender address rejected|sender rejected|sender verify", M::SenderRefused, C::Sender,
     V::Unknown, vrSenderRefused, "refused our sender, not the mailbox, so whether it exists is unknown",
     "550 5.1.0 <probe@verifier.test>: Sender address rejected: User unknown in local recipient table"},
    {kRcpt, 0, "", "sender verify|verification failed for|sender address rejected|sender rejected", M::SenderRefused,
     C::Sender, V::Unknown, vrSenderRefused, "refused our sender (it could not verify it), not the mailbox, so whether it exists is unknown",
     "550-Verification failed for <probe@verifier.test>\n550-Unrouteable address\n550 Sender verify failed"},

    {kRcpt, 0, "*.2.2", nullptr, M::MailboxFull, C::Mailbox, V::Risky, vrMailboxFull,
     "says the mailbox exists but is full, so mail to it is refused for now",
     "552 5.2.2 <full@two-mx.test>: mailbox full"},
    // RFC 5321: a 552 was the classic "mailbox full"; with another
    // enhanced code it is "too many recipients", to be taken as temporary.
    {kRcpt, 552, "", nullptr, M::MailboxFull, C::Mailbox, V::Risky, vrMailboxFull,
     "says the mailbox exists but is full, so mail to it is refused for now",
     "552 Requested mail action aborted: exceeded storage allocation"},
    {kRcpt, 552, nullptr, nullptr, M::Temporary, C::Session, V::Unknown, vrTemporaryRefusal,
     "refused the mailbox for now (too many recipients), so whether it exists is unknown",
     "552 5.5.3 Too many recipients"},
    {kRcpt, 4, nullptr, nullptr, M::Temporary, C::Mailbox, V::Unknown, vrTemporaryRefusal,
     "refused the mailbox for now (greylisting or a temporary problem), so whether it exists is unknown",
     "451 4.7.1 <alice@greylist.test>: Recipient address rejected: Greylisted, try again later"},

    {kRcpt, 5, "*.1.1", nullptr, M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown, "says the mailbox does not exist",
     "554 5.1.1 <zed@example.com>: Recipient address rejected: User unknown"},
    {kRcpt, 5, "*.1.10", nullptr, M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "says the address does not exist there (X.1.10)",
     "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"},
    {kRcpt, 5, "*.1.6", nullptr, M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "says the mailbox has moved and left no forwarding address", "550 5.1.6 Recipient no longer on server"},
    {kRcpt, 5, "*.1.2", nullptr, M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "says it knows no such destination for the address (X.1.2)",
     "550 5.1.2 <zed@example.com>: Recipient address rejected: Domain not found"},
    {kRcpt, 5, "*.1.0", nullptr, M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "refused the address with X.1.0 (an address problem it does not detail), so the mailbox very likely does not exist",
     "550 5.1.0 <zed@example.com>: Recipient address rejected"},
    {kRcpt, 5, "*.1.3", nullptr, M::BadAddress, C::Mailbox, V::Invalid, vrAddressRefused,
     "refused the address's form (X.1.3: bad address syntax), so mail to it cannot be delivered",
     "553 5.1.3 Bad recipient address syntax"},
    {kRcpt, 5, "*.2.1", nullptr, M::MailboxDisabled, C::Mailbox, V::Invalid, vrMailboxDisabled,
     "says the mailbox is disabled and takes no mail",
     "550 5.2.1 The email account that you tried to reach is disabled"},
    // A directory-based hosted service refuses a recipient it does not know
    // with 5.4.1 and these words, before any other check.
    {kRcpt, 550, "5.4.1", "recipient address rejected: access denied", M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "refused the address the way a directory-based service refuses a recipient it does not know "
     "(5.4.1 Access denied), so the mailbox very likely does not exist",
     "550 5.4.1 Recipient address rejected: Access denied. AS(201806281) [AM0PR01MB1234.eurprd01.prod.example.net]"},
    {kRcpt, 5, "*.7.*", nullptr, M::Policy, C::Session, V::Unknown, vrPolicyRefusal,
     "refused to answer for policy reasons (not because of the mailbox), so whether it exists is unknown",
     "550 5.7.1 Relay access denied"},

    // Without an enhanced code, the words. Words of a policy refusal win:
    // a blocklist reply that also says "unknown" stays unknown to us.
    {kRcpt, 5, "",
     "block|spam|blacklist|listed|policy|relay|denied|reputation|rate limit|rcpthosts|not allowed|prohibited",
     M::Policy, C::Session, V::Unknown, vrPolicyRefusal,
     "refused to answer for policy reasons (not because of the mailbox), so whether it exists is unknown",
     "554 Service unavailable; Client host [192.0.2.1] blocked using bl.example.org"},
    // A large hosted service's own wording, given only for a mailbox it
    // does not have.
    {kRcpt, 554, "", "delivery error: dd ", M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown,
     "says it has no account for the address (its own wording for an unknown mailbox), so the mailbox does not exist",
     "554 delivery error: dd This user doesn't have a example.com account (zed@example.com) [0] - mta1.mail.example.com"},
    {kRcpt, 5, "",
     "user unknown|unknown user|no such user|unrouteable address|no mailbox|invalid recipient|invalid mailbox|"
     "does not exist|recipient not found|mailbox not found|no such mailbox|user not found|unknown recipient|"
     "recipient unknown",
     M::NoSuchMailbox, C::Mailbox, V::Invalid, vrMailboxUnknown, "says the mailbox does not exist", "550 No such user here"},
    // RFC 5321's stock text for 550 covers "mailbox not found, no access,
    // or command rejected for policy reasons": no answer either way.
    {kRcpt, 550, "", "mailbox unavailable", M::Unclear, C::Mailbox, V::Unknown, vrUnclearRefusal,
     "refused the mailbox with RFC 5321's stock text, which covers both an unknown mailbox and a policy refusal, "
     "so whether it exists is unknown",
     "550 Requested action not taken: mailbox unavailable"},
    {kRcpt, 0, nullptr, nullptr, M::Unclear, C::Mailbox, V::Unknown, vrUnclearRefusal,
     "refused the mailbox without a reason this checker can read as an answer about it, so whether it exists is "
     "unknown",
     "554 5.5.0 Transaction failed"},
};

bool CodeMatches(int want, int code) {
  if (want == 0) return true;
  if (want < 10) return code / 100 == want;
  return code == want;
}

// "5.1.1" against "*.1.7", "5.7.*", "5.1.1"; "" wants no code (or X.0.0).
bool EnhancedMatches(const char* want, const std::string& enhanced) {
  if (!want) return true;
  const bool none = enhanced.empty() || enhanced.compare(1, std::string::npos, ".0.0") == 0;
  if (*want == '\0') return none;
  if (enhanced.empty()) return false;
  std::string_view w(want), e(enhanced);
  for (int part = 0; part < 3; ++part) {
    const std::string_view wp = w.substr(0, w.find('.')), ep = e.substr(0, e.find('.'));
    if (wp != "*" && wp != ep) return false;
    w.remove_prefix(std::min(w.size(), wp.size() + 1));
    e.remove_prefix(std::min(e.size(), ep.size() + 1));
  }
  return true;
}

bool WordsMatch(const char* words, const std::string& lower_text) {
  if (!words) return true;
  std::string_view rest(words);
  for (;;) {
    const std::string_view word = rest.substr(0, rest.find('|'));
    if (lower_text.find(word) != std::string::npos) return true;
    if (word.size() == rest.size()) return false;
    rest.remove_prefix(word.size() + 1);
  }
}

}  // namespace

ReplyRuleTable ReplyRules() { return {kReplyRules, std::size(kReplyRules)}; }

bool SaysTooManyRecipients(const SmtpReply& reply) {
  const int kind = reply.code / 100;
  if (kind != 4 && kind != 5) return false;
  if (reply.enhanced.size() >= 4 && reply.enhanced.compare(1, std::string::npos, ".5.3") == 0) return true;
  if (reply.code == 452 && reply.enhanced.empty()) return true;
  return (kind == 4 || reply.code == 552) && AsciiLower(reply.Text()).find("too many recipients") != std::string::npos;
}

const ReplyRule& ClassifyReply(SmtpStep step, const SmtpReply& reply) {
  const std::string text = AsciiLower(reply.Text());
  for (const ReplyRule& rule : kReplyRules) {
    if (!(rule.steps & static_cast<unsigned>(step))) continue;
    if (CodeMatches(rule.code, reply.code) && EnhancedMatches(rule.enhanced, reply.enhanced) &&
        WordsMatch(rule.words, text))
      return rule;
  }
  return kReplyRules[std::size(kReplyRules) - 1];  // the Rcpt catch-all; every other step has its own
}

SmtpReply ExampleReply(const char* example) {
  SmtpReply reply;
  std::string_view rest(example);
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    reply.lines.emplace_back(line);
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  bool more = false;
  if (!reply.lines.empty()) ParseReplyLine(reply.lines.front(), reply.code, more);
  reply.FillEnhanced();
  return reply;
}

void SmtpReply::FillEnhanced() {
  if (lines.empty()) return;
  const auto text_of = [](const std::string& l) { return std::string_view(l).substr(l.size() > 3 ? 4 : 3); };
  enhanced = FindEnhancedCode(code, text_of(lines.front()));
  if (enhanced.empty()) enhanced = FindEnhancedCode(code, text_of(lines.back()));
}
}  // namespace verifier
