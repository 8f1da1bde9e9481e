// Many mailboxes of one domain probed in shared SMTP sessions
// (ProbeMailboxes), against the loopback Knot and Exim: each mailbox gets
// what a check of its own gets, while Exim's log (its "probe-count" lines,
// per EHLO name) shows the sessions and made-up mailboxes it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/probe/mailbox_batch.h"
#include "component/store/store.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

using testing_support::ReadEximCounts;
using testing_support::ServersNet;
using Clock = std::chrono::steady_clock;

struct Answer {
  bool given = false;
  int times = 0;
  ProbeResult result;
};

class MailboxGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = ServersNet();
    ASSERT_FALSE(net_.empty()) << "the loopback servers are not running";
    settings_ = testing_support::LoopbackProbeSettings(net_);
    // Each test its own EHLO name, so Exim's counts are its own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    settings_.helo_name = std::string("group-") + info->name() + "-" + std::to_string(::getpid());
    for (char& ch : settings_.helo_name)
      if (ch == '/' || ch == '_') ch = '-';
  }

  // Probes the local parts at domain as one group; memories[i], when given,
  // is mailbox i's memory. on_answer runs as each answer comes.
  std::vector<Answer> Group(const std::vector<std::string>& locals, const std::string& domain,
                            const std::vector<CheckMemory*>& memories = {},
                            const std::function<void(std::size_t)>& on_answer = nullptr) {
    logs_.clear();
    std::vector<MailboxQuery> queries;
    for (std::size_t i = 0; i < locals.size(); ++i) {
      logs_.push_back(std::make_unique<CheckLog>());
      MailboxQuery q;
      q.target.local_part = locals[i];
      q.target.ascii_domain = domain;
      q.deadline = Clock::now() + std::chrono::milliseconds(settings_.deadline_ms);
      q.log = logs_.back().get();
      q.memory = i < memories.size() ? memories[i] : nullptr;
      queries.push_back(q);
    }
    std::vector<Answer> answers(locals.size());
    ProbeMailboxes(queries, settings_, cancel_, [&](std::size_t i, ProbeResult result) {
      answers.at(i).given = true;
      ++answers[i].times;
      answers[i].result = std::move(result);
      if (on_answer) on_answer(i);
    });
    return answers;
  }

  // The same mailbox checked on its own.
  ProbeResult Alone(const std::string& local, const std::string& domain, CheckMemory* memory = nullptr) {
    CancelSignal cancel;
    CheckLog log;
    ProbeTarget target;
    target.local_part = local;
    target.ascii_domain = domain;
    Settings settings = settings_;
    settings.helo_name += "-alone";
    return ProbeDeliverability(target, settings, Clock::now() + std::chrono::milliseconds(settings_.deadline_ms),
                               cancel, log, [](CheckStatus) {}, memory);
  }

  // Checks that every mailbox got one answer, and the ones named got what
  // a check of their own gets.
  void ExpectAsAlone(const std::vector<std::string>& locals, const std::string& domain,
                     const std::vector<Answer>& answers, const std::vector<std::string>& skip = {}) {
    ASSERT_EQ(answers.size(), locals.size());
    for (std::size_t i = 0; i < locals.size(); ++i) {
      SCOPED_TRACE(locals[i] + "@" + domain + "\n" + logs_[i]->Text());
      ASSERT_EQ(answers[i].times, 1);
      if (std::find(skip.begin(), skip.end(), locals[i]) != skip.end()) continue;
      const ProbeResult alone = Alone(locals[i], domain);
      const ProbeResult& got = answers[i].result;
      EXPECT_EQ(VerdictWord(got.verdict), std::string(VerdictWord(alone.verdict)));
      EXPECT_EQ(VerifyReasonName(got.reason), std::string(VerifyReasonName(alone.reason)));
      EXPECT_EQ(got.comment, alone.comment);
      EXPECT_EQ(got.reply.code, alone.reply.code);
      EXPECT_EQ(got.reply.enhanced, alone.reply.enhanced);
      EXPECT_EQ(got.reply.text, alone.reply.text);
      EXPECT_FALSE(got.from_store);
    }
  }

  testing_support::EximCounts Counts() const { return ReadEximCounts(PROBE_SERVERS_DIR, settings_.helo_name); }

  std::string net_;
  Settings settings_;
  CancelSignal cancel_;
  std::vector<std::unique_ptr<CheckLog>> logs_;
};

