// The list object: in process with stand-in probers (how addresses are
// grouped and handed over, Next's waits, the cursor, Cancel, deadlines, the
// host check, letting go while checks run), and through the real server
// against the loopback DNS and mail servers, where each address of a list
// must end as a single check of it does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/batch/batch_object.h"
#include "platform/objbase.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/scratch.h"
#include "tests/support/test_registry.h"
#include "verifier/email_verifier.h"

namespace verifier {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converts in two passes: the first WideCharToMultiByte call, given no buffer, returns the byte
// count, and the second fills a string of exactly that size. The length comes from SysStringLen,
// so an embedded NUL is converted too and no terminator is copied; for example L"é" becomes the
// two bytes C3 A9.
std::string Utf8(BSTR text) {
  const int units = static_cast<int>(SysStringLen(text));
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  return utf8;
}

// The inverse of Utf8: it counts UTF-16 units first, then lets SysAllocStringLen allocate an
// uninitialised buffer of that many units, which the second MultiByteToWideChar call fills. The
// two bytes C3 A9 give one unit.
com::Bstr Wide(const std::string& utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  com::Bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.get(), units);
  return text;
}

ProbeResult Accepted() {
  ProbeResult result(Verdict::Valid, vrMailboxAccepted, "the mail server accepted the mailbox");
  result.reply.code = 250;
  result.reply.host = "mx.example.test [192.0.2.1]";
  return result;
}

// What a stand-in prober saw: each group's mailboxes, in the order asked.
struct Calls {
  std::mutex mutex;
  std::vector<std::vector<std::string>> groups;
  void Record(const std::vector<MailboxQuery>& queries) {
    std::vector<std::string> group;
    for (const MailboxQuery& q : queries) group.push_back(q.target.local_part + "@" + q.target.ascii_domain);
    // The group is built outside the lock and only appended under it. Probers run on the object's
    // worker threads, and groups keeps the order in which the calls arrived.
    std::lock_guard<std::mutex> lock(mutex);
    groups.push_back(std::move(group));
  }
};

// A gate the stand-in prober waits at until the test opens it (or the
// group is cancelled), so a check can be held running.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // The flag is set under the mutex and the notify comes after it is released, so a waiter that
  // has just seen open == false cannot miss the change.
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  // True when opened; false when cancel fired first (polled: the signal is
  // a descriptor, not a condition).
  bool WaitOrCancel(const CancelSignal& cancel) {
    // The wait is bounded to 1 ms so that a cancel, which nothing notifies here, is noticed within
    // about a millisecond.
    std::unique_lock<std::mutex> lock(mutex);
    while (!open) {
      if (cancel.Fired()) return false;
      changed.wait_for(lock, 1ms);
    }
    return true;
  }
};

Settings ProbingSettings(int deadline_ms = 60000) {
  Settings settings;
  settings.deadline_ms = deadline_ms;
  settings.store.kind = Settings::StoreLocation::Kind::Off;
  return settings;
}

// This default finding is the one the tests use when probing should go ahead.
HostFinding Fine() { return HostFinding(); }

// One list object, released at the end of the test. Its prober is the
// test's, except for the address HoldTheWorker adds.
class List {
 public:
  explicit List(GroupProber prober, Settings settings = ProbingSettings(), HostChecker host = Fine,
                std::chrono::milliseconds grace = 20ms, std::size_t max_group = kMaxGroupSize) {
    // The object only ever sees this wrapper. Only the first query of a group is checked, so any
    // group that starts with a hold.test address is held.
    auto holding = [this, prober = std::move(prober)](std::vector<MailboxQuery>& queries, const Settings& s,
                                                       const CancelSignal& cancel, const MailboxDone& done) {
      if (queries[0].target.ascii_domain != "hold.test") return prober(queries, s, cancel, done);
      // This is set before waiting so that HoldTheWorker knows the single worker is busy inside
      // the prober.
      held_ = true;
      // Whether the gate opened or the group was cancelled, the held address is then answered as
      // accepted.
      hold_.WaitOrCancel(cancel);
      done(0, Accepted());
    };
    // The grace and group bound are passed straight to BatchObject; AGroupHoldsNoMoreThanItsBound
    // and the deadline test depend on them.
    object_.attach(new BatchObject(settings, "", std::move(host), holding, grace, max_group));
  }
  // Forwards to the interface, so tests write list->Next(...) for the raw COM calls.
  IEmailVerifierBatch* operator->() const { return object_.get(); }
  // Dropping the last reference is what the cancel and letting-go tests use to show that the
  // object's teardown returns.
  void Release() { object_.reset(); }

