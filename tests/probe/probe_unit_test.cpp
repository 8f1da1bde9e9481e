// The probe's parts that need no server: how it reads and classifies SMTP
// replies, and what it refuses to send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/smtp_connection.h"
#include "component/probe/smtp_reply.h"
#include "component/settings.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

// A connected pair: the probe's end and the fake server's end.
class ProbeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    server_ = fds[1];
    conn_ = std::make_unique<SmtpConnection>(std::make_unique<SocketTransport>(os::UniqueSocket(fds[0]), cancel_), log_);
  }
  void TearDown() override {
    conn_.reset();
    if (server_ >= 0) close(server_);
  }
  void ServerSends(const std::string& bytes) {
    ASSERT_EQ(send(server_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  IoResult Read(SmtpReply& reply, int ms = 2000) {
    return conn_->ReadReply(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), reply);
  }

  CancelSignal cancel_;
  CheckLog log_;
  std::unique_ptr<SmtpConnection> conn_;
  int server_ = -1;
};

const struct {
  SmtpStep step;
  const char* name;
} kSteps[] = {{SmtpStep::Greeting, "greeting"}, {SmtpStep::Hello, "EHLO/HELO"}, {SmtpStep::StartTls, "STARTTLS"},
              {SmtpStep::Mail, "MAIL"},         {SmtpStep::Rcpt, "RCPT"},       {SmtpStep::Reset, "RSET"}};

// The reply table as a reader wants it: one line a rule, in the order they
// are tried.
std::string Describe(std::size_t i, const ReplyRule& rule) {
  std::string steps;
  for (const auto& s : kSteps)
    if (rule.steps & static_cast<unsigned>(s.step)) steps += (steps.empty() ? "" : ",") + std::string(s.name);
  const std::string code = rule.code == 0 ? "any" : rule.code < 10 ? std::to_string(rule.code) + "xx" : std::to_string(rule.code);
  const std::string enhanced = !rule.enhanced ? "any" : *rule.enhanced ? rule.enhanced : "none";
  return std::to_string(i) + " | " + steps + " | " + code + " | " + enhanced + " | " +
         (rule.words ? rule.words : "any text") + " | " + VerdictWord(rule.verdict) + " | " +
         VerifyReasonName(rule.reason) + " | " + rule.says + " | " +
         ExampleReply(rule.example).Text();
}

// Every rule's own example, read as a server would send it, lands on that
// rule: the table can be trusted to mean what each row says. It prints the
// table (probe_unit_test --gtest_filter=ProbeReplyRules.*OwnRule).
TEST(ProbeReplyRules, EveryExampleLandsOnItsOwnRule) {
  const ReplyRuleTable rules = ReplyRules();
  std::cout << "# | steps | code | enhanced code | words | verdict at RCPT | reason | the comment says | example\n";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ReplyRule& rule = rules[i];
    std::cout << Describe(i, rule) << "\n";
    const SmtpReply reply = ExampleReply(rule.example);
    ASSERT_NE(reply.code, 0) << rule.example;
    for (const auto& [step, name] : kSteps) {
      if (!(rule.steps & static_cast<unsigned>(step))) continue;
      const ReplyRule& got = ClassifyReply(step, reply);
      EXPECT_EQ(&got, &rule) << "rule " << i << " (" << rule.example << ") at " << name
                             << " was taken by the rule of \"" << got.example << "\"";
      break;  // the first step it names; a later step may have a rule of its own before it
    }
    // A verdict about the mailbox needs a permanent answer about it.
    if (rule.verdict == Verdict::Invalid) {
      EXPECT_EQ(reply.code / 100, 5) << rule.example;
      EXPECT_EQ(rule.concerns, ReplyConcerns::Mailbox) << rule.example;
    }
    EXPECT_EQ(rule.says[std::strlen(rule.says) - 1] == '.', false) << rule.says;
    // A reply that can end an attempt or the check says why to a program.
    const bool goes_on = rule.meaning == ReplyMeaning::Accepted || rule.meaning == ReplyMeaning::NotImplemented ||
                         rule.steps == static_cast<unsigned>(SmtpStep::Reset);
    if (!goes_on || (rule.steps & static_cast<unsigned>(SmtpStep::Rcpt))) {
      EXPECT_NE(rule.reason, vrNone) << "rule " << i << " (" << rule.example << ") gives no reason";
    }
  }
}

