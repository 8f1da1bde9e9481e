// The real client against the real component: what a user sees for a bad
// address, a good one without probing, and full checks against the loopback
// DNS and mail servers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "platform/objbase.h"
#include "tests/console/client_runner.h"
#include "tests/support/client_report.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/scratch.h"
#include "tests/support/test_registry.h"
#include "verifier/email_verifier.h"

namespace {

// The loopback block the server fixture chose ("127.N").
using testing_support::ServersNet;

ClientResult Check(const std::string& address, const std::string& config) {
  const testing_support::SettingsFile file(config);
  ClientRun run;
  run.args = {address};
  run.server_path = VERIFIER_SERVER_PATH;
  run.env["VERIFIER_CONFIG"] = file.path();
  return RunClient(run);
}

struct ComponentCase {
  const char* name;
  std::string address;
  bool needs_servers;
  std::string email, result;
  std::vector<std::string> comment_has, log_has;
};

void PrintTo(const ComponentCase& c, std::ostream* os) { *os << c.name; }

class Component : public testing::TestWithParam<ComponentCase> {};

TEST_P(Component, ClientShowsTheComponentsVerdict) {
  const ComponentCase& c = GetParam();
  std::string config = "probe = no\n";
  if (c.needs_servers) {
    const std::string net = ServersNet();
    ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
    config = testing_support::LoopbackSettings(net);
  }
  const ClientResult r = Check(c.address, config);
  // The whole report, its log ending with a line end so that the closing
  // frame stands on its own line.
  const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ(report->email, c.email);
  EXPECT_EQ(report->result, c.result);
  for (const auto& words : c.comment_has)
    EXPECT_NE(report->comment.find(words), std::string::npos) << report->comment;
  for (const auto& words : c.log_has)
    EXPECT_NE(report->log.find(words), std::string::npos) << words << "\n" << report->log;
  EXPECT_EQ(r.exit_code, 0);
  if (r.server_pid > 0) {
    EXPECT_FALSE(ProcessAlive(r.server_pid));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Component,
    testing::Values(
        ComponentCase{"BadSyntax", "john..doe@example.test", false, "john..doe@example.test", "Invalid",
                      {"not valid", "two dots in a row"}, {"syntax: invalid", "verdict: Invalid"}},
        ComponentCase{"CleanedButNotProbed", " Fred <Fred.Bloggs@EXAMPLE.test> ", false,
                      "Fred.Bloggs@example.test", "Unknown",
                      {"deliverability was not checked", "display name"},
                      {"cleaning: ", "syntax: valid", "probing is off", "verdict: Unknown"}},
        // Bytes that are not text reach the component as U+FFFD: never a
        // mailbox to probe.
        ComponentCase{"UnreadableBytes", "\xFF\xFE@example.test", false, "", "Invalid",
                      {"the input held bytes that could not be read as text"}, {"character U+FFFD at position 1"}},
        ComponentCase{"ReservedInvalidDomain", "someone@nowhere.invalid", false, "someone@nowhere.invalid", "Invalid",
                      {".invalid"}, {"special-use"}},
        ComponentCase{"MailboxAccepted", "alice@two-mx.test", true, "alice@two-mx.test", "Valid",
                      {"accepted"}, {"DNS ? two-mx.test MX", "C: RCPT TO:<alice@two-mx.test>", "S: 250"}},
        ComponentCase{"MailboxUnknown", "zed@two-mx.test", true, "zed@two-mx.test", "Invalid",
                      {"does not exist"}, {"550 5.1.1"}},
        ComponentCase{"DomainMissing", "alice@nosuch.test", true, "alice@nosuch.test", "Invalid",
                      {"does not exist"}, {"NXDOMAIN"}}),
    [](const testing::TestParamInfo<ComponentCase>& info) { return info.param.name; });

// An address inside the input limit that is almost all comments: the report
// names the first few and counts the rest instead of growing with the input.
TEST(ComponentReport, CommentFloodStaysSmall) {
  std::string address;
  while (address.size() + 3 + 13 <= 16 * 1024) address += "(x)";
  address += "a@example.com";
  const ClientResult r = Check(address, "probe = no\n");
  const std::optional<testing_support::ShownReport> report = testing_support::ReadReport(r.out);
  ASSERT_TRUE(report) << r.out.substr(0, 4096);
  EXPECT_EQ(report->result, "Unknown");
  EXPECT_EQ(report->email, "a@example.com");
  EXPECT_LT(r.out.size(), 4096u) << r.out.substr(0, 4096);
  const std::string named = "removed the comment \"(x)\", removed the comment \"(x)\", removed the comment \"(x)\", "
                            "removed 5454 more comments (5457 in all).";
  EXPECT_NE(report->comment.find("cleaning " + named), std::string::npos) << report->comment;
  EXPECT_NE(report->log.find("cleaning: removed 5454 more comments (5457 in all)\n"), std::string::npos) << report->log;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace

namespace {

// Registers the real component in `registry` and has it read `settings`
// (COM starts the server with this process's environment).
void UseRealComponent(const testing_support::TestRegistry& registry, const std::string& settings) {
  registry.Register(VERIFIER_SERVER_PATH);
  setenv("COM_REGISTRY_PATH", registry.registry().c_str(), 1);
  testing_support::WriteFile(registry.dir() / "verifier.conf", settings);
  setenv("VERIFIER_CONFIG", (registry.dir() / "verifier.conf").c_str(), 1);
}

// The text of a string the component handed out, non-ASCII as '?'; frees it.
std::string Narrow(BSTR text) {
  std::string narrow;
  for (UINT i = 0; i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  SysFreeString(text);
  return narrow;
}

// Drives the real component through the interface directly, to see what the
// client's dots hide: the status values and the deadline.
class ComponentObject : public testing::Test {
 protected:
  void SetUp() override {
    const std::string net = ServersNet();
    ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
    UseRealComponent(registry_, "dns_servers = " + net + ".53.53:53\nallow_loopback = yes\nstore = off\n");
    CoInitialize(nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                               reinterpret_cast<void**>(&verifier_)),
              S_OK);
  }
  void TearDown() override {
    if (verifier_) verifier_->Release();
    CoUninitialize();
    unsetenv("COM_REGISTRY_PATH");
    unsetenv("VERIFIER_CONFIG");
  }
  // Polls until complete; returns each status value seen, in order, once.
  std::vector<LONG> PollToEnd() {
    std::vector<LONG> seen;
    LONG status = -1;
    for (int polls = 0; status != 3 && polls < 3000; ++polls) {
      EXPECT_EQ(verifier_->get_Status(&status), S_OK);
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      Sleep(5);
    }
    return seen;
  }
  std::string Text(HRESULT (STDMETHODCALLTYPE IEmailVerifier::*accessor)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((verifier_->*accessor)(&text), S_OK);
    return Narrow(text);
  }
  const testing_support::TestRegistry registry_{"component"};
  IEmailVerifier* verifier_ = nullptr;
};

TEST_F(ComponentObject, StatusMovesThroughTheStagesToComplete) {
  BSTR pending = nullptr;
  EXPECT_EQ(verifier_->get_ResultString(&pending), static_cast<HRESULT>(0x8000000Au)) << "no verdict yet";
  BSTR address = SysAllocString(u"alice@two-mx.test");
  ASSERT_EQ(verifier_->put_Email(address), S_OK);
  EXPECT_EQ(verifier_->put_Email(address), E_UNEXPECTED) << "one instance checks one address";
  SysFreeString(address);
  const std::vector<LONG> seen = PollToEnd();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 3);
  // Stages only move forward: syntax (1), DNS (2), mail server (4), complete (3).
  const std::vector<LONG> order = {1, 2, 4, 3};
  size_t at = 0;
  for (const LONG value : seen) {
    while (at < order.size() && order[at] != value) ++at;
    EXPECT_LT(at, order.size()) << "status " << value << " out of order";
  }
  EXPECT_EQ(Text(&IEmailVerifier::get_ResultString), "Valid");
  EXPECT_EQ(Text(&IEmailVerifier::get_ResultString), "Valid") << "each call hands out a new string";
  LONG code = -1;
  EXPECT_EQ(verifier_->get_ResultCode(&code), S_OK);
  EXPECT_EQ(code, 0);
}

TEST_F(ComponentObject, DeadlineEndsACheckThatWouldWaitLonger) {
  // The stalling peer never answers RCPT, and the reply timeout is 30 s.
  ASSERT_EQ(verifier_->put_Timeout(1), S_OK);
  BSTR address = SysAllocString(u"alice@stall.test");
  ASSERT_EQ(verifier_->put_Email(address), S_OK);
  SysFreeString(address);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<LONG> seen = PollToEnd();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(seen.back(), 3);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(Text(&IEmailVerifier::get_ResultString), "Unknown");
  const std::string comment = Text(&IEmailVerifier::get_Comment);
  EXPECT_NE(comment.find("ran out of time"), std::string::npos) << comment;
}

}  // namespace

namespace {

using testing_support::FillNet;

// One family of verdicts as a program reads it through IEmailVerifier2.
struct ReasonRow {
  const char* name;
  std::string address;
  std::string settings;  // added to the loopback settings (deadline 20 s, reply timeout 5 s)
  LONG timeout;          // put_Timeout first when > 0
  bool cancel;           // Cancel() as soon as the mail server is being asked
  const char* result;
  VerifyReason reason;
  LONG smtp_code;
  std::string enhanced, mail_host;  // mail_host names addresses as @NET@.25.1
  LONG retry_after;
  bool disposable;
  std::string suggestion;
};

void PrintTo(const ReasonRow& row, std::ostream* os) { *os << row.name; }

// How a caller comes by IEmailVerifier2.
enum class Activation { kSecondDirectly, kFirstThenQuery };

class ComponentReasons : public testing::TestWithParam<std::tuple<ReasonRow, Activation>> {
 protected:
  void SetUp() override {
    const ReasonRow& row = std::get<0>(GetParam());
    net_ = ServersNet();
    ASSERT_FALSE(net_.empty()) << "the loopback servers are not running";
    UseRealComponent(registry_, testing_support::LoopbackSettings(net_) + row.settings);
    CoInitialize(nullptr);
    if (std::get<1>(GetParam()) == Activation::kSecondDirectly) {
      ASSERT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier2,
                                 reinterpret_cast<void**>(&verifier_)),
                S_OK);
    } else {
      IEmailVerifier* first = nullptr;
      ASSERT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                                 reinterpret_cast<void**>(&first)),
                S_OK);
      const HRESULT found = first->QueryInterface(IID_IEmailVerifier2, reinterpret_cast<void**>(&verifier_));
      first->Release();
      ASSERT_EQ(found, S_OK);
    }
  }
  void TearDown() override {
    if (verifier_) verifier_->Release();
    CoUninitialize();
    unsetenv("COM_REGISTRY_PATH");
    unsetenv("VERIFIER_CONFIG");
  }
  std::string Text(HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*accessor)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((verifier_->*accessor)(&text), S_OK);
    return Narrow(text);
  }
  LONG Number(HRESULT (STDMETHODCALLTYPE IEmailVerifier2::*accessor)(LONG*)) {
    LONG value = -1;
    EXPECT_EQ((verifier_->*accessor)(&value), S_OK);
    return value;
  }

  std::string net_;
  const testing_support::TestRegistry registry_{"component2"};
  IEmailVerifier2* verifier_ = nullptr;
};