  // Holds the only worker on an address of its own (index 0), so that the
  // addresses added next queue up whole before any is taken; LetGo ends it.
  void HoldTheWorker() {
    // With a single worker, the held address keeps every later address queued, so grouping is
    // decided on a complete queue.
    ASSERT_EQ(object_->put_Jobs(1), S_OK);
    ASSERT_EQ(Add("hold@hold.test"), 0);
    // Polls for up to 20 s until the worker has entered the holding prober.
    for (const auto give_up = Clock::now() + 20s; !held_ && Clock::now() < give_up;) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held_);
  }
  void LetGo() { hold_.Open(); }

  LONG Add(const std::string& address) {
    // This stays -1 if Add fails to write it, and the EXPECT reports the failure.
    LONG index = -1;
    com::Bstr text = Wide(address);
    EXPECT_EQ(object_->Add(text.get(), &index), S_OK) << address;
    return index;
  }
  // Next with a wait that a failure cannot turn into a hang.
  LONG Next(LONG wait_ms = 20000) {
    // -2 marks "not written". When nothing is ready the object gives -1 together with S_FALSE, as
    // the tests expect.
    LONG index = -2;
    const HRESULT hr = object_->Next(wait_ms, &index);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    return index;
  }
  // Takes any BSTR getter as a pointer to member, e.g. &IEmailVerifierBatch::get_Email, and
  // returns its text as UTF-8.
  std::string Text(HRESULT (STDMETHODCALLTYPE IEmailVerifierBatch::*accessor)(BSTR*)) {
    com::Bstr text;
    EXPECT_EQ((object_.get()->*accessor)(text.put()), S_OK);
    return Utf8(text.get());
  }
  VerifyReason Reason() {
    VerifyReason reason = vrNone;
    EXPECT_EQ(object_->get_Reason(&reason), S_OK);
    return reason;
  }

 private:
  Gate hold_;
  std::atomic<bool> held_{false};
  // The holding lambda reaches hold_ and held_ through this. Because members are destroyed in
  // reverse order, the object and its workers go before they do.
  com::ComPtr<IEmailVerifierBatch> object_;  // last: released before the gate goes
};