// The replies users met, read off the wire: what each one means for the
// mailbox asked about at RCPT.
TEST_F(ProbeWire, ReadsRcptRepliesByCodeThenText) {
  struct {
    const char* wire;
    int code;
    const char* enhanced;
    ReplyMeaning meaning;
    Verdict verdict;
    VerifyReason reason;  // what a program is told
  } cases[] = {
      {"250 2.1.5 Ok\r\n", 250, "2.1.5", ReplyMeaning::Accepted, Verdict::Valid, vrMailboxAccepted},
      {"251 User not local; will forward\r\n", 251, "", ReplyMeaning::Accepted, Verdict::Valid, vrMailboxAccepted},
      {"550 5.1.1 <zed@two-mx.test>: User unknown\r\n", 550, "5.1.1", ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
      {"550-5.1.1 The email account that you tried to reach does not exist. Please try\r\n"
       "550-5.1.1 double-checking the recipient's email address for typos or\r\n"
       "550 5.1.1 unnecessary spaces.\r\n",
       550, "5.1.1", ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
      {"554 5.1.1 <zed@example.com>: Recipient address rejected: User unknown\r\n", 554, "5.1.1",
       ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
      {"553 5.1.3 Bad recipient address syntax\r\n", 553, "5.1.3", ReplyMeaning::BadAddress, Verdict::Invalid, vrAddressRefused},
      {"550 5.2.1 The email account that you tried to reach is disabled\r\n", 550, "5.2.1",
       ReplyMeaning::MailboxDisabled, Verdict::Invalid, vrMailboxDisabled},
      {"550 sorry, no mailbox here by that name. (#5.1.1)\r\n", 550, "5.1.1", ReplyMeaning::NoSuchMailbox,
       Verdict::Invalid, vrMailboxUnknown},
      // Refusals of our sender, given at RCPT: never Invalid.
      {"550-Verification failed for <probe@verifier.test>\r\n550-Unrouteable address\r\n550 Sender verify failed\r\n",
       550, "", ReplyMeaning::SenderRefused, Verdict::Unknown, vrSenderRefused},
      {"550 5.1.8 <>: Sender address rejected: Domain not found\r\n", 550, "5.1.8", ReplyMeaning::SenderRefused,
       Verdict::Unknown, vrSenderRefused},
      {"553 5.1.7 <probe@verifier.test>: Sender address rejected: not logged in\r\n", 553, "5.1.7",
       ReplyMeaning::SenderRefused, Verdict::Unknown, vrSenderRefused},
      {"550 5.1.1 <probe@verifier.test>: Sender address rejected: User unknown in virtual mailbox table\r\n", 550,
       "5.1.1", ReplyMeaning::SenderRefused, Verdict::Unknown, vrSenderRefused},
      // No enhanced code: the text decides.
      {"550 Unrouteable address\r\n", 550, "", ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
      {"550 5.0.0 <bob@example.org>... User unknown\r\n", 550, "5.0.0", ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
      {"550 Requested action not taken: mailbox unavailable\r\n", 550, "", ReplyMeaning::Unclear, Verdict::Unknown, vrUnclearRefusal},
      {"550 Message rejected: sender blocked, unknown user reputation\r\n", 550, "", ReplyMeaning::Policy,
       Verdict::Unknown, vrPolicyRefusal},
      // A policy code wins over any text.
      {"550 5.7.1 <x@y>: Recipient address rejected: User unknown\r\n", 550, "5.7.1", ReplyMeaning::Policy,
       Verdict::Unknown, vrPolicyRefusal},
      {"550 5.7.1 Only one recipient is allowed for messages with a null reverse-path\r\n", 550, "5.7.1",
       ReplyMeaning::Policy, Verdict::Unknown, vrPolicyRefusal},
      {"552 5.2.2 <full@two-mx.test>: mailbox full\r\n", 552, "5.2.2", ReplyMeaning::MailboxFull, Verdict::Risky, vrMailboxFull},
      {"452 4.2.2 The email account that you tried to reach is over quota\r\n", 452, "4.2.2",
       ReplyMeaning::MailboxFull, Verdict::Risky, vrMailboxFull},
      {"552 5.5.3 Too many recipients\r\n", 552, "5.5.3", ReplyMeaning::Temporary, Verdict::Unknown, vrTemporaryRefusal},
      {"450 4.2.0 Mailbox busy\r\n", 450, "4.2.0", ReplyMeaning::Temporary, Verdict::Unknown, vrTemporaryRefusal},
      {"421 4.7.0 mx.example.com Service not available, closing transmission channel\r\n", 421, "4.7.0",
       ReplyMeaning::Closing, Verdict::Unknown, vrTemporaryRefusal},
      {"530 5.7.0 Must issue a STARTTLS command first\r\n", 530, "5.7.0", ReplyMeaning::NeedsTls, Verdict::Unknown, vrTlsUnavailable},
      // Only a refusal asks for TLS; a yes that mentions it stays a yes.
      {"250 2.1.5 Ok (use STARTTLS next time)\r\n", 250, "2.1.5", ReplyMeaning::Accepted, Verdict::Valid, vrMailboxAccepted},
      // An enhanced code whose class contradicts the reply code is ignored.
      {"550 2.1.1 odd\r\n", 550, "", ReplyMeaning::Unclear, Verdict::Unknown, vrUnclearRefusal},
      {"550\r\n", 550, "", ReplyMeaning::Unclear, Verdict::Unknown, vrUnclearRefusal},
      // Greylisting, with and without a time to wait.
      {"451 4.7.1 <alice@example.org>: Recipient address rejected: Greylisted, see "
       "http://postgrey.example.org/help/example.org.html\r\n",
       451, "4.7.1", ReplyMeaning::Temporary, Verdict::Unknown, vrTemporaryRefusal},
      {"451-4.7.1 Greylisting in action, please come back in 00:05:00\r\n451 4.7.1 see the help page\r\n", 451,
       "4.7.1", ReplyMeaning::Temporary, Verdict::Unknown, vrTemporaryRefusal},
      // Bare LF line ends are taken too.
      {"550 5.1.1 User unknown\n", 550, "5.1.1", ReplyMeaning::NoSuchMailbox, Verdict::Invalid, vrMailboxUnknown},
  };
  for (const auto& c : cases) {
    ServerSends(c.wire);
    SmtpReply reply;
    const IoResult r = Read(reply);
    ASSERT_TRUE(r.ok()) << c.wire << ": " << r.detail;
    EXPECT_EQ(reply.code, c.code) << c.wire;
    EXPECT_EQ(reply.enhanced, c.enhanced) << c.wire;
    const ReplyRule& rule = ClassifyReply(SmtpStep::Rcpt, reply);
    EXPECT_EQ(rule.meaning, c.meaning) << c.wire;
    EXPECT_STREQ(VerdictWord(rule.verdict), VerdictWord(c.verdict)) << c.wire;
    EXPECT_STREQ(VerifyReasonName(rule.reason), VerifyReasonName(c.reason)) << c.wire;
  }
}

// The time a temporary refusal asks for, as servers word it; nothing where
// the text names no time to wait, or one no greylisting would ask for.
TEST(ProbeReplyRules, ReadsTheTimeATemporaryRefusalAsksFor) {
  const struct {
    const char* text;
    long seconds;  // 0: no hint
  } cases[] = {
      {"451 4.7.1 <a@example.org>: Recipient address rejected: Greylisted, please try again in 120 seconds", 120},
      {"451 4.7.1 Greylisting in action, please come back in 00:05:00", 300},
      {"450 4.2.0 Greylisted for 5 minutes (1)", 300},
      {"421 4.7.0 Too many connections, try again in 1 hour", 3600},
      {"451 4.7.1 Please Retry After 30s", 30},
      {"451 4.7.1 deferred, wait 10:30", 630},
      {"451 4.7.1 Greylisted, see http://postgrey.example.org/help/example.org.html", 0},
      {"451 4.3.0 Temporary local problem - please try later", 0},
      {"451 4.3.0 queue 12345 seconds behind", 0},  // a number, but no word that makes it a wait
      {"451 4.7.1 try again in 0 seconds", 0},
      {"451 4.7.1 try again in 2 days", 0},
      {"451 4.7.1 try again in 999999 seconds", 0},  // past a day
      {"451 4.7.1 try again in 5.7 minutes", 0},
  };
  for (const auto& c : cases) {
    const std::optional<std::chrono::seconds> hint = RetryHint(c.text);
    EXPECT_EQ(hint ? hint->count() : 0, c.seconds) << c.text;
  }
}

// At MAIL every refusal is about our sender, whatever its code says.
TEST(ProbeReplyRules, MailRefusalsAreAboutTheSender) {
  for (const char* wire : {"550 5.1.1 <probe@verifier.test>: Sender address rejected: User unknown",
                           "553 5.1.8 <probe@nosuch.test>: Sender address rejected: Domain not found",
                           "550 No such user here"}) {
    const ReplyRule& rule = ClassifyReply(SmtpStep::Mail, ExampleReply(wire));
    EXPECT_EQ(rule.meaning, ReplyMeaning::SenderRefused) << wire;
    EXPECT_EQ(rule.concerns, ReplyConcerns::Sender) << wire;
  }
}

TEST_F(ProbeWire, KeepsBytesAfterAReplyForTheNext) {
  ServerSends("220-first\r\n220 second\r\n250 next\r\n");
  SmtpReply reply;
  ASSERT_TRUE(Read(reply).ok());
  EXPECT_EQ(reply.Text(), "220-first / 220 second");
  ASSERT_TRUE(Read(reply).ok());
  EXPECT_EQ(reply.Text(), "250 next");
  EXPECT_NE(log_.Text().find("S: 220-first\n"), std::string::npos) << log_.Text();

  ServerSends("550 5.1.1 no\x1b[2J\rbody\r\n");
  ASSERT_TRUE(Read(reply).ok());
  EXPECT_EQ(reply.Text(), "550 5.1.1 no\\x1b[2J\\x0dbody");
}

TEST_F(ProbeWire, StopsAtHostileOrBrokenReplies) {
  struct {
    std::string wire;
    bool close_after;
    IoStatus status;
    const char* detail;
    std::size_t partial = 0;  // bytes of the unfinished reply
  } cases[] = {
      {"220 " + std::string(3000, 'x'), false, IoStatus::TooLong, "a reply line longer than 2048 bytes"},
      {"220 " + std::string(2100, 'x') + "\r\n", false, IoStatus::TooLong, "a reply line longer than 2048 bytes"},
      {"220 " + std::string(2044, 'x') + "\r\n", false, IoStatus::Ok, ""},
      {"HTTP/1.1 400 Bad Request\r\n", false, IoStatus::Malformed, "something that is not an SMTP reply: HTTP/1.1"},
      // Noise is refused at its first bytes, not after a timeout, and a
      // terminal never sees its control characters.
      {std::string("\x16\x03\x01\x02\x00", 5), false, IoStatus::Malformed,
       "something that is not an SMTP reply: \\x16\\x03\\x01\\x02\\x00"},
      {"22\x1b[2J", false, IoStatus::Malformed, "something that is not an SMTP reply: 22\\x1b[2J"},
      {"250\rX\r\n", false, IoStatus::Malformed, "something that is not an SMTP reply: 250\\x0dX"},
      // A reply that changes its code on the way says nothing usable.
      {"550-no such user\r\n250 ok\r\n", false, IoStatus::Malformed,
       "a reply whose lines carry different codes (550, then 250)"},
      {"220-half a reply\r\n", true, IoStatus::Closed, "closed", 18},
      {"", false, IoStatus::TimedOut, "timed out"},
      // Part of a reply, then nothing: a trickle counts as silence.
      {"220-first\n220 sec", false, IoStatus::TimedOut, "timed out", 17},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    if (!c.wire.empty()) ServerSends(c.wire);
    if (c.close_after) {
      close(server_);
      server_ = -1;
    }
    SmtpReply reply;
    const IoResult r = Read(reply, 100);
    EXPECT_EQ(r.status, c.status) << c.wire.substr(0, 40);
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    EXPECT_EQ(r.partial, c.partial) << c.wire.substr(0, 40);
  }
}

TEST_F(ProbeWire, BoundsTheWholeReply) {
  // An endless multi-line reply from a writer thread: reading must stop at
  // the bound instead of collecting it all.
  std::thread writer([fd = server_] {
    const std::string line = "220-" + std::string(996, 'y') + "\r\n";
    for (int i = 0; i < 200; ++i) {
      std::size_t sent = 0;
      while (sent < line.size()) {
        const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += n;
        else if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else return;
      }
    }
  });
  SmtpReply reply;
  const IoResult r = Read(reply);
  EXPECT_EQ(r.status, IoStatus::TooLong);
  EXPECT_EQ(r.detail, "a reply longer than 65536 bytes");
  conn_.reset();  // the writer sees the close and stops
  writer.join();
}

TEST_F(ProbeWire, CancelEndsAWaitAtOnce) {
  std::thread firer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel_.Fire();
  });
  SmtpReply reply;
  const IoResult r = Read(reply, 60000);
  firer.join();
  EXPECT_EQ(r.status, IoStatus::Cancelled);
}

// Bytes that came with the 220 to STARTTLS were sent in plain text and
// could be forged replies (RFC 3207 section 4.2): they are dropped, and the
// client's hello goes out.
TEST_F(ProbeWire, DropsWhatCameBeforeTls) {
  ServerSends("220 2.0.0 Ready to start TLS\r\n250 2.1.5 injected\r\n");
  SmtpReply reply;
  ASSERT_TRUE(Read(reply).ok());
  EXPECT_EQ(reply.code, 220);
  const IoResult r = conn_->StartTls("mx.example.test", std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  EXPECT_EQ(r.status, IoStatus::TimedOut);  // this peer never answers the hello
  EXPECT_EQ(r.detail, "timed out in the TLS handshake");
  EXPECT_FALSE(conn_->tls());
  EXPECT_NE(log_.Text().find("dropping 20 byte(s) the server sent before TLS began"), std::string::npos)
      << log_.Text();
  EXPECT_EQ(log_.Text().find("injected"), std::string::npos) << log_.Text();
  unsigned char hello[5];
  ASSERT_EQ(recv(server_, hello, sizeof hello, MSG_DONTWAIT), 5);
  EXPECT_EQ(hello[0], 0x16) << "a TLS handshake record";
}

TEST_F(ProbeWire, NeverWritesALineBreakOrNul) {
  const std::string commands[] = {
      "RCPT TO:<alice@two-mx.test>\r\nRSET",
      "RCPT TO:<alice\n@two-mx.test>",
      std::string("EHLO probe\0.test", 16),
      "MAIL FROM:<>\r",
  };
  for (const auto& command : commands) {
    const IoResult r = conn_->Send(command, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(r.status, IoStatus::Unsafe);
  }
  char byte;
  EXPECT_EQ(recv(server_, &byte, 1, MSG_DONTWAIT), -1) << "bytes reached the server";
  EXPECT_EQ(log_.Text().find("C: "), std::string::npos) << log_.Text();

  ASSERT_TRUE(conn_->Send("NOOP", std::chrono::steady_clock::now() + std::chrono::seconds(1)).ok());
  char buf[16];
  EXPECT_EQ(recv(server_, buf, sizeof buf, MSG_DONTWAIT), 6);
  EXPECT_EQ(std::string(buf, 6), "NOOP\r\n");
}

// The tls setting as a settings file gives it.
TEST(ProbeSettings, ReadsTheTlsKey) {
  struct {
    const char* line;
    TlsMode mode;
    const char* error;  // "" when the file is good
  } cases[] = {
      {"", TlsMode::Opportunistic, ""},
      {"tls = opportunistic", TlsMode::Opportunistic, ""},
      {"tls = required", TlsMode::Required, ""},
      {"tls=off", TlsMode::Off, ""},
      {"tls = yes", TlsMode::Opportunistic, "\"tls\" needs opportunistic, required or off"},
  };
  for (const auto& c : cases) {
    const testing_support::SettingsFile file(std::string(c.line) + "\n");
    Settings settings;
    const std::string error = LoadSettings(file.path(), true, settings);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    EXPECT_EQ(error.empty(), *c.error == '\0') << c.line << ": " << error;
    if (error.empty()) {
      EXPECT_EQ(settings.tls, c.mode) << c.line;
    }
  }
}

}  // namespace
}  // namespace verifier
