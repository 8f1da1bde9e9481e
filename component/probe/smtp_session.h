// One SMTP session with one mail host, as a machine of named steps: the
// greeting, EHLO (or HELO), STARTTLS, the envelope (MAIL, RCPT and the
// catch-all RCPT, in one flight when the server offers PIPELINING), RSET
// where STARTTLS must follow an open transaction, and QUIT. It runs over
// any SmtpConnection, so the fuzz targets play whole sessions from a buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/probe/deliverability.h"
#include "component/probe/smtp_connection.h"
#include "component/settings.h"

namespace verifier {

// Why a session ended the whole check rather than one attempt.
enum class Halt {
  None,
  Cancelled,
  OutOfTime,
  Unsafe,         // a command holding CR, LF or NUL
  NoDescriptors,  // this process is out of file descriptors
  Proxy,          // the SOCKS5 proxy itself failed: no other address can do better
};

// How one session with one address ended.
struct SessionEnd {
  enum Kind {
    Answer,   // the server told us something about the mailbox, or the check must stop
    TryNext,  // this address gave no answer; another may
  } kind = TryNext;
  ProbeResult result;  // for Answer: the verdict; for TryNext: the reason and reply only
  Halt halt = Halt::None;
  std::string failure;     // for TryNext: what went wrong, for the comment
  bool connected = false;  // a connection was made
  bool greeted = false;    // the server sent a greeting: a session, for the limit
  // What the session learnt about the domain, for later checks.
  std::optional<bool> accepts_any;  // the catch-all test's answer
  std::optional<SenderFact> sender;  // our sender was refused (and whether the fallback was taken)
};

SessionEnd Decide(Verdict verdict, VerifyReason reason, std::string comment);
// failure says what went wrong; reason and reply say why for a program, when
// this address turns out to be the last one reached.
SessionEnd Next(std::string failure, VerifyReason reason = vrNoServerAnswer, DecidingReply reply = {});

// How r ends the whole check rather than this attempt (a cancel, the end of
// the check's deadline, a command we must never send, no descriptors
// left), or nothing when another address may still be tried. waiting_for
// names what was awaited, for "the check ran out of time while waiting for
// ...".
std::optional<SessionEnd> EndOfCheck(const IoResult& r, Clock::time_point now, Clock::time_point deadline,
                                     const std::string& waiting_for);

// What a session needs to know besides its connection.
struct SessionPlan {
  std::string host;          // the mail host's name, for SNI ("" for an address literal)
  std::string where;         // "H [ip]" or "[ip]", for the log and comments
  const ProbeTarget& target;
  std::string rcpt_domain;   // the domain as RCPT TO writes it ("[192.0.2.1]" for a literal)
  const Settings& settings;
  Clock::time_point deadline;  // the check's: nothing is sent after it
  std::string sender;          // the envelope sender to start with
  std::string fallback;        // a sender to try once when that one is refused; "" for none
  std::optional<CatchAllFact> catch_all;  // known: no made-up mailbox is asked about
};

// A pipelined flight that gets no reply within this long may have been
// dropped after its first command by a server that offers PIPELINING
// without doing it: its commands go again one at a time.
constexpr std::chrono::milliseconds kFlightPatience{2000};

// Holds the session on conn, from the greeting to QUIT (the 221 is not
// awaited). SessionEnd::connected is the caller's to set.
SessionEnd HoldSmtpSession(SmtpConnection& conn, const SessionPlan& plan, CheckLog& log);

// The mailboxes of one domain a shared session asks about, and where each
// one's answer goes as soon as it is known.
struct SharedRecipients {
  std::vector<const ProbeTarget*> mailboxes;  // in the order they are asked
  // Called at most once per mailbox: an Answer is its verdict, decided from
  // its own RCPT reply as a session of its own would have decided it; a
  // TryNext says that this server cannot be asked about it (it needs
  // SMTPUTF8, which the server lacks).
  std::function<void(std::size_t index, SessionEnd end)> settled;
  // The made-up mailbox's reply from an earlier session of the group: when
  // set, no made-up mailbox is asked about; when not, the session sets it
  // once it has one.
  std::optional<SmtpReply>* made_up_reply = nullptr;
};

// RCPTs per pipelined flight, and per transaction unless the server takes
// fewer (RFC 5321 4.5.3.1.8: a server takes at least 100).
constexpr std::size_t kRcptsPerFlight = 50;
constexpr std::size_t kRcptsPerTransaction = 100;

// Holds one session on conn for many mailboxes: MAIL once per transaction,
// then their RCPTs (in flights when the server offers PIPELINING, one at a
// time otherwise), one made-up mailbox for the catch-all test unless
// plan.catch_all is known, then RSET and the next transaction while any
// remain (an earlier session's made-up reply serves as this one's). A reply that says the transaction is full ("452 4.5.3 Too many
// recipients") sends that mailbox and the rest to the next transaction.
// plan.target is the first mailbox. Mailboxes the session did not settle
// are the caller's: the end says why it stopped, either for all of them
// (an Answer: our sender refused, TLS demanded and unavailable, a cancel,
// the deadline) or as a failure of this address (TryNext).
SessionEnd HoldSharedSmtpSession(SmtpConnection& conn, const SessionPlan& plan, const SharedRecipients& recipients,
                                 CheckLog& log);

}  // namespace verifier