TEST(BatchObject, OneDomainsAddressesGoToTheProberTogetherAndEachIsHandedOverOnce) {
  Calls calls;
  List list([&](std::vector<MailboxQuery>& queries, const Settings&, const CancelSignal&, const MailboxDone& done) {
    calls.Record(queries);
    // Answering in reverse shows that the handover does not depend on the order in which a prober
    // reports.
    for (std::size_t i = queries.size(); i-- > 0;) done(i, Accepted());  // the last answered first
  });
  list.HoldTheWorker();
  const std::vector<std::string> added = {"hold@hold.test", "a@x.test",         "b@y.test", "C@X.TEST",
                                          "bad..dots@x.test", "d@y.test", "e@x.test"};
  // Index 0 is the held address, so the six added here must get indexes 1 to 6.
  for (std::size_t i = 1; i < added.size(); ++i) EXPECT_EQ(list.Add(added[i]), static_cast<LONG>(i));
  list.LetGo();

  std::map<LONG, std::string> results;
  for (std::size_t i = 0; i < added.size(); ++i) {
    const LONG index = list.Next();
    ASSERT_GE(index, 0);
    LONG current = -1;
    EXPECT_EQ(list->get_Index(&current), S_OK);
    EXPECT_EQ(current, index);
    EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_Email), added[static_cast<std::size_t>(index)]);
    EXPECT_TRUE(results.emplace(index, list.Text(&IEmailVerifierBatch::get_ResultString)).second)
        << index << " handed over twice";
  }
  EXPECT_EQ(list.Next(0), -1) << "nothing is left";
  EXPECT_EQ(results[4], "Invalid") << "the syntax verdict stays";
  for (const LONG probed : {1, 2, 3, 5, 6}) EXPECT_EQ(results[probed], "Valid") << probed;

  // The queue's key is a guess from the text; the groups are by the domain
  // the syntax found, in the order added, and the bad address never
  // reaches the prober.
  const std::vector<std::vector<std::string>> expected = {{"a@x.test", "C@x.test", "e@x.test"},
                                                          {"b@y.test", "d@y.test"}};
  EXPECT_EQ(calls.groups, expected);
  LONG count = -1;
  EXPECT_EQ(list->get_Completed(&count), S_OK);
  // Completed counts all seven: the held address and the syntax-rejected one included.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(list->get_Pending(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST(BatchObject, AGroupHoldsNoMoreThanItsBound) {
  Calls calls;
  List list(
      [&](std::vector<MailboxQuery>& queries, const Settings&, const CancelSignal&, const MailboxDone& done) {
        calls.Record(queries);
        for (std::size_t i = 0; i < queries.size(); ++i) done(i, Accepted());
      },
      ProbingSettings(), Fine, 20ms, 2);
  list.HoldTheWorker();
  for (int i = 1; i <= 5; ++i) list.Add("m" + std::to_string(i) + "@x.test");
  list.LetGo();
  // Six handovers: the held address plus m1..m5, which the bound of 2 splits into groups of 2, 2
  // and 1.
  for (int i = 0; i < 6; ++i) ASSERT_GE(list.Next(), 0);
  const std::vector<std::vector<std::string>> expected = {
      {"m1@x.test", "m2@x.test"}, {"m3@x.test", "m4@x.test"}, {"m5@x.test"}};
  EXPECT_EQ(calls.groups, expected);
}

TEST(BatchObject, TheCursorIsPendingUntilNextAndNextWaitsOnlyWhileACheckIsPending) {
  Gate gate;
  List list([&](std::vector<MailboxQuery>&, const Settings&, const CancelSignal& cancel,
                const MailboxDone& done) {
    // When the group is cancelled the prober returns without calling done.
    if (!gate.WaitOrCancel(cancel)) return;
    ProbeResult full(Verdict::Risky, vrMailboxFull, "the mailbox is full");
    full.reply = {552, "5.2.2", "552 5.2.2 full", "mx.example.test [192.0.2.1]"};
    full.from_store = true;
    done(0, full);
  });
  // Nothing added: Next answers at once, whatever its wait.
  const auto asked = Clock::now();
  EXPECT_EQ(list.Next(60000), -1);
  EXPECT_LT(Clock::now() - asked, 30s) << "Next waited with nothing pending";
  LONG index = 0;
  // The wait must lie from 0 to 60000 ms; -1 and 60001 fall just outside.
  EXPECT_EQ(list->Next(-1, &index), E_INVALIDARG);
  EXPECT_EQ(list->Next(60001, &index), E_INVALIDARG);

  // The properties of the current check fail until Next has made one current.
  LONG number = 0;
  VerifyReason reason = vrNone;
  VARIANT_BOOL flag = VARIANT_FALSE;
  com::Bstr text;
  EXPECT_EQ(list->get_Index(&number), E_PENDING);
  EXPECT_EQ(list->get_Reason(&reason), E_PENDING);
  EXPECT_EQ(list->get_FromStore(&flag), E_PENDING);
  EXPECT_EQ(list->get_Log(text.put()), E_PENDING);
  // A failed getter leaves its out-parameter null.
  EXPECT_EQ(text.get(), nullptr);

  EXPECT_EQ(list.Add("full@x.test"), 0);
  // Returns -1 only after waiting the full 50 ms, because one check is pending.
  EXPECT_EQ(list.Next(50), -1) << "the check is held at the gate";
  EXPECT_EQ(list->get_Index(&number), E_PENDING);
  EXPECT_EQ(list->get_Pending(&number), S_OK);
  EXPECT_EQ(number, 1);
  gate.Open();
  ASSERT_EQ(list.Next(), 0);
  EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_ResultString), "Risky");
  EXPECT_EQ(list.Reason(), vrMailboxFull);
  EXPECT_EQ(list->get_SmtpCode(&number), S_OK);
  EXPECT_EQ(number, 552);
  EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_EnhancedCode), "5.2.2");
  EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_MailHost), "mx.example.test [192.0.2.1]");
  EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_CleanEmail), "full@x.test");
  EXPECT_EQ(list->get_FromStore(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE) << "a remembered verdict says so";
  const std::string log = list.Text(&IEmailVerifierBatch::get_Log);
  // The log begins with a time offset under one second.
  EXPECT_EQ(log.find("+0."), 0u) << log;
  EXPECT_NE(log.find("address as given: \"full@x.test\""), std::string::npos) << log;
  // The prober's text "the mailbox is full" appears capitalised and with a full stop in the
  // verdict line.
  EXPECT_NE(log.find("verdict: Risky - The mailbox is full."), std::string::npos) << log;
  EXPECT_EQ(list.Next(0), -1);
  EXPECT_EQ(list->get_Index(&number), S_OK) << "the last one handed over stays current";
  EXPECT_EQ(number, 0);
}