// Accepted, unknown, full, disabled and greylisted mailboxes side by side:
// one session, one made-up mailbox, and each verdict its own; over
// STARTTLS too, and where Exim refuses our sender at RCPT (every mailbox
// gets that) until the fallback sender is tried.
TEST_F(MailboxGroup, EachMailboxGetsWhatItsOwnCheckGets) {
  const std::vector<std::string> locals = {"alice", "zed", "full", "disabled", "bob", "greylisted", "carol"};
  const struct {
    const char* name;
    const char* domain;
    std::function<void(Settings&)> tweak;
    int ehlos;    // Exim logs each EHLO: STARTTLS brings a second
    int made_up;  // the refused sender's flight carried one too, as a check's own does
  } rows[] = {
      {"plain", "group.test", nullptr, 1, 1},
      {"tls", "tls.test", nullptr, 2, 1},
      {"sender-refused", "strict.test", [](Settings& s) { s.mail_from = "probe@verifier.test"; }, 1, 1},
      {"fallback", "strict.test",
       [](Settings& s) {
         s.mail_from = "probe@verifier.test";
         s.mail_from_fallback = "alice@two-mx.test";
       },
       1, 2},
  };
  const Settings plain = settings_;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings_ = plain;
    settings_.helo_name += std::string("-") + row.name;
    if (row.tweak) row.tweak(settings_);
    const std::vector<Answer> answers = Group(locals, row.domain);
    const testing_support::EximCounts counts = Counts();
    EXPECT_EQ(counts.sessions, row.ehlos);
    EXPECT_EQ(counts.made_up, row.made_up);
    if (std::string(row.name) == "sender-refused") {
      for (const Answer& a : answers) EXPECT_EQ(a.result.reason, vrSenderRefused);
    } else {
      EXPECT_EQ(answers[0].result.reason, vrMailboxAccepted);
      EXPECT_EQ(answers[1].result.reason, vrMailboxUnknown);
      EXPECT_EQ(answers[2].result.reason, vrMailboxFull);
      EXPECT_EQ(answers[3].result.reason, vrMailboxDisabled);
      EXPECT_EQ(answers[5].result.reason, vrTemporaryRefusal);
      EXPECT_EQ(answers[5].result.retry_after, std::chrono::seconds(120));
    }
    if (std::string(row.name) == "plain") {
      EXPECT_EQ(counts.rcpts, static_cast<int>(locals.size()) + 1);
    }
    ExpectAsAlone(locals, row.domain, answers);
  }
}

// More mailboxes than a flight and a transaction hold: still one session
// and one made-up mailbox; RSET between the transactions; each mailbox's
// log without the other mailboxes' RCPTs.
TEST_F(MailboxGroup, ManyMailboxesTakeOneSession) {
  std::vector<std::string> locals;
  for (int i = 0; i < 130; ++i) locals.push_back(i % 3 == 0 ? "bob" : "nobody" + std::to_string(i));
  const std::vector<Answer> answers = Group(locals, "group.test");
  const testing_support::EximCounts counts = Counts();
  EXPECT_EQ(counts.sessions, 1);
  EXPECT_EQ(counts.made_up, 1);
  EXPECT_EQ(counts.rcpts, 131);
  for (std::size_t i = 0; i < locals.size(); ++i) {
    ASSERT_EQ(answers[i].times, 1) << locals[i];
    EXPECT_EQ(answers[i].result.reason, i % 3 == 0 ? vrMailboxAccepted : vrMailboxUnknown) << locals[i];
  }
  // Each log holds the shared steps and its own RCPT, not the others'.
  const std::string log = logs_[128]->Text();
  EXPECT_NE(log.find("C: RSET"), std::string::npos) << log;
  EXPECT_NE(log.find("C: RCPT TO:<nobody128@group.test>"), std::string::npos) << log;
  EXPECT_EQ(log.find("nobody127@"), std::string::npos) << log;
}

// Exim with recipients_max = 3 answers "452 too many recipients": the rest
// go in later transactions of the same session, and no 452 is anyone's answer.
TEST_F(MailboxGroup, TooManyRecipientsMovesTheRestToTheNextTransaction) {
  const std::vector<std::string> locals = {"alice", "zed", "bob", "full", "carol", "disabled", "dave",
                                           "nobody", "erin", "nobody2"};
  const std::vector<Answer> answers = Group(locals, "few.test");
  const testing_support::EximCounts counts = Counts();
  EXPECT_EQ(counts.sessions, 1);
  EXPECT_EQ(counts.made_up, 1);
  for (const Answer& a : answers) EXPECT_NE(a.result.reply.code, 452) << a.result.comment;
  EXPECT_NE(logs_[9]->Text().find("the server takes 3 recipient(s) per transaction"), std::string::npos)
      << logs_[9]->Text();
  ExpectAsAlone(locals, "few.test", answers);
}

