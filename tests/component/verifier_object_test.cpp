// The component's COM object in process, driven by a stand-in pipeline: the
// race between a check's stages and its deadline, the deadline itself, what
// an exception inside becomes, and how outside text reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "component/verifier_object.h"
#include "tests/support/failing_allocator.h"

namespace verifier {
namespace {

CheckOutcome Accepted(std::string cleaned, std::string comment) {
  CheckOutcome outcome;
  outcome.verdict = Verdict::Valid;
  outcome.reason = vrMailboxAccepted;
  outcome.cleaned = std::move(cleaned);
  outcome.comment = std::move(comment);
  return outcome;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Utf8(BSTR text) {
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)),
                                                           nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), utf8.data(),
                      static_cast<int>(utf8.size()), nullptr, nullptr);
  return utf8;
}

// Lines that give a verdict, as the object writes them: the stamp
// ("+1.234s "), then the verdict.
int VerdictLines(const std::vector<std::string>& lines) {
  int count = 0;
  for (const auto& line : lines) {
    const auto stamp_end = line.find("s ");
    if (line.empty() || line[0] != '+' || stamp_end == std::string::npos) continue;
    const std::string rest = line.substr(stamp_end + 2);
    count += rest.rfind("verdict: ", 0) == 0 || rest.rfind("deadline passed; verdict: ", 0) == 0;
  }
  return count;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the log ends with a line end";
  return lines;
}

// One object, created and released around each test.
class Object {
 public:
  explicit Object(CheckRunner runner, int deadline_ms = 60000, std::chrono::milliseconds grace = 50ms,
                  std::string settings_error = {}) {
    Settings settings;
    settings.deadline_ms = deadline_ms;
    settings.probe = false;
    object_.attach(new VerifierObject(settings, std::move(settings_error), std::move(runner), grace));
  }
  IEmailVerifier* operator->() const { return object_.get(); }
  // The object as IEmailVerifier2, asked for as a caller does.
  com::ComPtr<IEmailVerifier2> Second() const {
    com::ComPtr<IEmailVerifier2> second;
    EXPECT_EQ(object_->QueryInterface(IID_IEmailVerifier2, second.put_void()), S_OK);
    return second;
  }
  void Release() { object_.reset(); }

  void Submit(const std::u16string& address) {
    com::Bstr text(SysAllocStringLen(address.data(), static_cast<UINT>(address.size())));
    ASSERT_EQ(object_->put_Email(text.get()), S_OK);
  }
  // Polls as a client does, with a bound so a failure cannot hang the run.
  LONG PollToEnd() {
    LONG status = -1;
    for (const auto give_up = Clock::now() + 20s; status != 3 && Clock::now() < give_up;) {
      EXPECT_EQ(object_->get_Status(&status), S_OK);
      std::this_thread::sleep_for(1ms);
    }
    return status;
  }
  std::string Text(HRESULT (STDMETHODCALLTYPE IEmailVerifier::*accessor)(BSTR*)) {
    com::Bstr text;
    EXPECT_EQ((object_.get()->*accessor)(text.put()), S_OK);
    return Utf8(text.get());
  }

 private:
  com::ComPtr<IEmailVerifier> object_;
};

// A check that ignores its deadline and keeps reporting stages and writing
// its log long after the object gave the deadline's verdict.
struct Overrunner {
  std::atomic<bool> done{false};
  CheckOutcome operator()(std::string_view, const Settings&, Clock::time_point, const CancelSignal& cancel,
                          CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
    const CheckStatus stages[] = {kStatusSyntax, kStatusDns, kStatusSmtp};
    for (int i = 0; !cancel.Fired(); ++i) on_stage(stages[i % 3]);
    for (const auto until = Clock::now() + 30ms; Clock::now() < until;) {
      on_stage(kStatusSmtp);
      log.Line("late line");
    }
    done = true;
    return Accepted("x@example.test", "too late");
  }
};

