// The real client against the real component: what a user sees for a bad
// address, a good one without probing, and full checks against the loopback
// DNS and mail servers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// Drives the real component through the interface directly, to see what the
// client's dots hide: the status values and the deadline.
class ComponentObject : public testing::Test {
 protected:
  void SetUp() override {
    registry_.Register(VERIFIER_SERVER_PATH);
    setenv("COM_REGISTRY_PATH", registry_.registry().c_str(), 1);
    const std::string net = ServersNet();
    ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
    testing_support::WriteFile(registry_.dir() / "verifier.conf",
                               "dns_servers = " + net + ".53.53:53\nallow_loopback = yes\nstore = off\n");
    setenv("VERIFIER_CONFIG", (registry_.dir() / "verifier.conf").c_str(), 1);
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
    std::string utf8;
    for (UINT i = 0; i < SysStringLen(text); ++i) utf8 += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
    SysFreeString(text);
    return utf8;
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