TEST(BatchObject, CancelEndsQueuedAndRunningChecksAtOnceAndRefusesMore) {
  std::atomic<int> probes{0};
  // The prober only counts calls and never answers, so any verdict must come from the cancel.
  List list([&](std::vector<MailboxQuery>&, const Settings&, const CancelSignal&, const MailboxDone&) { ++probes; });
  list.HoldTheWorker();
  for (const char* address : {"a@x.test", "b@y.test", "c@x.test", "d@z.test"}) list.Add(address);
  EXPECT_EQ(list->Cancel(), S_OK);
  std::vector<LONG> order;
  for (int i = 0; i < 5; ++i) {
    // Next(0) must succeed at once for all five checks, without waiting.
    const LONG index = list.Next(0);
    ASSERT_GE(index, 0) << "every check is finished when Cancel returns";
    order.push_back(index);
    EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_ResultString), "Unknown");
    EXPECT_EQ(list.Reason(), vrCancelled);
    EXPECT_NE(list.Text(&IEmailVerifierBatch::get_Log).find("cancelled; verdict: Unknown"), std::string::npos);
  }
  EXPECT_EQ(order, (std::vector<LONG>{0, 1, 2, 3, 4})) << "the running one, then the queue in the order added";
  EXPECT_EQ(list.Next(0), -1);
  LONG index = 0;
  com::Bstr more = Wide("e@x.test");
  // After a cancel the list takes no more addresses. The index, preset to 0, is written as -1.
  EXPECT_EQ(list->Add(more.get(), &index), E_UNEXPECTED);
  EXPECT_EQ(index, -1);
  // The second Cancel has nothing left to end.
  EXPECT_EQ(list->Cancel(), S_FALSE) << "nothing left to cancel";
  list.Release();  // the held worker was stopped by the cancel, or this would not return
  EXPECT_EQ(probes, 0) << "no queued address was probed after Cancel";
}