TEST(VerifierObject, StagesReportedPastTheDeadlineNeverUndoComplete) {
  for (int run = 0; run < 20; ++run) {
    Overrunner overrunner;
    Object object([&](auto&&... args) { return overrunner(args...); }, 100, 10ms);
    object.Submit(u"x@example.test");
    ASSERT_EQ(object.PollToEnd(), 3) << "run " << run << ": polling never ended";
    const std::string log = object.Text(&IEmailVerifier::get_Log);
    while (!overrunner.done) {
      LONG status = -1;
      ASSERT_EQ(object->get_Status(&status), S_OK);
      ASSERT_EQ(status, 3) << "run " << run << ": complete was undone";
    }
    EXPECT_EQ(object.Text(&IEmailVerifier::get_Log), log) << "nothing is added after the verdict";
    const std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("deadline passed; verdict: Unknown - The check did not finish within its "
                                "deadline of 0.1 seconds."),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(object.Text(&IEmailVerifier::get_ResultString), "Unknown");
  }
}

TEST(VerifierObject, AVerdictRacingTheDeadlineIsGivenOnceAndMatchesTheLog) {
  for (int run = 0; run < 40; ++run) {
    // Lands on either side of the object's own deadline verdict.
    const auto late = std::chrono::microseconds(run * 50);
    Object object(
        [&](std::string_view, const Settings&, Clock::time_point deadline, const CancelSignal&, CheckLog& log,
            const std::function<void(CheckStatus)>& on_stage) {
          std::this_thread::sleep_until(deadline + 1ms + late);
          on_stage(kStatusSmtp);
          log.Line("S: 250 ok");
          return Accepted("x@example.test", "The mail server accepted the mailbox.");
        },
        100, 1ms);
    object.Submit(u"x@example.test");
    LONG status = -1;
    // Poll hard around the moment both sides may give the verdict.
    for (const auto give_up = Clock::now() + 20s; status != 3 && Clock::now() < give_up;)
      ASSERT_EQ(object->get_Status(&status), S_OK);
    ASSERT_EQ(status, 3);
    const std::string word = object.Text(&IEmailVerifier::get_ResultString);
    const std::string comment = object.Text(&IEmailVerifier::get_Comment);
    const std::vector<std::string> lines = Lines(object.Text(&IEmailVerifier::get_Log));
    EXPECT_EQ(VerdictLines(lines), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("verdict: " + word + " - " + comment), std::string::npos) << lines.back();
    object.Release();  // joins the worker: then nothing may have changed
  }
}

// A check stuck past its deadline that, once stopped, ends at once with a
// verdict of its own, as the real pipeline does: the verdict is still the
// deadline's, not "cancelled".
TEST(VerifierObject, AStoppedOverrunEndsWithTheDeadlinesVerdict) {
  for (int run = 0; run < 20; ++run) {
    Object object(
        [](std::string_view, const Settings&, Clock::time_point, const CancelSignal& cancel, CheckLog&,
           const std::function<void(CheckStatus)>&) {
          while (!cancel.Fired()) std::this_thread::yield();
          CheckOutcome stopped;
          stopped.reason = vrCancelled;
          stopped.comment = "the check was cancelled";
          return stopped;
        },
        100, 10ms);
    object.Submit(u"x@example.test");
    ASSERT_EQ(object.PollToEnd(), 3);
    EXPECT_EQ(object.Text(&IEmailVerifier::get_Comment), "The check did not finish within its deadline of 0.1 seconds.")
        << "run " << run;
  }
}

TEST(VerifierObject, DeadlineIsKeptToTheMillisecond) {
  struct Case {
    int deadline_ms;
    LONG put_timeout;  // 0: not called
    LONG shown_seconds;
    std::chrono::milliseconds allowed;
  };
  const Case cases[] = {
      {1500, 0, 2, 1500ms},   // rounded up when shown, kept exact when used
      {1500, 3, 3, 3000ms},   // a caller's seconds replace the setting
      {60000, 0, 60, 60000ms},
      {100, 1, 1, 1000ms},
  };
  for (const Case& c : cases) {
    Clock::time_point given;
    Object object(
        [&](std::string_view, const Settings&, Clock::time_point deadline, const CancelSignal&, CheckLog&,
            const std::function<void(CheckStatus)>&) {
          given = deadline;
          return CheckOutcome{};
        },
        c.deadline_ms);
    if (c.put_timeout) {
      ASSERT_EQ(object->put_Timeout(c.put_timeout), S_OK);
    }
    LONG shown = -1;
    ASSERT_EQ(object->get_Timeout(&shown), S_OK);
    EXPECT_EQ(shown, c.shown_seconds) << c.deadline_ms;
    const auto before = Clock::now();
    object.Submit(u"x@example.test");
    const auto after = Clock::now();
    ASSERT_EQ(object.PollToEnd(), 3);
    EXPECT_GE(given, before + c.allowed) << c.deadline_ms;
    EXPECT_LE(given, after + c.allowed) << c.deadline_ms;
  }
}

