// What checks remember for one another, through the pipeline against the
// loopback DNS and mail servers, with a real SQLite store in a scratch
// folder: what a second check gives without asking, what it asks again, and
// that a store that cannot be used never fails a check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "component/check_pipeline.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

using testing_support::ServersNet;
using Clock = std::chrono::steady_clock;

struct Check {
  CheckOutcome outcome;
  std::string log;
  bool asked_a_server() const { return log.find("connecting to ") != std::string::npos; }
  bool has(const std::string& words) const { return log.find(words) != std::string::npos; }
};

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = ServersNet();
    ASSERT_FALSE(net_.empty()) << "the loopback servers are not running";
    settings_ = testing_support::LoopbackProbeSettings(net_);
    settings_.store.kind = Settings::StoreLocation::Kind::Sqlite;
    settings_.store.path = (dir_.path / "store.sqlite3").string();
  }

  Check Run(const std::string& address, const Settings& settings) {
    CancelSignal cancel;
    CheckLog log;
    Check check;
    check.outcome = RunCheck(address, settings, Clock::now() + std::chrono::milliseconds(settings.deadline_ms), cancel,
                             log, [](CheckStatus) {});
    check.log = log.Text();
    return check;
  }
  Check Run(const std::string& address) { return Run(address, settings_); }

  testing_support::TempDir dir_{"verify-memory"};
  std::string net_;
  Settings settings_;
};

// Two checks in a row: what the second gives, and whether it had to ask;
// on the SQLite file of one machine and on the Redis of a fleet.
class MemoryOn : public Memory, public ::testing::WithParamInterface<std::string> {};