TEST_P(ComponentReasons, AProgramReadsWhyTheCheckEndedAsItDid) {
  const ReasonRow& row = std::get<0>(GetParam());
  EXPECT_EQ(verifier_->Cancel(), S_FALSE) << "nothing submitted, nothing to cancel";
  VerifyReason reason = vrNone;
  EXPECT_EQ(verifier_->get_Reason(&reason), E_PENDING);
  if (row.timeout > 0) {
    ASSERT_EQ(verifier_->put_Timeout(row.timeout), S_OK);
  }
  BSTR address = SysAllocStringLen(nullptr, static_cast<UINT>(row.address.size()));
  for (size_t i = 0; i < row.address.size(); ++i) address[i] = static_cast<unsigned char>(row.address[i]);
  ASSERT_EQ(verifier_->put_Email(address), S_OK);
  SysFreeString(address);

  // Until the status is 3 the new properties have no value. Asked before the
  // status, so a check completing in between is no false alarm.
  LONG status = 0;
  for (int polls = 0; status != 3 && polls < 6000; ++polls) {
    const HRESULT early = verifier_->get_Reason(&reason);
    ASSERT_EQ(verifier_->get_Status(&status), S_OK);
    if (status != 3) {
      EXPECT_EQ(early, E_PENDING) << "status " << status;
    }
    if (row.cancel && status == 4) {
      EXPECT_EQ(verifier_->Cancel(), S_OK);
      ASSERT_EQ(verifier_->get_Status(&status), S_OK);
      EXPECT_EQ(status, 3) << "a cancelled check is complete when Cancel returns";
      EXPECT_EQ(verifier_->Cancel(), S_FALSE) << "a second Cancel finds nothing running";
    }
    Sleep(5);
  }
  ASSERT_EQ(status, 3);

  const std::string comment = Text(&IEmailVerifier2::get_Comment);
  SCOPED_TRACE("comment: " + comment);
  EXPECT_EQ(Text(&IEmailVerifier2::get_ResultString), row.result);
  ASSERT_EQ(verifier_->get_Reason(&reason), S_OK);
  EXPECT_EQ(reason, row.reason) << VerifyReasonName(reason);
  EXPECT_EQ(Number(&IEmailVerifier2::get_SmtpCode), row.smtp_code);
  EXPECT_EQ(Text(&IEmailVerifier2::get_EnhancedCode), row.enhanced);
  EXPECT_EQ(Text(&IEmailVerifier2::get_MailHost), FillNet(row.mail_host, net_));
  EXPECT_EQ(Number(&IEmailVerifier2::get_RetryAfter), row.retry_after);
  VARIANT_BOOL disposable = VARIANT_FALSE;
  EXPECT_EQ(verifier_->get_IsDisposable(&disposable), S_OK);
  EXPECT_EQ(disposable, row.disposable ? VARIANT_TRUE : VARIANT_FALSE);
  EXPECT_EQ(Text(&IEmailVerifier2::get_Suggestion), row.suggestion);
  const std::string reply = Text(&IEmailVerifier2::get_SmtpReply);
  if (row.smtp_code != 0) {
    EXPECT_EQ(reply.rfind(std::to_string(row.smtp_code) + " ", 0), 0u) << reply;
  } else {
    EXPECT_EQ(reply, "");
  }
  // Whole milliseconds, rounded down: a check answered by DNS alone may take
  // less than one; one that reached its deadline took all of it.
  const LONG deadline_ms = row.timeout > 0 ? row.timeout * 1000 : 20000;
  const LONG elapsed = Number(&IEmailVerifier2::get_Elapsed);
  if (!row.mail_host.empty()) {
    EXPECT_GT(elapsed, 0);
  }
  EXPECT_GE(elapsed, row.timeout * 1000);
  EXPECT_LE(elapsed, deadline_ms + 2000) << "the deadline and its grace";

  // Cancel on a complete check changes nothing.
  EXPECT_EQ(verifier_->Cancel(), S_FALSE);
  EXPECT_EQ(Text(&IEmailVerifier2::get_ResultString), row.result);
  ASSERT_EQ(verifier_->get_Reason(&reason), S_OK);
  EXPECT_EQ(reason, row.reason);
  EXPECT_EQ(Text(&IEmailVerifier2::get_Comment), comment);
}