// Exim closes the connection at a transaction's fifth RCPT (after its
// 550): the answers before it stand, the mailbox it refused keeps that
// refusal as its own (never Invalid), and the rest are asked in a second
// session, which needs no made-up mailbox.
TEST_F(MailboxGroup, ADroppedSessionLeavesEarlierAnswersAndAsksTheRestAgain) {
  // RCPTs of the first session: alice, the made-up one, zed, bob, then carol is refused and the connection closed.
  const std::vector<std::string> locals = {"alice", "zed", "bob", "carol", "dave", "full", "nobody"};
  std::vector<std::size_t> order;
  const std::vector<Answer> answers = Group(locals, "drops.test", {}, [&](std::size_t i) { order.push_back(i); });
  const testing_support::EximCounts counts = Counts();
  EXPECT_EQ(counts.sessions, 2);
  EXPECT_EQ(counts.made_up, 1);
  EXPECT_EQ(counts.rcpts, 8);
  const ProbeResult& carol = answers[3].result;
  EXPECT_EQ(carol.verdict, Verdict::Unknown);
  EXPECT_EQ(carol.reply.enhanced, "5.7.0");
  EXPECT_EQ(order.at(0), 0u);  // as they came: alice first
  ExpectAsAlone(locals, "drops.test", answers, {"carol"});
}

// A cancel while the server holds a RCPT: the mailboxes answered before
// it keep their answers, every other one is cancelled.
TEST_F(MailboxGroup, CancelAnswersEveryOpenMailboxCancelled) {
  // The counting peer answers one command at a time and holds "stall".
  const std::vector<std::string> locals = {"user1", "user2", "stall", "user3", "nobody"};
  const std::vector<Answer> answers = Group(locals, "crowd.test", {}, [&](std::size_t i) {
    if (i == 1) cancel_.Fire();
  });
  for (const Answer& a : answers) ASSERT_EQ(a.times, 1);
  EXPECT_EQ(answers[0].result.reason, vrMailboxAccepted);
  EXPECT_EQ(answers[1].result.reason, vrMailboxAccepted);
  for (std::size_t i = 2; i < locals.size(); ++i) {
    EXPECT_EQ(answers[i].result.reason, vrCancelled) << locals[i];
    EXPECT_EQ(answers[i].result.comment, "the check was cancelled");
  }
}

// A mailbox whose verdict is remembered is answered from the store; a
// group of only such mailboxes opens no session at all.
TEST_F(MailboxGroup, ARememberedVerdictNeedsNoSession) {
  testing_support::TempDir dir("verify-group");
  settings_.store.kind = Settings::StoreLocation::Kind::Sqlite;
  settings_.store.path = (dir.path / "store.sqlite3").string();
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(settings_, error);
  ASSERT_TRUE(store) << error;
  CheckLog first_log;
  CheckMemory first(store.get(), "", settings_, first_log);
  ASSERT_EQ(Alone("alice", "group.test", &first).reason, vrMailboxAccepted);

  std::vector<std::unique_ptr<CheckLog>> memory_logs;
  std::vector<std::unique_ptr<CheckMemory>> memories;
  std::vector<CheckMemory*> given;
  for (int i = 0; i < 2; ++i) {
    memory_logs.push_back(std::make_unique<CheckLog>());
    memories.push_back(std::make_unique<CheckMemory>(store.get(), "", settings_, *memory_logs.back()));
    given.push_back(memories.back().get());
  }
  std::vector<Answer> answers = Group({"alice"}, "group.test", given);
  EXPECT_TRUE(answers[0].result.from_store);
  EXPECT_EQ(answers[0].result.reason, vrMailboxAccepted);
  EXPECT_NE(answers[0].result.comment.find("(remembered: "), std::string::npos);
  EXPECT_EQ(Counts().sessions, 0);

  answers = Group({"alice", "zed"}, "group.test", given);
  EXPECT_TRUE(answers[0].result.from_store);
  EXPECT_FALSE(answers[1].result.from_store);
  EXPECT_EQ(answers[1].result.reason, vrMailboxUnknown);
  const testing_support::EximCounts counts = Counts();
  EXPECT_EQ(counts.sessions, 1);
  EXPECT_EQ(counts.rcpts, 1);  // zed alone: the catch-all answer was learnt with alice
}

}  // namespace
}  // namespace verifier