TEST_P(MemoryOn, WhatASecondCheckGivesWithoutAsking) {
  const struct {
    const char* name;
    std::string first, second;
    std::function<void(Settings&)> tweak;  // applied to both checks
    VerifyReason reason;                    // of the second
    bool asks_again;
    std::vector<std::string> second_log_has, second_log_lacks;
  } rows[] = {
      {"AValidVerdictIsKept", "alice@two-mx.test", "alice@two-mx.test", nullptr, vrMailboxAccepted, false,
       {"store: Valid (MailboxAccepted), learnt "}, {}},
      {"AnInvalidVerdictIsKept", "zed@two-mx.test", "zed@two-mx.test", nullptr, vrMailboxUnknown, false,
       {"store: Invalid (MailboxUnknown), learnt "}, {}},
      {"NothingKeptWhenItsTimeIsZero", "alice@two-mx.test", "alice@two-mx.test",
       [](Settings& s) { s.remember_valid_s = 0; }, vrMailboxAccepted, true, {}, {"store: Valid"}},
      // Domain facts: the second mailbox at the domain needs no MX question
      // and no made-up mailbox.
      {"TheDomainsAnswersAreKept", "alice@two-mx.test", "bob@two-mx.test", nullptr, vrMailboxAccepted, true,
       {"DNS ? two-mx.test MX: from the store", "two-mx.test refuses made-up mailboxes"}, {"C: RCPT TO:<x"}},
      {"ACatchAllIsKept", "anyone@catchall.test", "someone@catchall.test", nullptr, vrCatchAll, true,
       {"catchall.test accepts any mailbox"}, {"C: RCPT TO:<x"}},
      // Greylisting: not an answer, but a time before which no server is asked.
      {"AGreylistingIsWaitedOut", "alice@greylist.test", "alice@greylist.test", nullptr, vrTemporaryRefusal, false,
       {"store: refused for now "}, {}},
      // A refused sender says nothing about the mailbox: the domain is not
      // asked again for a while, with that sender.
      {"ARefusedSenderIsNotAMailboxAnswer", "alice@two-mx.test", "bob@two-mx.test",
       [](Settings& s) { s.mail_from = "blocked@verifier.test"; }, vrSenderRefused, false,
       {"store: two-mx.test refused our sender <blocked@verifier.test>"}, {"store: Unknown"}},
      {"TheSenderThatWorkedIsKept", "alice@two-mx.test", "bob@two-mx.test",
       [](Settings& s) {
         s.mail_from = "blocked@verifier.test";
         s.mail_from_fallback = "probe@verifier.test";
       },
       vrMailboxAccepted, true, {"took our sender <probe@verifier.test>", "C: MAIL FROM:<probe@verifier.test>"},
       {"C: MAIL FROM:<blocked@verifier.test>"}},
  };
  int redis_db = 8;  // a fresh database per row: 8 to 15 are this suite's
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir dir("verify-memory-row");
    Settings settings = settings_;
    settings.store.path = (dir.path / "store.sqlite3").string();
    if (GetParam() == "Redis") {
      ASSERT_LE(redis_db, 15);
      settings.store.kind = Settings::StoreLocation::Kind::Redis;
      settings.store.host = testing_support::RedisHost(net_);
      settings.store.port = testing_support::kRedisPort;
      settings.store.db = redis_db++;
    }
    if (row.tweak) row.tweak(settings);
    const Check first = Run(row.first, settings);
    EXPECT_TRUE(first.asked_a_server()) << first.log;
    EXPECT_TRUE(first.has("store: " + GetParam() + " ")) << first.log;
    const Check second = Run(row.second, settings);
    EXPECT_STREQ(VerifyReasonName(second.outcome.reason), VerifyReasonName(row.reason)) << second.log;
    EXPECT_EQ(second.asked_a_server(), row.asks_again) << second.log;
    for (const auto& words : row.second_log_has) EXPECT_TRUE(second.has(words)) << words << "\n" << second.log;
    for (const auto& words : row.second_log_lacks) EXPECT_FALSE(second.has(words)) << words << "\n" << second.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, MemoryOn, ::testing::Values("SQLite", "Redis"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(Memory, AGreylistingLeavesTheTimeThatIsLeft) {
  const Check first = Run("alice@greylist.test");
  ASSERT_EQ(first.outcome.reason, vrTemporaryRefusal) << first.log;
  EXPECT_EQ(first.outcome.retry_after.count(), 300) << "the peer's reply names no time";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Check second = Run("alice@greylist.test");
  EXPECT_FALSE(second.asked_a_server());
  EXPECT_EQ(second.outcome.verdict, Verdict::Unknown);
  EXPECT_GT(second.outcome.retry_after.count(), 0);
  EXPECT_LT(second.outcome.retry_after.count(), 300) << "the time that is left, not the whole time again";
  EXPECT_EQ(second.outcome.reply.code, 451) << "the reply that deferred it";
}

// A check told to ask afresh (MaxAge 0) asks, and what it learns is kept.
TEST_F(Memory, MaxAgeZeroAsksAfresh) {
  ASSERT_TRUE(Run("alice@two-mx.test").asked_a_server());
  Settings fresh = settings_;
  fresh.max_age_s = 0;
  const Check again = Run("alice@two-mx.test", fresh);
  EXPECT_TRUE(again.asked_a_server()) << again.log;
  EXPECT_FALSE(again.has("from the store")) << again.log;
  Settings old_enough = settings_;
  old_enough.max_age_s = 3600;
  EXPECT_FALSE(Run("alice@two-mx.test", old_enough).asked_a_server());
}

// What is never kept: an answer of the moment.
TEST_F(Memory, ATimeoutIsNeverKept) {
  Settings quick = settings_;
  quick.deadline_ms = 1500;
  const Check first = Run("alice@stall.test", quick);
  ASSERT_EQ(first.outcome.reason, vrDeadlineReached) << first.log;
  const Check second = Run("alice@stall.test", quick);
  EXPECT_TRUE(second.asked_a_server()) << second.log;
}

// A store that cannot be used never fails a check, and says why once.
TEST_F(Memory, AnUnusableStoreNeverFailsACheck) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    std::string why;
  } rows[] = {
      {"NotADatabase", [](const std::string& path) { testing_support::WriteFile(path, std::string(4096, 'x')); },
       "not a database"},
      {"WritableByOthers",
       [](const std::string& path) {
         testing_support::WriteFile(path, "");
         chmod(path.c_str(), 0666);
       },
       "writable by"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir dir("verify-memory-spoilt");
    Settings settings = settings_;
    settings.store.path = (dir.path / "store.sqlite3").string();
    row.spoil(settings.store.path);
    const Check check = Run("alice@two-mx.test", settings);
    EXPECT_EQ(check.outcome.verdict, Verdict::Valid) << check.log;
    EXPECT_TRUE(check.has(row.why)) << check.log;
    std::size_t mentions = 0;
    for (std::size_t at = 0; (at = check.log.find("store: ", at)) != std::string::npos; ++at) ++mentions;
    EXPECT_EQ(mentions, 1u) << "said once\n" << check.log;
  }
}

// Session slots: with one session at a time towards a server, a check that
// finds it taken waits, and ends saying so when its deadline comes first.
TEST_F(Memory, ASecondCheckWaitsForASlotWithinItsDeadline) {
  Settings one = settings_;
  one.sessions_per_host = 1;
  one.deadline_ms = 4000;
  Check holder;
  std::thread first([&] { holder = Run("alice@stall.test", one); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Settings short_deadline = one;
  short_deadline.deadline_ms = 1500;
  const Check waiter = Run("bob@stall.test", short_deadline);
  first.join();
  EXPECT_TRUE(holder.asked_a_server()) << holder.log;
  EXPECT_STREQ(VerifyReasonName(waiter.outcome.reason), "LimitedHere") << waiter.log;
  EXPECT_FALSE(waiter.asked_a_server()) << waiter.log;
  EXPECT_TRUE(waiter.has("waiting for a session slot")) << waiter.log;
  EXPECT_NE(waiter.outcome.comment.find("1 session with " + net_ + ".25.13 was running (at most 1 at once)"), std::string::npos)
      << waiter.outcome.comment;
  // The slot was given back: a third check gets it at once.
  const Check after = Run("carol@stall.test", short_deadline);
  EXPECT_TRUE(after.asked_a_server()) << after.log;
}

}  // namespace
}  // namespace verifier
