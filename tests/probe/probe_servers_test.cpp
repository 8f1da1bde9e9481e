// The deliverability probe against real servers on loopback: Knot DNS with
// the test. zones, Exim, and scripted peers for what Exim will not do on
// demand (tests/servers/). CTest starts them once per run (fixture
// probe_servers); by hand: tests/servers/start.sh PROBE_SERVERS_DIR.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/deliverability.h"
#include "tests/support/loopback_servers.h"

namespace verifier {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The loopback block the fixture chose ("127.N"), or "" when it is not up.
std::string Net() {
  static const std::string net = testing_support::ServersNet();
  return net;
}

std::string Fill(std::string text) { return testing_support::FillNet(std::move(text), Net()); }

Settings TestSettings() {
  Settings s;
  s.dns_servers = Fill("@NET@.53.53:53");
  s.dns_timeout_ms = 300;
  s.dns_tries = 2;
  s.helo_name = "probe.test";
  s.connect_timeout_ms = 500;
  s.reply_timeout_ms = 1000;
  s.allow_loopback = true;
  return s;
}

// The reply that decided the verdict, as a program reads it: none when
// code is 0. host names addresses as @NET@.25.1.
struct Decided {
  int code = 0;
  const char* enhanced = "";
  const char* host = "";
};

struct Row {
  const char* name;
  const char* local_part;
  const char* domain;  // an A-label domain, or an address literal's IP text
  Verdict verdict;
  VerifyReason reason;
  Decided decided;
  std::vector<const char*> comment_has;
  std::vector<const char*> log_has;
  std::vector<const char*> log_lacks;
  std::vector<CheckStatus> stages;
  void (*tweak)(Settings&) = nullptr;
  bool literal = false;
  bool utf8 = false;
  int deadline_ms = 10000;
};

// gtest prints a parameter in test listings; the name says it all.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::vector<CheckStatus> kDnsSmtp = {kStatusDns, kStatusSmtp};
const std::vector<CheckStatus> kDnsOnly = {kStatusDns};

const Row kRows[] = {
    // Exim, the real mail server.
    {"KnownUser", "alice", "two-mx.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"mail1.two-mx.test", "accepted the mailbox", "refused a made-up one"},
     {"DNS ? two-mx.test MX", "DNS = two-mx.test MX: NOERROR, 2 answer record(s), authoritative",
      "two-mx.test. 300 MX 20 mail2.two-mx.test.", "mail1.two-mx.test. 300 A @NET@.25.1",
      "connecting to mail1.two-mx.test [@NET@.25.1] port 25", "S: 220 mail.test ESMTP Exim",
      "C: EHLO probe.test", "one flight of 3 commands (PIPELINING):\n", "C: MAIL FROM:<>",
      "C: RCPT TO:<alice@two-mx.test>", "S: 250 Accepted", "S: 550 5.1.1 <x", "C: QUIT"},
     {"connecting to mail2", "S: 221", "TLS"},
     kDnsSmtp},
    {"UnknownUser", "zed", "two-mx.test", Verdict::Invalid, vrMailboxUnknown, {550, "5.1.1", "mail1.two-mx.test [@NET@.25.1]"},
     {"does not exist", "550 5.1.1 <zed@two-mx.test>: User unknown"}, {"C: QUIT"}, {}, kDnsSmtp},
    {"MailboxFull", "full", "two-mx.test", Verdict::Risky, vrMailboxFull, {552, "5.2.2", "mail1.two-mx.test [@NET@.25.1]"},
     {"full", "552 5.2.2"}, {}, {}, kDnsSmtp},
    {"CatchAll", "anyone", "catchall.test", Verdict::Risky, vrCatchAll, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"catch-all"},
     {"C: RCPT TO:<anyone@catchall.test>", "C: RCPT TO:<x"}, {}, kDnsSmtp},
    {"RelayDeniedIsPolicy", "alice", "norelay.test", Verdict::Unknown, vrPolicyRefusal, {550, "5.7.1", "mail1.two-mx.test [@NET@.25.1]"},
     {"policy", "550 5.7.1 Relay access denied"},
     {}, {}, kDnsSmtp},
    {"SenderFromSettings", "alice", "a-only.test", Verdict::Valid, vrMailboxAccepted, {250, "", "a-only.test [@NET@.25.1]"},
     {"accepted the mailbox"},
     {"no MX records", "DNS = a-only.test A: NOERROR", "C: MAIL FROM:<probe@verifier.test>"}, {}, kDnsSmtp,
     [](Settings& s) { s.mail_from = "probe@verifier.test"; }},
    {"AaaaOnly", "alice", "aaaa-only.test", Verdict::Valid, vrMailboxAccepted, {250, "", "aaaa-only.test [::ffff:@NET@.25.1]"},
     {"accepted the mailbox"},
     {"aaaa-only.test. 300 AAAA ::ffff:@NET@.25.1", "connecting to aaaa-only.test [::ffff:@NET@.25.1] port 25"},
     {},
     kDnsSmtp},
    {"InternationalMailbox", "josé", "two-mx.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"accepted the mailbox"},
     {"250-SMTPUTF8", "C: MAIL FROM:<> SMTPUTF8", "C: RCPT TO:<josé@two-mx.test>"}, {}, kDnsSmtp, nullptr,
     false, true},
    {"AddressLiteral", "alice", "@NET@.25.1", Verdict::Valid, vrMailboxAccepted, {250, "", "[@NET@.25.1]"},
     {"accepted the mailbox"},
     {"connecting to [@NET@.25.1] port 25", "C: RCPT TO:<alice@[@NET@.25.1]>"}, {"DNS"}, {kStatusSmtp}, nullptr,
     true},
    {"SenderRefused", "alice", "two-mx.test", Verdict::Unknown, vrSenderRefused, {550, "5.7.1", "mail1.two-mx.test [@NET@.25.1]"},
     {"refused our sender", "550 5.7.1 <blocked@verifier.test>: Sender address rejected"}, {"C: QUIT"},
     {}, kDnsSmtp, [](Settings& s) { s.mail_from = "blocked@verifier.test"; }},
    // Exim's "verify = sender" refuses at RCPT a sender it cannot route:
    // about our sender, not the mailbox.
    {"SenderVerifyFailed", "alice", "strict.test", Verdict::Unknown, vrSenderRefused, {550, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"refused our sender", "550-Verification failed for <probe@verifier.test> / 550-Unrouteable address / 550 Sender verify failed"},
     {}, {}, kDnsSmtp, [](Settings& s) { s.mail_from = "probe@verifier.test"; }},
    {"SenderVerifyPassesForNullSender", "alice", "strict.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"accepted the mailbox"}, {}, {},
     kDnsSmtp},