const ReasonRow kReasonRows[] = {
    {"Accepted", "alice@two-mx.test", "", 0, false,
     "Valid", vrMailboxAccepted, 250, "", "mail1.two-mx.test [@NET@.25.1]", 0, false, ""},
    {"MailboxUnknown", "zed@two-mx.test", "", 0, false,
     "Invalid", vrMailboxUnknown, 550, "5.1.1", "mail1.two-mx.test [@NET@.25.1]", 0, false, ""},
    {"MailboxFull", "full@two-mx.test", "", 0, false,
     "Risky", vrMailboxFull, 552, "5.2.2", "mail1.two-mx.test [@NET@.25.1]", 0, false, ""},
    // Exim's deferral names its time; the scripted greylisting peer's does not.
    // That peer defers a (client, sender, mailbox) for 300 s from its first
    // RCPT, far longer than the fixture's servers run in one ctest run.
    {"GreylistedWithItsTime", "greylisted@two-mx.test", "", 0, false,
     "Unknown", vrTemporaryRefusal, 451, "4.7.1", "mail1.two-mx.test [@NET@.25.1]", 120, false, ""},
    {"GreylistedWithoutATime", "alice@greylist.test", "", 0, false,
     "Unknown", vrTemporaryRefusal, 451, "4.7.1", "greylist.test [@NET@.25.11]", 300, false, ""},
    {"SenderRefused", "alice@two-mx.test", "mail_from = blocked@verifier.test\n", 0, false,
     "Unknown", vrSenderRefused, 550, "5.7.1", "mail1.two-mx.test [@NET@.25.1]", 0, false, ""},
    // The stalling peer never answers RCPT.
    {"DeadlineReached", "alice@stall.test", "", 1, false, "Unknown", vrDeadlineReached, 0, "", "", 0, false, ""},
    {"Cancelled", "alice@stall.test", "", 0, true, "Unknown", vrCancelled, 0, "", "", 0, false, ""},
    // What the lists say, with the verdict they shape.
    {"Disposable", "alice@mailinator.com", "", 0, false,
     "Risky", vrDisposableDomain, 250, "", "mail1.two-mx.test [@NET@.25.1]", 0, true, ""},
    {"Suggested", "alice@gmail.con", "", 0, false,
     "Invalid", vrDomainNotFound, 0, "", "", 0, false, "alice@gmail.com"},
};