TEST(BatchObject, AnOverrunIsEndedByTheObjectAndTheDeadlineStartsWithTheGroup) {
  // One worker: groups one after the other, each held for 300 ms by a
  // prober that answers within the 400 ms deadline, and one whose prober
  // ignores its deadline.
  List list(
      [](std::vector<MailboxQuery>& queries, const Settings&, const CancelSignal& cancel, const MailboxDone& done) {
        // This prober ignores its deadline and leaves only on cancel, so the group can only end
        // through the object's own overrun handling.
        if (queries[0].target.ascii_domain == "stuck.test") {
          while (!cancel.Fired()) std::this_thread::sleep_for(1ms);
          done(0, ProbeResult(Verdict::Unknown, vrCancelled, "cancelled"));
          return;
        }
        // Each ordinary group takes 300 ms out of its 400 ms deadline. Had the deadline started at
        // Add, b would have had only 100 ms left after waiting 300 ms behind a, and it would have
        // failed.
        std::this_thread::sleep_for(300ms);
        done(0, Accepted());
      },
      ProbingSettings(400), Fine, 20ms);
  // One worker makes the groups run one after another, so later addresses wait in the queue.
  ASSERT_EQ(list->put_Jobs(1), S_OK);
  list.Add("a@x.test");
  list.Add("b@y.test");
  list.Add("c@stuck.test");
  list.Add("d@z.test");
  std::map<LONG, VerifyReason> reasons;
  for (int i = 0; i < 4; ++i) {
    const LONG index = list.Next();
    ASSERT_GE(index, 0);
    reasons[index] = list.Reason();
    if (index == 2) {
      EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_Comment),
                "The check did not finish within its deadline of 0.4 seconds.");
      EXPECT_NE(list.Text(&IEmailVerifierBatch::get_Log).find("deadline passed; verdict: Unknown"),
                std::string::npos);
      LONG elapsed = 0;
      EXPECT_EQ(list->get_Elapsed(&elapsed), S_OK);
      // Elapsed is in milliseconds and covers at least the whole 400 ms deadline.
      EXPECT_GE(elapsed, 400);
    }
  }
  // b and d waited in the queue 300 ms or more, and still had their whole
  // deadlines; the stuck one's worker was let go, so d was checked.
  EXPECT_EQ(reasons[0], vrMailboxAccepted);
  EXPECT_EQ(reasons[1], vrMailboxAccepted);
  EXPECT_EQ(reasons[2], vrDeadlineReached);
  EXPECT_EQ(reasons[3], vrMailboxAccepted);
}

