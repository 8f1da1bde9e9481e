// DNS lookups against the loopback Knot server (tests/servers/): how the
// resolver reads its server list, and that a failed allocation inside a
// c-ares callback becomes the answer's failure instead of unwinding through
// c-ares.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <string>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/dns.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/loopback_servers.h"

namespace verifier {
namespace {

std::string Fill(const std::string& text) {
  static const std::string net = testing_support::ServersNet();
  return testing_support::FillNet(text, net);
}

Settings DnsSettings(const std::string& servers) {
  Settings s;
  s.dns_servers = Fill(servers);
  s.dns_timeout_ms = 500;
  s.dns_tries = 2;
  return s;
}

Clock::time_point Deadline() { return Clock::now() + std::chrono::seconds(10); }

TEST(Dns, TheServerListIsReadAsTheSettingsReaderReadsIt) {
  ASSERT_FALSE(testing_support::ServersNet().empty()) << "the loopback servers are not up";
  // Blanks around the entries, a default port, an IPv6 server that is not
  // there: each form the settings take.
  for (const char* list : {"@NET@.53.53:53, @NET@.53.53:53", "@NET@.53.53 , [::1]:5353"}) {
    SCOPED_TRACE(list);
    const Settings settings = DnsSettings(list);
    CheckLog log;
    CancelSignal cancel;
    MailRouteLookup lookup(settings, Deadline(), cancel, log);
    ASSERT_EQ(lookup.Start("two-mx.test"), RouteStatus::Hosts) << lookup.route().why << "\n" << log.Text();
    EXPECT_EQ(lookup.route().hosts.size(), 2u);
  }
}

TEST(Dns, AnAllocationFailingInsideCaresIsTheAnswersFailure) {
  ASSERT_FALSE(testing_support::ServersNet().empty()) << "the loopback servers are not up";
  const Settings settings = DnsSettings("@NET@.53.53:53");
  int recorded = 0;
  bool completed = false;
  // Each allocation of a lookup fails in turn, until one runs through.
  for (long succeed = 0; !completed && succeed < 100000; ++succeed) {
    CheckLog log;
    CancelSignal cancel;
    auto lookup = std::make_unique<MailRouteLookup>(settings, Deadline(), cancel, log);
    {
      testing_support::FailAllocations fail(succeed, 1);
      try {
        if (lookup->Start("two-mx.test") == RouteStatus::Hosts) lookup->Finish();
      } catch (const std::bad_alloc&) {
        // Thrown by our own code, outside c-ares: the check's caller handles it.
      }
      // Torn down out of memory too: c-ares calls back for what is pending.
      MailRoute route = std::move(lookup->route());
      lookup.reset();
      completed = !fail.refused();
      if (route.why.find("Out of memory") != std::string::npos) ++recorded;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(recorded, 0) << "no failure inside a callback was recorded in its answer";
}

}  // namespace
}  // namespace verifier
