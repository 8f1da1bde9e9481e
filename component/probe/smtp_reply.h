// SMTP replies: what a line must look like, and what a reply means.
//
// Every reply the probe acts on (greeting, EHLO/HELO, STARTTLS, MAIL, RCPT,
// RSET)
// is classified by one table of rules (kReplyRules in smtp_reply.cpp): the
// basic code, the enhanced code (RFC 3463), words of the text only where no
// enhanced code says enough, and which side of the envelope the reply is
// about. Each rule carries a real reply as its example. A reply a user
// reports is added as one row.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/verdict.h"

namespace verifier {

// A hostile server must not make us buffer without bound. RFC 5321 allows
// 512 bytes per reply line; real servers stay far below 2048.
constexpr std::size_t kMaxReplyLine = 2048;     // bytes, without CRLF
constexpr std::size_t kMaxReplyBytes = 65536;   // all lines of one reply

// The bounds a reader keeps to: the probe's are the ones above; a fuzz
// target sets smaller ones, so that short inputs cross them.
struct ReplyBounds {
  std::size_t line = kMaxReplyLine;
  std::size_t reply = kMaxReplyBytes;
};

struct SmtpReply {
  int code = 0;
  std::string enhanced;             // "5.1.1" (RFC 3463) when the server gave one
  std::vector<std::string> lines;   // whole lines as received, without CRLF

  // The reply as one line for a comment: its lines joined by " / ",
  // control characters shown as \xNN.
  std::string Text() const;

  // Sets enhanced from the first line, else the last (qmail puts it there).
  void FillEnhanced();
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

// How long a temporary refusal asks the client to wait, read from its
// text: "try again in 5 minutes", "retry after 300 seconds", "Greylisted
// for 2 min", "come back in 00:05:00". Nothing when the text gives no time,
// or one past kLongestRetryHint (a day: no greylisting asks for more).
std::optional<std::chrono::seconds> RetryHint(std::string_view text);
constexpr std::chrono::seconds kLongestRetryHint{86400};

// When a temporary refusal names no time: common greylisting setups
// (postgrey, Postfix's postscreen tests, Exim greylisting ACLs) let a retry
// through after about five minutes.
constexpr std::chrono::seconds kDefaultRetryAfter{300};

// The command a reply answers. Rules name the steps they apply to.
enum class SmtpStep : unsigned {
  Greeting = 1,
  Hello = 2,     // EHLO or HELO
  StartTls = 4,
  Mail = 8,
  Rcpt = 16,     // the mailbox asked about, and the made-up one of the catch-all test
  Reset = 32,    // RSET, which closes an open transaction before STARTTLS
};

enum class ReplyMeaning {
  Accepted,         // 2xx (220 for the greeting and STARTTLS)
  Closing,          // 421: the server is closing; another host may answer
  NoService,        // a greeting that refuses service ("554 No SMTP service here")
  NotImplemented,   // EHLO unknown to the server: HELO instead
  NeedsTls,         // the server wants STARTTLS first
  Temporary,        // greylisting, rate limits, local trouble: ask later
  SenderRefused,    // the refusal is about our envelope sender, not the mailbox
  NoSuchMailbox,    // the mailbox does not exist
  MailboxDisabled,  // the mailbox exists but takes no mail
  BadAddress,       // the server refused the address's form
  MailboxFull,      // the mailbox exists but takes no more mail
  Policy,           // refused because of who asks (blocklists, relay rules)
  Unclear,          // a refusal that says nothing definite about the mailbox
};

// Which side of the envelope (or the session itself) a reply concerns.
enum class ReplyConcerns { Session, Sender, Mailbox };

struct ReplyRule {
  unsigned steps;        // SmtpStep bits the rule applies to
  int code;              // an exact code (550), a class (5 = any 5xx) or 0 for any
  const char* enhanced;  // nullptr: any; "": none given (or only x.0.0); else "5.1.1", "*.1.7", "5.7.*"
  const char* words;     // nullptr: any text; else lower-case alternatives separated by '|'
  ReplyMeaning meaning;
  ReplyConcerns concerns;
  Verdict verdict;       // for the mailbox asked about at RCPT
  VerifyReason reason;   // why, for a program, when this reply ends the check or the attempt (vrNone: it never does)
  const char* says;      // the comment's words after "the mail server H ": never against the reply
  const char* example;   // a real reply, lines separated by '\n'
};

// The rules, in the order they are tried; the first that matches wins. The
// last rule of each step matches anything, so Classify never fails. A
// constant table: nothing to allocate before main.
struct ReplyRuleTable {
  const ReplyRule* rules;
  std::size_t count;
  std::size_t size() const { return count; }
  const ReplyRule& operator[](std::size_t i) const { return rules[i]; }
  const ReplyRule* begin() const { return rules; }
  const ReplyRule* end() const { return rules + count; }
};
ReplyRuleTable ReplyRules();

// The rule that decides reply at step.
const ReplyRule& ClassifyReply(SmtpStep step, const SmtpReply& reply);

// Whether a refused RCPT says the transaction already holds as many
// recipients as the server takes (RFC 5321 4.5.3.1.10): a 452, the
// enhanced code X.5.3, or "too many recipients" in a 4xx or 552. Such a
// recipient is asked again in a new transaction, not judged; only a client
// that sent several RCPTs in one transaction can meet it.
bool SaysTooManyRecipients(const SmtpReply& reply);

// Parses a rule's example (lines separated by '\n') as a server would send it.
SmtpReply ExampleReply(const char* example);

}  // namespace verifier