INSTANTIATE_TEST_SUITE_P(
    Rows, ComponentReasons,
    testing::Combine(testing::ValuesIn(kReasonRows), testing::Values(Activation::kSecondDirectly, Activation::kFirstThenQuery)),
    [](const testing::TestParamInfo<std::tuple<ReasonRow, Activation>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Activation::kSecondDirectly ? "_Second" : "_FirstThenQuery");
    });

}  // namespace

namespace {

// mailverify2 as a script runs it: every line it prints and its exit status.
struct SampleRow {
  const char* name;
  std::vector<std::string> args;
  bool real_component;  // false: the scripted component, which has IEmailVerifier alone
  int exit_code;
  std::string out;  // @NET@ for the servers' block; the elapsed time as N, the comment as ...
};

void PrintTo(const SampleRow& row, std::ostream* os) { *os << row.name; }

class Sample2 : public testing::TestWithParam<SampleRow> {};

TEST_P(Sample2, PrintsWhatAScriptActsOnAndExitsByTheResult) {
  const SampleRow& row = GetParam();
  const std::string net = ServersNet();
  ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
  const testing_support::SettingsFile settings(testing_support::LoopbackSettings(net));
  ClientRun run;
  run.program = MAILVERIFY2_PATH;
  run.args = row.args;
  if (row.real_component) {
    run.server_path = VERIFIER_SERVER_PATH;
    run.env["VERIFIER_CONFIG"] = settings.path();
  }
  const ClientResult r = RunClient(run);
  // The comment is the component's English, tested with the client; the
  // time varies.
  std::string shown = std::regex_replace(r.out, std::regex("\n(Elapsed +: )[0-9]+ ms\n"), "\n$1N ms\n");
  shown = std::regex_replace(shown, std::regex("\n(Comment +: ).+\n"), "\n$1...\n");
  EXPECT_EQ(shown, FillNet(row.out, net)) << r.out;
  EXPECT_EQ(r.exit_code, row.exit_code);
}

// What mailverify2 prints for a check that Exim's first host answered and
// the lists said nothing about.
std::string Shown(const std::string& email, const std::string& result, const std::string& reason,
                  const std::string& code, const std::string& enhanced, const std::string& reply,
                  const std::string& retry_after) {
  return "Email         : " + email + "\n"
         "Result        : " + result + "\n"
         "Reason        : " + reason + "\n"
         "SMTP code     : " + code + "\n"
         "Enhanced code : " + enhanced + "\n"
         "SMTP reply    : " + reply + "\n"
         "Mail host     : mail1.two-mx.test [@NET@.25.1]\n"
         "Disposable    : no\n"
         "Free provider : no\n"
         "Role account  : no\n"
         "Suggestion    : \n"
         "Retry after   : " + retry_after + " s\n"
         "Elapsed       : N ms\n"
         "Comment       : ...\n";
}

const std::string kUsage = "usage: mailverify2 ADDRESS [TIMEOUT_SECONDS (1-3600)]\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, Sample2,
    testing::Values(
        SampleRow{"Valid", {"alice@two-mx.test"}, true, 0,
                  Shown("alice@two-mx.test", "Valid", "MailboxAccepted (6)", "250", "", "250 Accepted", "0")},
        SampleRow{"Invalid", {"zed@two-mx.test", "30"}, true, 1,
                  Shown("zed@two-mx.test", "Invalid", "MailboxUnknown (7)", "550", "5.1.1",
                        "550 5.1.1 <zed@two-mx.test>: User unknown", "0")},
        SampleRow{"Risky", {"full@two-mx.test"}, true, 2,
                  Shown("full@two-mx.test", "Risky", "MailboxFull (9)", "552", "5.2.2",
                        "552 5.2.2 <full@two-mx.test>: mailbox full", "0")},
        SampleRow{"Unknown", {"greylisted@two-mx.test"}, true, 3,
                  Shown("greylisted@two-mx.test", "Unknown", "TemporaryRefusal (12)", "451", "4.7.1",
                        "451 4.7.1 Greylisted, please try again in 120 seconds", "120")},
        SampleRow{"NoAddress", {}, true, 4, kUsage},
        SampleRow{"TimeoutOutOfRange", {"alice@two-mx.test", "0"}, true, 4, kUsage},
        SampleRow{"TimeoutNotANumber", {"alice@two-mx.test", "30s"}, true, 4, kUsage},
        SampleRow{"OlderComponent", {"alice@two-mx.test"}, false, 4,
                  "ERROR: the installed component is older than IEmailVerifier2 (80004002); update it, or use "
                  "IEmailVerifier alone\n"}),
    [](const testing::TestParamInfo<SampleRow>& info) { return info.param.name; });

}  // namespace