    // STARTTLS (RFC 3207) with Exim and a self-signed certificate.
    {"EximStartTls", "alice", "tls.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail3.tls.test [@NET@.25.3]"},
     {"accepted the mailbox"},
     {"250-STARTTLS", "C: STARTTLS", "S: 220 TLS go ahead", "TLS: TLSv1.3, cipher TLS_",
      "certificate not verified (opportunistic TLS, RFC 7435); it names /CN=mx.example.test",
      "C: EHLO probe.test\n", "one flight of 3 commands"},
     {}, kDnsSmtp},
    {"TlsRequiredAndOffered", "alice", "tls.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail3.tls.test [@NET@.25.3]"},
     {"accepted the mailbox"}, {"TLS: TLSv1"}, {},
     kDnsSmtp, [](Settings& s) { s.tls = TlsMode::Required; }},
    {"TlsRequiredButNotOffered", "alice", "two-mx.test", Verdict::Unknown, vrTlsUnavailable, {},
     {"does not offer STARTTLS, and the settings require TLS (tls = required)"}, {}, {"C: MAIL"}, kDnsSmtp,
     [](Settings& s) { s.tls = TlsMode::Required; }},
    {"TlsOffNeverUpgrades", "alice", "tls.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail3.tls.test [@NET@.25.3]"},
     {"accepted the mailbox"}, {"250-STARTTLS"},
     {"C: STARTTLS"}, kDnsSmtp, [](Settings& s) { s.tls = TlsMode::Off; }},
    {"MailNeedsTlsOffered", "alice", "tls-first.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "tls-first.test [@NET@.25.26]"},
     {"accepted the mailbox"},
     {"C: STARTTLS", "TLS: TLSv1.3"}, {"S: 530"}, kDnsSmtp},
    // "530 Must issue a STARTTLS command first" without STARTTLS in EHLO.
    {"MailNeedsTlsNotOffered", "alice", "tls-demand.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "tls-demand.test [@NET@.25.27]"},
     {"accepted the mailbox"},
     {"S: 530 5.7.0 Must issue a STARTTLS command first", "the server wants TLS first: trying STARTTLS",
      "TLS: TLSv1.3"},
     {}, kDnsSmtp},
    {"MailNeedsTlsButTlsOff", "alice", "tls-first.test", Verdict::Unknown, vrTlsUnavailable, {530, "5.7.0", "tls-first.test [@NET@.25.26]"},
     {"wants STARTTLS before it answers, and the settings turn TLS off (tls = off)", "530 5.7.0"}, {},
     {"C: STARTTLS"}, kDnsSmtp, [](Settings& s) { s.tls = TlsMode::Off; }},
    {"OldTlsServer", "alice", "old-tls.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "old-tls.test [@NET@.25.33]"},
     {"accepted the mailbox"}, {"TLS: TLSv1, cipher "}, {},
     kDnsSmtp},
    {"BrokenTlsHandshakeMovesOn", "alice", "broken-tls-first.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"mail1.two-mx.test"},
     {"TLS with broken.broken-tls-first.test [@NET@.25.32] failed: the TLS handshake failed",
      "connecting to mail1.two-mx.test"},
     {}, kDnsSmtp},

    // Replies users met (peers.py, REPLIES): each answered by its rule.
    {"SenderDomainNotFoundAtRcpt", "sender18", "replies.test", Verdict::Unknown, vrSenderRefused, {550, "5.1.8", "replies.test [@NET@.25.30]"},
     {"refused our sender (X.1.8", "550 5.1.8 <>: Sender address rejected: Domain not found"}, {}, {}, kDnsSmtp},
    {"SenderNotOwnedAtRcpt", "sender17", "replies.test", Verdict::Unknown, vrSenderRefused, {553, "5.1.7", "replies.test [@NET@.25.30]"},
     {"refused our sender (X.1.7", "553 5.1.7 <probe@verifier.test>: Sender address rejected"}, {}, {}, kDnsSmtp,
     [](Settings& s) { s.mail_from = "probe@verifier.test"; }},
    {"UnknownUserWith554", "unknown554", "replies.test", Verdict::Invalid, vrMailboxUnknown, {554, "5.1.1", "replies.test [@NET@.25.30]"},
     {"says the mailbox does not exist", "554 5.1.1 <unknown554@replies.test>: Recipient address rejected: User unknown"},
     {}, {}, kDnsSmtp},
    {"DisabledMailbox", "disabled", "replies.test", Verdict::Invalid, vrMailboxDisabled, {550, "5.2.1", "replies.test [@NET@.25.30]"},
     {"says the mailbox is disabled", "550 5.2.1"}, {}, {}, kDnsSmtp},
    {"BadAddressForm", "badform", "replies.test", Verdict::Invalid, vrAddressRefused, {553, "5.1.3", "replies.test [@NET@.25.30]"},
     {"refused the address's form", "553 5.1.3 Bad recipient address syntax"}, {}, {}, kDnsSmtp},
    {"DirectoryBasedRefusal", "directory", "replies.test", Verdict::Invalid, vrMailboxUnknown, {550, "5.4.1", "replies.test [@NET@.25.30]"},
     {"very likely does not exist", "550 5.4.1 Recipient address rejected: Access denied"}, {}, {}, kDnsSmtp},
    {"HostedServiceWording", "dd", "replies.test", Verdict::Invalid, vrMailboxUnknown, {554, "", "replies.test [@NET@.25.30]"},
     {"has no account for the address", "554 delivery error: dd This user doesn't have"}, {}, {}, kDnsSmtp},
    {"StockRefusalIsNoAnswer", "stock", "replies.test", Verdict::Unknown, vrUnclearRefusal, {550, "", "replies.test [@NET@.25.30]"},
     {"RFC 5321's stock text", "550 Requested action not taken: mailbox unavailable"}, {}, {}, kDnsSmtp},
    // A policy refusal of the made-up mailbox settles nothing.
    {"CatchAllPolicyRefusal", "alice", "one-rcpt.test", Verdict::Risky, vrCatchAllInconclusive, {250, "2.1.5", "one-rcpt.test [@NET@.25.31]"},
     {"whether it accepts every address is unknown",
      "550 5.7.1 Only one recipient is allowed for messages with a null reverse-path"},
     {}, {}, kDnsSmtp},
    {"CatchAllNoPipelining", "alice", "sequential.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "sequential.test [@NET@.25.29]"},
     {"refused a made-up one"},
     {"C: MAIL FROM:<>\n", "S: 250 2.1.0 Ok\n"}, {"one flight"}, kDnsSmtp},
    // MAIL taken, then 530 at RCPT: STARTTLS would be refused with the
    // transaction open ("503 5.5.1 MAIL transaction in progress"), so RSET
    // goes first.
    {"ResetBeforeStartTls", "alice", "tls-at-rcpt.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "tls-at-rcpt.test [@NET@.25.34]"},
     {"accepted the mailbox"},
     {"S: 530 5.7.0 Must issue a STARTTLS command first", "C: RSET\n", "S: 250 2.0.0 Ok\n", "C: STARTTLS",
      "TLS: TLSv1.3"},
     {"S: 503"}, kDnsSmtp},
    // PIPELINING offered, the rest of the flight dropped: after a short
    // wait the unanswered commands go again one at a time, well within a
    // reply timeout that would outlast the check.
    {"DroppedFlightSentAgain", "alice", "drops-flight.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "drops-flight.test [@NET@.25.35]"},
     {"refused a made-up one"},
     {"one flight of 3 commands", "S: 250 2.1.0 Ok\n",
      "no reply to the pipelined flight within 2000 ms: sending its unanswered commands again, one at a time\n",
      "S: 250 2.1.5 Ok\n", "S: 550 5.1.1 <x"},
     {}, kDnsSmtp, [](Settings& s) { s.reply_timeout_ms = 30000; }, false, false, 8000},

    // Hostile DNS answers stay bounded.
    {"TruncatedAnswerAndSharedAddress", "alice", "big-mx.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"mail1.two-mx.test"},
     {"DNS: an answer came truncated over UDP (TC): asking again over TCP", "more record(s), not shown",
      "not connecting to m11.big-mx.test [@NET@.25.20] again: this address was tried already"},
     {}, kDnsSmtp},
    {"ThousandsOfHostsAskedWithinTheLimit", "alice", "wide-mx.test", Verdict::Unknown, vrDnsTemporaryFailure, {},
     {"could not look up the address of any mail server", "limit of 16 DNS questions"},
     {"DNS: not asking more: 16 questions is the limit per check"}, {"connecting"}, kDnsOnly},
    {"ManyAddressesTriedWithinTheLimit", "alice", "many-a.test", Verdict::Unknown, vrNoServerReachable, {},
     {"could not reach any mail server", "stopped after 5 addresses, the limit per check"}, {}, {}, kDnsSmtp},
    {"DefaultTimeouts", "alice", "two-mx.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"accepted the mailbox"}, {"C: QUIT"}, {},
     kDnsSmtp, [](Settings& s) {
       const Settings defaults;
       s.dns_timeout_ms = defaults.dns_timeout_ms;
       s.dns_tries = defaults.dns_tries;
       s.helo_name = defaults.helo_name;
       s.connect_timeout_ms = defaults.connect_timeout_ms;
       s.reply_timeout_ms = defaults.reply_timeout_ms;
     }},

    // What DNS alone decides.
    {"NullMx", "alice", "nullmx.test", Verdict::Invalid, vrNullMx, {}, {"accepts no mail", "null MX"},
     {"nullmx.test. 300 MX 0 ."}, {"connecting"}, kDnsOnly},
    {"NoSuchDomain", "alice", "nosuch.test", Verdict::Invalid, vrDomainNotFound, {}, {"nosuch.test does not exist"},
     {"DNS = nosuch.test MX: NXDOMAIN"}, {"connecting"}, kDnsOnly},
    {"ServerFailure", "alice", "broken.test", Verdict::Unknown, vrDnsTemporaryFailure, {},
     {"SERVFAIL"}, {"DNS = broken.test MX: SERVFAIL"},
     {}, kDnsOnly},
    {"RefusedQuestion", "alice", "example.invalid", Verdict::Unknown, vrDnsTemporaryFailure, {}, {"REFUSED"},
     {"DNS = example.invalid MX: REFUSED"}, {}, kDnsOnly},
    {"SilentDnsServer", "alice", "two-mx.test", Verdict::Unknown, vrDnsTemporaryFailure, {},
     {"no DNS server answered in time"},
     {"DNS = two-mx.test MX: no answer"}, {}, kDnsOnly,
     [](Settings& s) { s.dns_servers = Fill("@NET@.53.54:53"); }},
    {"BadDnsServerSetting", "alice", "two-mx.test", Verdict::Unknown, vrDnsTemporaryFailure, {},
     {"the DNS server list \"no such server\" is not valid"}, {}, {"DNS ?"}, kDnsOnly,
     [](Settings& s) { s.dns_servers = "no such server"; }},
    {"MxHostWithoutAddress", "alice", "ghost-mx.test", Verdict::Invalid, vrNoMailHost, {},
     {"no mail server of ghost-mx.test has an address", "nothing-here.ghost-mx.test does not exist"},
     {"DNS = nothing-here.ghost-mx.test A: NXDOMAIN"}, {"connecting"}, kDnsOnly},
    {"MxIsLocalhost", "alice", "localhost-mx.test", Verdict::Unknown, vrMailHostNotAllowed, {},
     {"dead end", "localhost is this machine"},
     {"not looking up localhost"}, {"connecting"}, kDnsOnly},
    {"MxAtUnspecifiedAddress", "alice", "zero-mx.test", Verdict::Unknown, vrMailHostNotAllowed, {},
     {"dead end", "zero.zero-mx.test [0.0.0.0] is an unspecified address"},
     {"not connecting to zero.zero-mx.test [0.0.0.0]"}, {"port 25"}, kDnsOnly},
    {"LoopbackRefusedByDefault", "alice", "two-mx.test", Verdict::Unknown, vrMailHostNotAllowed, {},
     {"dead end", "a loopback address"},
     {"not connecting to mail1.two-mx.test [@NET@.25.1]"}, {"port 25"}, kDnsOnly,
     [](Settings& s) { s.allow_loopback = false; }},
    {"LiteralLoopbackRefusedByDefault", "alice", "@NET@.25.1", Verdict::Unknown, vrMailHostNotAllowed, {},
     {"dead end", "loopback"},
     {"not connecting to [@NET@.25.1]: a loopback address"}, {"port 25"}, {}, [](Settings& s) { s.allow_loopback = false; }, true},

    // Hosts that fail: the next one is tried.
    {"PreferredHostRefuses", "alice", "refused-first.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"mail1.two-mx.test"},
     {"connection to dead.refused-first.test [@NET@.25.20] port 25 failed: connection refused",
      "connecting to mail1.two-mx.test"},
     {}, kDnsSmtp},
    {"PreferredHostBusy", "alice", "busy-first.test", Verdict::Valid, vrMailboxAccepted, {250, "", "mail1.two-mx.test [@NET@.25.1]"},
     {"mail1.two-mx.test"},
     {"S: 421 4.3.2", "connecting to mail1.two-mx.test"}, {}, kDnsSmtp},
    {"NoHostReachable", "alice", "unreachable.test", Verdict::Unknown, vrNoServerReachable, {},
     {"could not reach any mail server on port 25", "[@NET@.25.20]: connection refused",
      "[@NET@.25.21]: connection refused"},
     {}, {}, kDnsSmtp},
    {"NoHostReachableOnOtherPort", "alice", "two-mx.test", Verdict::Unknown, vrNoServerReachable, {},
     {"could not reach any mail server on port 2525"}, {}, {}, kDnsSmtp,
     [](Settings& s) { s.smtp_port = 2525; }},

    // Scripted peers.
    // Exim's greylisting says when to come back (the check's RetryAfter).
    {"GreylistedWithItsTime", "greylisted", "two-mx.test", Verdict::Unknown, vrTemporaryRefusal,
     {451, "4.7.1", "mail1.two-mx.test [@NET@.25.1]"},
     {"greylisting", "451 4.7.1 Greylisted, please try again in 120 seconds"}, {}, {}, kDnsSmtp},
    {"Greylisted", "alice", "greylist.test", Verdict::Unknown, vrTemporaryRefusal, {451, "4.7.1", "greylist.test [@NET@.25.11]"},
     {"greylisting", "451 4.7.1 <alice@greylist.test>: Recipient address rejected: Greylisted"}, {}, {}, kDnsSmtp},
    {"DropsAtRcpt", "alice", "drop.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"closed the connection after RCPT TO"}, {}, {},
     kDnsSmtp},
    {"StallsAtRcpt", "alice", "stall.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no reply to RCPT TO within 1000 ms"}, {}, {},
     kDnsSmtp},
    {"NoGreeting", "alice", "nobanner.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no greeting within 1000 ms"}, {}, {"C: EHLO"},
     kDnsSmtp},
    {"SlowGreetingTooSlow", "alice", "slowbanner.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no greeting within 1000 ms"}, {}, {},
     kDnsSmtp},
    {"SlowGreetingAwaited", "alice", "slowbanner.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "slowbanner.test [@NET@.25.15]"},
     {"accepted the mailbox"},
     {"S: 220 slow.test ESMTP at last", "S: 250\n", "C: MAIL FROM"}, {}, kDnsSmtp, [](Settings& s) { s.reply_timeout_ms = 3000; }},
    {"HeloWhenEhloIsRefused", "alice", "helo-only.test", Verdict::Valid, vrMailboxAccepted, {250, "2.1.5", "helo-only.test [@NET@.25.23]"},
     {"accepted the mailbox"},
     {"S: 502 5.5.2", "C: HELO probe.test", "C: RCPT TO:<alice@helo-only.test>"}, {}, kDnsSmtp},
    {"BusyAtGreeting", "alice", "busy.test", Verdict::Unknown, vrTemporaryRefusal, {421, "4.3.2", "busy.test [@NET@.25.16]"},
     {"no mail server gave an answer", "is closing the connection: 421 4.3.2"}, {}, {"C: QUIT"}, kDnsSmtp},

    // Hostile peers: each check ends with Unknown and says why. The reader's
    // bounds keep memory small; the row's deadline bounds the time.
    {"EndlessLine", "alice", "longline.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no mail server gave an answer", "sent a reply line longer than 2048 bytes in the greeting, so the reply was not read"},
     {"S: 220 xxxx"}, {"C: EHLO"}, kDnsSmtp},
    {"EndlessReply", "alice", "flood.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no mail server gave an answer", "sent a reply longer than 65536 bytes in the reply to EHLO"},
     {"C: EHLO probe.test", "S: 250-flood.test"}, {"C: MAIL"}, kDnsSmtp},
    {"OneByteASecond", "alice", "trickle.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no mail server gave an answer", "no complete greeting within 1000 ms (only "}, {"(no line end)"},
     {"C: EHLO"}, kDnsSmtp},
    {"RandomBytes", "alice", "garbage.test", Verdict::Unknown, vrNoServerAnswer, {},
     {"no mail server gave an answer", "sent something that is not an SMTP reply: "}, {}, {"C: EHLO"},
     kDnsSmtp},
    {"NoSmtpUtf8", "josé", "noutf8.test", Verdict::Unknown, vrSmtpUtf8Unsupported, {},
     {"SMTPUTF8"}, {"C: QUIT"}, {"MAIL FROM"}, kDnsSmtp,
     nullptr, false, true},
    {"CatchAllUndetermined", "alice", "unsure.test", Verdict::Risky, vrCatchAllInconclusive, {250, "2.1.5", "unsure.test [@NET@.25.22]"},
     {"whether it accepts every address is unknown", "452 4.5.3"}, {}, {}, kDnsSmtp},
    {"TrapAcceptsEverything", "alice", "trap.test", Verdict::Risky, vrCatchAll, {250, "2.1.5", "trap.test [@NET@.25.10]"},
     {"catch-all"}, {}, {}, kDnsSmtp},

    // Bounds and safety.
    // Past the deadline nothing more is sent, not even QUIT.
    {"WholeCheckDeadline", "alice", "stall.test", Verdict::Unknown, vrDeadlineReached, {},
     {"ran out of time while waiting for the reply to RCPT TO"}, {"C: RCPT TO:<alice@stall.test>"}, {"C: QUIT"},
     kDnsSmtp, [](Settings& s) { s.reply_timeout_ms = 30000; }, false, false, 1500},
    {"LineBreakInLocalPart", "alice\r\nRSET", "two-mx.test", Verdict::Unknown, vrComponentFailure, {}, {"line break"},
     {"not sending a command that holds CR, LF or NUL"}, {"C: RCPT"}, kDnsSmtp},
    {"LineBreakInHeloName", "alice", "two-mx.test", Verdict::Unknown, vrComponentFailure, {},
     {"line break"}, {}, {"C: EHLO"}, kDnsSmtp,
     [](Settings& s) { s.helo_name = "probe.test\r\nMAIL FROM:<evil@x>"; }},
};