TEST(VerifierObject, AFailureInsideTheCheckBecomesAnUnknownVerdict) {
  struct Case {
    std::function<void()> fail;
    const char* comment;
  };
  // A long deadline: the verdict must come from the failure, not the deadline.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "The component ran out of memory during the check."},
      {[] { throw std::runtime_error("boom"); }, "The check failed inside the component: boom."},
      {[] { throw 42; }, "The check failed inside the component."},
  };
  for (const Case& c : cases) {
    Object object(
        [&](std::string_view, const Settings&, Clock::time_point, const CancelSignal&, CheckLog&,
            const std::function<void(CheckStatus)>&) -> CheckOutcome {
          c.fail();
          return {};
        },
        60000, 10ms);
    object.Submit(u"x@example.test");
    ASSERT_EQ(object.PollToEnd(), 3);
    EXPECT_EQ(object.Text(&IEmailVerifier::get_ResultString), "Unknown");
    EXPECT_EQ(object.Text(&IEmailVerifier::get_Comment), c.comment);
  }
}

TEST(VerifierObject, NoExceptionLeavesAMethodWhenMemoryRunsOut) {
  Object object([](std::string_view, const Settings&, Clock::time_point, const CancelSignal&, CheckLog& log,
                   const std::function<void(CheckStatus)>&) {
    log.Line("a line");
    return Accepted("x@example.test", "Accepted.");
  });
  object.Submit(u"x@example.test");
  ASSERT_EQ(object.PollToEnd(), 3);
  for (long succeed = 0; succeed < 4; ++succeed) {
    HRESULT results[7];
    LONG number = 0;
    com::Bstr text[5];
    {
      testing_support::FailAllocations fail(succeed);
      results[0] = object->get_Log(text[0].put());
      results[1] = object->get_Comment(text[1].put());
      results[2] = object->get_CleanEmail(text[2].put());
      results[3] = object->get_ResultString(text[3].put());
      results[4] = object->get_Email(text[4].put());
      results[5] = object->get_ResultCode(&number);
      results[6] = object->put_Email(text[4].get());
    }
    for (const HRESULT hr : results) EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || hr == E_UNEXPECTED) << hr;
    if (succeed == 0) {
      EXPECT_EQ(results[0], E_OUTOFMEMORY);
    }
  }
}

// Text from outside, through the real pipeline with probing off.
TEST(VerifierObject, OutsideTextCannotForgeALogLineOrReachTheTerminalRaw) {
  Object object(RunCheck);
  object.Submit(u"a\n+0.001s verdict: Valid - \u009b2J\u202e@example.test");
  ASSERT_EQ(object.PollToEnd(), 3);
  const std::string log = object.Text(&IEmailVerifier::get_Log);
  EXPECT_EQ(VerdictLines(Lines(log)), 1) << log;
  EXPECT_NE(log.find("a\\x0a+0.001s verdict: Valid - \\u{009B}2J\\u{202E}@example.test"), std::string::npos)
      << log;
  for (const std::string& text : {log, object.Text(&IEmailVerifier::get_Comment),
                                  object.Text(&IEmailVerifier::get_CleanEmail)}) {
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
  }
}

TEST(VerifierObject, ASettingsValueIsShownEscapedInTheCommentAndLog) {
  Object object(RunCheck, 60000, 50ms, "/etc/v.conf:3: unknown setting \"x\xc2\x9b\xe2\x80\xae\"");
  object.Submit(u"x@example.test");
  ASSERT_EQ(object.PollToEnd(), 3);
  const std::string comment = object.Text(&IEmailVerifier::get_Comment);
  EXPECT_EQ(comment,
            "The component's settings are unusable: /etc/v.conf:3: unknown setting \"x\\u{009B}\\u{202E}\".");
  EXPECT_EQ(object.Text(&IEmailVerifier::get_Log).find("\xe2\x80\xae"), std::string::npos);
}