TEST(BatchObject, TimeoutAndMaxAgeApplyToAddressesAddedAfterThem) {
  std::mutex mutex;
  std::map<std::string, Clock::duration> deadlines;  // from the probe's start
  List list([&](std::vector<MailboxQuery>& queries, const Settings&, const CancelSignal&, const MailboxDone& done) {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // Stores the time left at the moment of probing, i.e. the deadline measured from the probe's
      // start.
      deadlines[queries[i].target.local_part] = queries[i].deadline - Clock::now();
      done(i, Accepted());
    }
  });
  LONG value = 0;
  EXPECT_EQ(list->get_Timeout(&value), S_OK);
  // The timeout reads in seconds: 60000 ms gives 60.
  EXPECT_EQ(value, 60);
  // Timeout must lie from 1 to 3600 and Jobs from 1 to 64. For MaxAge, -1 is the default, so -2 is
  // the first value out of range.
  for (const LONG wrong : {0, 3601}) EXPECT_EQ(list->put_Timeout(wrong), E_INVALIDARG);
  for (const LONG wrong : {0, 65}) EXPECT_EQ(list->put_Jobs(wrong), E_INVALIDARG);
  EXPECT_EQ(list->put_MaxAge(-2), E_INVALIDARG);
  EXPECT_EQ(list->get_MaxAge(&value), S_OK);
  EXPECT_EQ(value, -1);
  list.Add("before@x.test");
  ASSERT_EQ(list->put_Timeout(5), S_OK);
  list.Add("after@y.test");
  for (int i = 0; i < 2; ++i) ASSERT_GE(list.Next(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  // "before" was added under the 60 s timeout and keeps it after the change to 5 s; only "after"
  // gets 5 s.
  EXPECT_GT(deadlines["before"], 30s);
  EXPECT_LE(deadlines["after"], 5s);
  EXPECT_GT(deadlines["after"], 1s);
}

TEST(BatchObject, AMachineThatCannotReachMailServersSaysSoForEveryProbedAddress) {
  std::atomic<int> host_checks{0}, probes{0};
  List list([&](std::vector<MailboxQuery>&, const Settings&, const CancelSignal&, const MailboxDone&) { ++probes; },
            ProbingSettings(), [&] {
              ++host_checks;
              HostFinding finding;
              finding.can_verify = false;
              finding.finding = "cannot verify from this machine: no mail server's port 25 answered from here";
              return finding;
            });
  list.Add("alice@x.test");
  list.Add("bad..dots@x.test");
  std::map<LONG, std::pair<VerifyReason, std::string>> seen;
  for (int i = 0; i < 2; ++i) {
    const LONG index = list.Next();
    ASSERT_GE(index, 0);
    seen[index] = {list.Reason(), list.Text(&IEmailVerifierBatch::get_Comment)};
    if (index == 0) {
      EXPECT_NE(list.Text(&IEmailVerifierBatch::get_Log).find("host check: cannot verify from this machine: no mail"),
                std::string::npos);
    }
  }
  EXPECT_EQ(seen[0].first, vrCannotVerifyHere);
  // The finding reappears capitalised and with a full stop as the address's comment.
  EXPECT_EQ(seen[0].second, "Cannot verify from this machine: no mail server's port 25 answered from here.");
  // Index 1 fails on syntax before any probe, so it keeps its own reason.
  EXPECT_EQ(seen[1].first, vrSyntaxInvalid) << "a verdict of the syntax alone stays";
  VARIANT_BOOL can = VARIANT_TRUE;
  EXPECT_EQ(list->get_CanVerify(&can), S_OK);
  EXPECT_EQ(can, VARIANT_FALSE);
  EXPECT_EQ(list.Text(&IEmailVerifierBatch::get_HostCheck),
            "cannot verify from this machine: no mail server's port 25 answered from here");
  // The host checker runs only once for the list, not once per address.
  EXPECT_EQ(host_checks, 1) << "the machine is checked once";
  EXPECT_EQ(probes, 0);
}

// A prober that breaks its contract must not leave an address without a
// verdict, nor give one two.
TEST(BatchObject, AProberThatFailsOrForgetsAnAddressStillEndsEveryCheck) {
  const std::vector<std::pair<const char*, GroupProber>> probers = {
      {"answers only the first, twice",
       [](std::vector<MailboxQuery>&, const Settings&, const CancelSignal&, const MailboxDone& done) {
         // The second answer for index 0 must be ignored, and index 7 lies outside the two-address
         // group.
         done(0, Accepted());
         done(0, ProbeResult(Verdict::Invalid, vrMailboxUnknown, "unknown"));
         done(7, Accepted());
       }},
      {"throws after the first",
       [](std::vector<MailboxQuery>&, const Settings&, const CancelSignal&, const MailboxDone& done) {
         done(0, Accepted());
         // The exception ends the prober after one answer, leaving b without one.
         throw std::runtime_error("socket table full");
       }},
  };
  for (const auto& [name, prober] : probers) {
    SCOPED_TRACE(name);
    List list(prober);
    list.HoldTheWorker();
    list.Add("a@x.test");
    list.Add("b@x.test");
    list.LetGo();
    std::map<LONG, std::pair<VerifyReason, std::string>> seen;
    // Three handovers: the held index 0, then a (1) and b (2).
    for (int i = 0; i < 3; ++i) {
      const LONG index = list.Next();
      ASSERT_GE(index, 0);
      seen[index] = {list.Reason(), list.Text(&IEmailVerifierBatch::get_Comment)};
    }
    EXPECT_EQ(list.Next(0), -1);
    EXPECT_EQ(seen[1].first, vrMailboxAccepted);
    // The address the prober never answered ends as a component failure instead of staying
    // pending.
    EXPECT_EQ(seen[2].first, vrComponentFailure) << seen[2].second;
  }
}

TEST(BatchObject, LettingGoWhileChecksRunStopsThemAndReturns) {
  std::atomic<int> stopped{0};
  for (int run = 0; run < 10; ++run) {
    List list([&](std::vector<MailboxQuery>&, const Settings&, const CancelSignal& cancel, const MailboxDone&) {
      while (!cancel.Fired()) std::this_thread::sleep_for(1ms);
      ++stopped;
    });
    // Twenty addresses over five domains, d0 to d4, give several groups for the workers.
    for (int i = 0; i < 20; ++i) list.Add("m" + std::to_string(i) + "@d" + std::to_string(i % 5) + ".test");
    // On odd runs a Next is in progress just before the release, so release is tried both with and
    // without one.
    if (run % 2) list.Next(5);
    list.Release();  // joins the workers: returning at all is the test
  }
  // At least one prober saw the cancel and returned.
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace verifier

namespace {

using testing_support::ServersNet;

// The text of a string the component handed out; frees it.
std::string Take(BSTR text) {
  // For strings the component handed out: the caller owns them, so each is converted and then
  // freed.
  std::string narrow = verifier::Utf8(text);
  SysFreeString(text);
  return narrow;
}

// What a program reads of one verdict.
struct Seen {
  std::string result;
  VerifyReason reason = vrNone;
  LONG smtp_code = -1;
  std::string mail_host;
  // Only these four fields are compared, which is all a single check and a list entry are required
  // to agree on.
  bool operator==(const Seen& other) const {
    return result == other.result && reason == other.reason && smtp_code == other.smtp_code &&
           mail_host == other.mail_host;
  }
};

// Lets gtest print a Seen when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& seen) {
  return os << seen.result << " " << VerifyReasonName(seen.reason) << " " << seen.smtp_code << " [" << seen.mail_host
            << "]";
}

class ComponentList : public testing::Test {
 protected:
  void SetUp() override {
    // Empty means the loopback servers are not running; the tests need them.
    const std::string net = ServersNet();
    ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
    // The test registry is told about the server, and the batch class gets a file with a
    // LocalServer32 line naming it. The environment variables then point COM and the verifier at
    // these files before CoInitialize.
    registry_.Register(VERIFIER_SERVER_PATH);
    testing_support::WriteFile(registry_.registry() / com::GuidToString(CLSID_EmailVerifierBatch),
                               std::string("LocalServer32 = ") + VERIFIER_SERVER_PATH + "\n");
    setenv("COM_REGISTRY_PATH", registry_.registry().c_str(), 1);
    testing_support::WriteFile(registry_.dir() / "verifier.conf", testing_support::LoopbackSettings(net));
    setenv("VERIFIER_CONFIG", (registry_.dir() / "verifier.conf").c_str(), 1);
    CoInitialize(nullptr);
  }
  // Undoes SetUp in reverse.
  void TearDown() override {
    CoUninitialize();
    unsetenv("COM_REGISTRY_PATH");
    unsetenv("VERIFIER_CONFIG");
  }

  // One single check of address through IEmailVerifier2.
  Seen CheckAlone(const std::string& address) {
    // Creates a separate single verifier in the server process. A failed creation yields an empty
    // Seen, which will not match the list's entry.
    IEmailVerifier2* single = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier2,
                               reinterpret_cast<void**>(&single)),
              S_OK);
    if (!single) return {};
    com::Bstr text = verifier::Wide(address);
    EXPECT_EQ(single->put_Email(text.get()), S_OK);
    LONG status = 0;
    // Polls until the status reads 3, at most 6000 times at 5 ms apart, about 30 s plus the calls.
    for (int polls = 0; status != 3 && polls < 6000; ++polls) {
      EXPECT_EQ(single->get_Status(&status), S_OK);
      Sleep(5);
    }
    Seen seen;
    BSTR out = nullptr;
    EXPECT_EQ(single->get_ResultString(&out), S_OK);
    seen.result = Take(out);
    EXPECT_EQ(single->get_Reason(&seen.reason), S_OK);
    EXPECT_EQ(single->get_SmtpCode(&seen.smtp_code), S_OK);
    EXPECT_EQ(single->get_MailHost(&out), S_OK);
    seen.mail_host = Take(out);
    single->Release();
    return seen;
  }

  const testing_support::TestRegistry registry_{"component_list"};
};