class ProbeAgainstServers : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Net().empty()) << "the test servers are not running: run this through ctest, or start them with "
                                   "tests/servers/start.sh " PROBE_SERVERS_DIR;
  }
};

TEST_P(ProbeAgainstServers, GivesTheVerdictAUserWouldExpect) {
  const Row& row = GetParam();
  Settings settings = TestSettings();
  if (row.tweak) row.tweak(settings);
  const ProbeTarget target{row.local_part, Fill(row.domain), row.literal, row.utf8};
  CancelSignal cancel;
  CheckLog log;
  std::vector<CheckStatus> stages;
  const ProbeResult result = ProbeDeliverability(target, settings, steady_clock::now() + milliseconds(row.deadline_ms),
                                                 cancel, log, [&](CheckStatus s) { stages.push_back(s); });
  const std::string text = log.Text();
  SCOPED_TRACE("comment: " + result.comment + "\nlog:\n" + text);
  EXPECT_STREQ(VerdictWord(result.verdict), VerdictWord(row.verdict));
  EXPECT_EQ(result.reason, row.reason) << VerifyReasonName(result.reason);
  EXPECT_EQ(result.reply.code, row.decided.code);
  EXPECT_EQ(result.reply.enhanced, row.decided.enhanced);
  EXPECT_EQ(result.reply.host, Fill(row.decided.host));
  for (const char* words : row.comment_has) EXPECT_NE(result.comment.find(Fill(words)), std::string::npos) << words;
  for (const char* words : row.log_has) EXPECT_NE(text.find(Fill(words)), std::string::npos) << words;
  for (const char* words : row.log_lacks) EXPECT_EQ(text.find(Fill(words)), std::string::npos) << words;
  EXPECT_EQ(stages, row.stages);
  // Only an Invalid may say that something does not exist.
  if (row.verdict != Verdict::Invalid) {
    EXPECT_EQ(result.comment.find("does not exist"), std::string::npos);
  }
  // One sentence without its final period: the caller ends it. A server's
  // control characters in it are shown, not passed to a terminal.
  for (const char c : result.comment) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
  ASSERT_FALSE(result.comment.empty());
  EXPECT_NE(result.comment.back(), '.');
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeAgainstServers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ProbeCancel, EndsTheCheckAtOnceInEveryStage) {
  ASSERT_FALSE(Net().empty()) << "the test servers are not running";
  struct {
    const char* domain;
    const char* dns_server;  // a silent one keeps the check in DNS
  } cases[] = {
      {"two-mx.test", "@NET@.53.54:53"},
      {"stall.test", "@NET@.53.53:53"},
  };
  for (const auto& c : cases) {
    Settings settings = TestSettings();
    settings.dns_servers = Fill(c.dns_server);
    settings.dns_timeout_ms = 30000;
    settings.reply_timeout_ms = 30000;
    CancelSignal cancel;
    CheckLog log;
    std::thread firer([&cancel] {
      std::this_thread::sleep_for(milliseconds(300));
      cancel.Fire();
    });
    const ProbeResult result = ProbeDeliverability({"alice", c.domain, false, false}, settings,
                                                   steady_clock::now() + std::chrono::seconds(60), cancel, log,
                                                   [](CheckStatus) {});
    firer.join();
    EXPECT_EQ(result.verdict, Verdict::Unknown) << c.domain;
    EXPECT_EQ(result.comment, "the check was cancelled") << log.Text();
  }
}