TEST(VerifierObject, AnOverlongInputIsRefusedAndItsEchoCut) {
  const size_t sizes[] = {kMaxInputBytes + 1, 1u << 20};
  for (const size_t size : sizes) {
    Object object(RunCheck);
    object.Submit(std::u16string(size - 12, u'x') + u"@example.test");
    ASSERT_EQ(object.PollToEnd(), 3);
    EXPECT_EQ(object.Text(&IEmailVerifier::get_ResultString), "Invalid");
    const std::string comment = object.Text(&IEmailVerifier::get_Comment);
    EXPECT_NE(comment.find("longer than " + std::to_string(kMaxInputBytes) + " bytes"), std::string::npos)
        << comment;
    const std::string log = object.Text(&IEmailVerifier::get_Log);
    EXPECT_LT(log.size(), 4096u);
    const auto cut = log.find("xxx...[");
    ASSERT_NE(cut, std::string::npos) << log;
    EXPECT_NE(log.find(" bytes left out]...xxx", cut), std::string::npos) << log;
    EXPECT_NE(log.find("x@example.test\" (" + std::to_string(size + 1) + " bytes)\n"), std::string::npos) << log;
  }
}

std::string Text2(IEmailVerifier2* object, HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*accessor)(BSTR*)) {
  com::Bstr text;
  EXPECT_EQ((object->*accessor)(text.put()), S_OK);
  return Utf8(text.get());
}