TEST_F(ComponentList, EachAddressOfAListEndsAsItsSingleCheckDoes) {
  const std::vector<std::string> addresses = {"alice@two-mx.test", "zed@two-mx.test", "john..doe@example.test",
                                              "alice@nosuch.test", "full@two-mx.test", "bob@two-mx.test"};
  IEmailVerifierBatch* list = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_EmailVerifierBatch, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifierBatch,
                             reinterpret_cast<void**>(&list)),
            S_OK);
  VARIANT_BOOL can = VARIANT_FALSE;
  EXPECT_EQ(list->get_CanVerify(&can), S_OK);
  EXPECT_EQ(can, VARIANT_TRUE);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    LONG index = -1;
    com::Bstr text = verifier::Wide(addresses[i]);
    ASSERT_EQ(list->Add(text.get(), &index), S_OK);
    EXPECT_EQ(index, static_cast<LONG>(i));
  }
  std::map<LONG, Seen> listed;
  // At most 60 waits of 1 s each. A Next that returns anything but S_OK, such as a timeout, just
  // waits again.
  for (int waits = 0; listed.size() < addresses.size() && waits < 60; ++waits) {
    LONG index = -1;
    if (list->Next(1000, &index) != S_OK) continue;
    Seen seen;
    BSTR out = nullptr;
    EXPECT_EQ(list->get_ResultString(&out), S_OK);
    seen.result = Take(out);
    EXPECT_EQ(list->get_Reason(&seen.reason), S_OK);
    EXPECT_EQ(list->get_SmtpCode(&seen.smtp_code), S_OK);
    EXPECT_EQ(list->get_MailHost(&out), S_OK);
    seen.mail_host = Take(out);
    EXPECT_EQ(list->get_Email(&out), S_OK);
    // The index the list hands over must match the address added at that position.
    EXPECT_EQ(Take(out), addresses[static_cast<std::size_t>(index)]);
    EXPECT_EQ(list->get_Log(&out), S_OK);
    const std::string log = Take(out);
    EXPECT_NE(log.find("address as given: \"" + addresses[static_cast<std::size_t>(index)] + "\""),
              std::string::npos)
        << "each address has its own log\n" << log;
    // A second handover of the same index fails this check.
    EXPECT_TRUE(listed.emplace(index, seen).second);
  }
  LONG pending = -1;
  EXPECT_EQ(list->get_Pending(&pending), S_OK);
  EXPECT_EQ(pending, 0);
  list->Release();
  ASSERT_EQ(listed.size(), addresses.size());
  // Each list entry is compared with a fresh single check of the same address against the same
  // servers.
  for (std::size_t i = 0; i < addresses.size(); ++i)
    EXPECT_EQ(listed[static_cast<LONG>(i)], CheckAlone(addresses[i])) << addresses[i];
  // And the verdicts are the ones these servers give, not a shared failure.
  EXPECT_EQ(listed[0].reason, vrMailboxAccepted);
  EXPECT_EQ(listed[1].reason, vrMailboxUnknown);
  EXPECT_EQ(listed[2].reason, vrSyntaxInvalid);
  EXPECT_EQ(listed[3].reason, vrDomainNotFound);
  EXPECT_EQ(listed[4].reason, vrMailboxFull);
}

TEST_F(ComponentList, ReleasingAListWhileItsChecksRunReturns) {
  IEmailVerifierBatch* list = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_EmailVerifierBatch, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifierBatch,
                             reinterpret_cast<void**>(&list)),
            S_OK);
  // The stalling peer never answers RCPT.
  for (const char* address : {"alice@stall.test", "bob@stall.test", "carol@two-mx.test"}) {
    LONG index = -1;
    com::Bstr text = verifier::Wide(address);
    ASSERT_EQ(list->Add(text.get(), &index), S_OK);
  }
  LONG index = -1;
  // Gives the checks up to 300 ms to start. Its result does not matter here.
  list->Next(300, &index);
  // Hanging up: the server must stop its checks and end by itself. One that
  // hung joining its workers would be killed after the client's 5 s grace
  // (platform/server_process.cpp), so ending well inside it is the proof.
  const auto released = std::chrono::steady_clock::now();
  // Release must return a count of 0, meaning this was the only reference.
  EXPECT_EQ(list->Release(), 0u);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
  // 4000 ms leaves a margin below the 5 s grace the comment above names.
  EXPECT_LT(took.count(), 4000) << "ms for the server to end";
}

}  // namespace