ProbeResult Check(const char* local_part, const char* domain, const Settings& settings, CheckLog& log) {
  CancelSignal cancel;
  return ProbeDeliverability({local_part, domain, false, false}, settings, steady_clock::now() + std::chrono::seconds(10),
                             cancel, log, [](CheckStatus) {});
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The scripted peer counts how often it had to wait for the client: with
// PIPELINING, MAIL and both RCPTs go in one flight (EHLO, the flight, QUIT:
// 3); without it every command is a wait of its own (5).
TEST(ProbePipelining, TheServerWaitsThreeTimesInsteadOfFive) {
  ASSERT_FALSE(Net().empty()) << "the test servers are not running";
  struct {
    const char* domain;
    const char* address;
    int waits;
  } cases[] = {{"pipelining.test", "@NET@.25.28", 3}, {"sequential.test", "@NET@.25.29", 5}};
  for (const auto& c : cases) {
    const std::string file = std::string(PROBE_SERVERS_DIR) + "/waits-" + Fill(c.address);
    const auto lines = [&file] {
      std::ifstream in(file);
      std::vector<std::string> all;
      for (std::string line; std::getline(in, line);) all.push_back(line);
      return all;
    };
    const std::size_t before = lines().size();
    CheckLog log;
    const ProbeResult result = Check("alice", c.domain, TestSettings(), log);
    EXPECT_EQ(result.verdict, Verdict::Valid) << result.comment;
    // The peer writes its count when the session ends, just after our QUIT.
    std::vector<std::string> after;
    for (int i = 0; i < 200 && (after = lines()).size() == before; ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(after.size(), before + 1) << c.domain;
    EXPECT_EQ(after.back(), std::to_string(c.waits)) << c.domain << "\n" << log.Text();
  }
}

// Whatever a domain publishes, one check opens a handful of connections and
// asks a bounded number of DNS questions.
TEST(ProbeBounds, ConnectionsAndQuestionsPerCheck) {
  ASSERT_FALSE(Net().empty()) << "the test servers are not running";
  struct {
    const char* domain;
    std::size_t connections, questions;
  } cases[] = {
      {"many-a.test", 5, 3},   // 40 addresses: 5 tried
      {"wide-mx.test", 0, 16}, // 200 MX hosts that do not exist
      {"big-mx.test", 2, 16},  // 40 hosts on one address, then a working one
  };
  for (const auto& c : cases) {
    CheckLog log;
    Check("alice", c.domain, TestSettings(), log);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "s connecting to "), c.connections) << c.domain << "\n" << text;
    // What the domain made the check ask; the check of this host that
    // follows an unreachable domain asks about its own list of domains.
    const std::string asked_for_domain = text.substr(0, text.find("host check: "));
    EXPECT_LE(Count(asked_for_domain, "DNS ? "), c.questions) << c.domain << "\n" << text;
  }
}