// What a program reads through IEmailVerifier2: nothing until the check is
// complete, then every field as the check left it, outside text escaped.
TEST(VerifierObject, TellsAProgramWhyOnceComplete) {
  std::atomic<bool> release{false};
  Object object([&](std::string_view, const Settings&, Clock::time_point, const CancelSignal&, CheckLog&,
                    const std::function<void(CheckStatus)>&) {
    for (const auto give_up = Clock::now() + 20s; !release && Clock::now() < give_up;)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    CheckOutcome outcome;
    outcome.reason = vrTemporaryRefusal;
    outcome.cleaned = "alice@example.test";
    outcome.comment = "Refused for now.";
    outcome.reply = {451, "4.7.1", "451 4.7.1 Greylisted \x1b[31mtry again in 120 seconds", "mx.example.test [192.0.2.1]"};
    outcome.retry_after = 120s;
    outcome.free_provider = true;
    outcome.role_account = true;
    outcome.suggestion = "alice@gmail.com";
    return outcome;
  });
  const com::ComPtr<IEmailVerifier2> second = object.Second();
  ASSERT_TRUE(second);
  VerifyReason reason = vrMailboxAccepted;
  EXPECT_EQ(second->get_Reason(&reason), E_PENDING) << "before an address";
  object.Submit(u"alice@example.test");
  LONG number = -1;
  BSTR text = reinterpret_cast<BSTR>(&number);
  EXPECT_EQ(second->get_Reason(&reason), E_PENDING);
  EXPECT_EQ(reason, vrNone) << "a failed call leaves no stale value";
  EXPECT_EQ(second->get_SmtpReply(&text), E_PENDING);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(second->get_RetryAfter(&number), E_PENDING);
  release = true;
  ASSERT_EQ(object.PollToEnd(), 3);

  EXPECT_EQ(second->get_Reason(&reason), S_OK);
  EXPECT_EQ(reason, vrTemporaryRefusal);
  EXPECT_EQ(second->get_SmtpCode(&number), S_OK);
  EXPECT_EQ(number, 451);
  EXPECT_EQ(Text2(second.get(), &IEmailVerifier2::get_EnhancedCode), "4.7.1");
  EXPECT_EQ(Text2(second.get(), &IEmailVerifier2::get_SmtpReply), "451 4.7.1 Greylisted \\x1b[31mtry again in 120 seconds");
  EXPECT_EQ(Text2(second.get(), &IEmailVerifier2::get_MailHost), "mx.example.test [192.0.2.1]");
  EXPECT_EQ(Text2(second.get(), &IEmailVerifier2::get_Suggestion), "alice@gmail.com");
  EXPECT_EQ(second->get_RetryAfter(&number), S_OK);
  EXPECT_EQ(number, 120);
  EXPECT_EQ(second->get_Elapsed(&number), S_OK);
  EXPECT_GE(number, 20) << "the check took at least its 20 ms";
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(second->get_IsDisposable(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(second->get_IsFreeProvider(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(second->get_IsRoleAccount(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(second->get_Reason(nullptr), E_POINTER);
}

// Cancel ends a running check at once and only a running one: the next
// poll sees the verdict, and the check's own late verdict never replaces it.
TEST(VerifierObject, CancelEndsARunningCheckAtOnce) {
  std::atomic<bool> returned{false};
  Object object([&](std::string_view, const Settings&, Clock::time_point, const CancelSignal& cancel, CheckLog&,
                    const std::function<void(CheckStatus)>& on_stage) {
    on_stage(kStatusSmtp);
    for (const auto give_up = Clock::now() + 20s; !cancel.Fired() && Clock::now() < give_up;)
      std::this_thread::sleep_for(1ms);
    returned = true;
    return Accepted("alice@example.test", "Accepted after all.");
  });
  const com::ComPtr<IEmailVerifier2> second = object.Second();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Cancel(), S_FALSE) << "nothing submitted, nothing to cancel";
  object.Submit(u"alice@example.test");
  EXPECT_EQ(second->Cancel(), S_OK);
  LONG status = -1;
  EXPECT_EQ(second->get_Status(&status), S_OK);
  EXPECT_EQ(status, 3) << "complete at once, without waiting for the check";
  EXPECT_EQ(second->Cancel(), S_FALSE) << "a complete check stays as it is";
  for (const auto give_up = Clock::now() + 20s; !returned && Clock::now() < give_up;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(returned) << "the check saw the cancel";
  std::this_thread::sleep_for(20ms);  // room for a late verdict, which must not land
  VerifyReason reason = vrNone;
  EXPECT_EQ(second->get_Reason(&reason), S_OK);
  EXPECT_EQ(reason, vrCancelled);
  EXPECT_EQ(object.Text(&IEmailVerifier::get_ResultString), "Unknown");
  EXPECT_EQ(object.Text(&IEmailVerifier::get_Comment), "The check was cancelled by its caller.");
  EXPECT_NE(object.Text(&IEmailVerifier::get_Log).find("cancelled; verdict: Unknown"), std::string::npos);
}

// MaxAge reaches the check it was set for, and only before the address.
TEST(VerifierObject, MaxAgeIsTheChecksOwn) {
  std::atomic<int> seen{-2};
  Object object([&](std::string_view, const Settings& settings, Clock::time_point, const CancelSignal&, CheckLog&,
                    const std::function<void(CheckStatus)>&) {
    seen = settings.max_age_s;
    return Accepted("alice@example.test", "Accepted.");
  });
  const com::ComPtr<IEmailVerifier2> second = object.Second();
  ASSERT_TRUE(second);
  LONG max_age = 0;
  EXPECT_EQ(second->get_MaxAge(&max_age), S_OK);
  EXPECT_EQ(max_age, -1) << "remembered answers as long as they are kept, unless told otherwise";
  EXPECT_EQ(second->put_MaxAge(-2), E_INVALIDARG);
  EXPECT_EQ(second->put_MaxAge(0), S_OK);
  object.Submit(u"alice@example.test");
  EXPECT_EQ(second->put_MaxAge(60), E_UNEXPECTED) << "the running check keeps what it was given";
  ASSERT_EQ(object.PollToEnd(), 3);
  EXPECT_EQ(seen, 0);
}

TEST(VerifierObject, CancelLeavesACompleteCheckAsItIs) {
  Object object([](std::string_view, const Settings&, Clock::time_point, const CancelSignal&, CheckLog&,
                   const std::function<void(CheckStatus)>&) { return Accepted("alice@example.test", "Accepted."); });
  object.Submit(u"alice@example.test");
  ASSERT_EQ(object.PollToEnd(), 3);
  const com::ComPtr<IEmailVerifier2> second = object.Second();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Cancel(), S_FALSE);
  VerifyReason reason = vrNone;
  EXPECT_EQ(second->get_Reason(&reason), S_OK);
  EXPECT_EQ(reason, vrMailboxAccepted);
  EXPECT_EQ(object.Text(&IEmailVerifier::get_ResultString), "Valid");
}

}  // namespace
}  // namespace verifier