// Running out of descriptors is the checker's own trouble: the comment
// says so and blames no DNS or mail server.
TEST(ProbeBounds, DescriptorExhaustionIsNotBlamedOnServers) {
  ASSERT_FALSE(Net().empty()) << "the test servers are not running";
  // No descriptor left: DNS cannot start. One left: DNS takes it (its UDP
  // socket stays open), and the connection to the mail host cannot.
  for (const std::size_t spare : {0, 1}) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    CheckLog log;
    CancelSignal cancel;
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    const int err = errno;
    for (std::size_t i = 0; i < spare && !held.empty(); ++i) {
      close(held.back());
      held.pop_back();
    }
    const ProbeResult result = ProbeDeliverability({"alice", "two-mx.test", false, false}, TestSettings(),
                                                   steady_clock::now() + std::chrono::seconds(5), cancel, log,
                                                   [](CheckStatus) {});
    for (const int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(err, EMFILE);
    EXPECT_EQ(result.verdict, Verdict::Unknown);
    EXPECT_NE(result.comment.find("no file descriptors left (EMFILE: raise ulimit -n)"), std::string::npos)
        << spare << ": " << result.comment << "\n" << log.Text();
    EXPECT_EQ(result.comment.find("DNS server"), std::string::npos) << result.comment;
    EXPECT_EQ(Count(log.Text(), "s connecting to "), spare) << log.Text();
  }
}

}  // namespace
}  // namespace verifier
