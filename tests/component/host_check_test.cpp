// The check of this host against the loopback DNS, mail and proxy servers,
// started for this suite alone in a network namespace of its own
// (host_check_netns.sh): whether any mail server's port 25 can be reached,
// what is wrong with the HELO name, what a single check says when nothing
// can be reached, and the finding kept in the store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/host_check.h"
#include "component/probe/deliverability.h"
#include "component/store/memory.h"
#include "component/store/store.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

const char kHeloDoubt[] =
    " (many mail servers refuse or distrust such a HELO, which can turn their answers into policy refusals)";

class HostCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("HOST_CHECK_SERVERS_DIR");
    if (!dir) GTEST_SKIP() << "runs in a namespace of its own: ctest -R host_check (host_check_netns.sh)";
    net_ = testing_support::ServersNetIn(dir);
    ASSERT_FALSE(net_.empty()) << "the servers in " << dir << " are not up";
    settings_.dns_servers = net_ + ".53.53:53";
    settings_.allow_loopback = true;
    settings_.store.kind = Settings::StoreLocation::Kind::Off;
    settings_.helo_name = "helo-good.test";
  }

  // The loopback block's address for a text holding @NET@.
  std::string At(std::string text) const {
    for (std::size_t at; (at = text.find("@NET@")) != std::string::npos;) text.replace(at, 5, net_);
    return text;
  }

  std::string net_;
  Settings settings_;
};

// two-mx.test's first server is Exim; unreachable.test's and many-a.test's
// refuse connections.
TEST_F(HostCheck, OneReachableServerIsEnoughAndTheHeloNameIsJudged) {
  struct Case {
    const char* helo;
    std::string finding;
  };
  const Case cases[] = {
      {"helo-good.test", ""},
      {"localhost", "the HELO name may be distrusted: helo_name \"localhost\" is not a fully qualified domain name"},
      {"mail", "the HELO name may be distrusted: helo_name \"mail\" is not a fully qualified domain name"},
      {"127.0.0.1", "the HELO name may be distrusted: helo_name \"127.0.0.1\" is not a fully qualified domain name"},
      {"helo-elsewhere.test",
       "the HELO name may be distrusted: helo_name \"helo-elsewhere.test\" has the address 127.0.0.9, not "
       "127.0.0.1, the one mail servers see from this machine; the PTR record of 127.0.0.1 names helo-good.test, "
       "not helo_name \"helo-elsewhere.test\""},
      {"nothing-here.test",
       "the HELO name may be distrusted: helo_name \"nothing-here.test\" has no A or AAAA record; the PTR record of "
       "127.0.0.1 names helo-good.test, not helo_name \"nothing-here.test\""},
  };
  settings_.host_check_domains = {"unreachable.test", "two-mx.test", "many-a.test"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helo);
    settings_.helo_name = c.helo;
    CheckLog log;
    const HostFinding found = CheckThisHost(settings_, nullptr, log);
    EXPECT_TRUE(found.can_verify);
    EXPECT_FALSE(found.from_store);
    EXPECT_EQ(found.finding, c.finding.empty() ? "" : c.finding + kHeloDoubt) << log.Text();
    EXPECT_NE(log.Text().find(At("connected to mail1.two-mx.test [@NET@.25.1] port 25 from 127.0.0.1")),
              std::string::npos)
        << log.Text();
  }
}

// Run by host_check_netns.sh with connections on loopback coming from
// 127.0.0.2, whose PTR record is missing.
TEST_F(HostCheck, AnAddressWithoutPtrIsReported) {
  if (!std::getenv("HOST_CHECK_SOURCE_WITHOUT_PTR")) GTEST_SKIP() << "needs connections from 127.0.0.2";
  settings_.host_check_domains = {"two-mx.test"};
  settings_.helo_name = "helo-noptr.test";
  CheckLog log;
  const HostFinding found = CheckThisHost(settings_, nullptr, log);
  EXPECT_TRUE(found.can_verify);
  EXPECT_EQ(found.finding,
            std::string("the HELO name may be distrusted: this machine's address 127.0.0.2 has no PTR record") +
                kHeloDoubt)
      << log.Text();
}

// A listener on address:25 whose accept queue is full: the kernel drops
// the next connection's SYN, as a firewall that blocks port 25 does.
class DroppingListener {
 public:
  explicit DroppingListener(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(25);
    const auto* where = reinterpret_cast<const sockaddr*>(&at);
    if (listener_ < 0 || filler_ < 0 || inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        bind(listener_, where, sizeof at) != 0 || listen(listener_, 0) != 0 || connect(filler_, where, sizeof at) != 0) {
      Close();
      throw std::runtime_error("cannot fill the accept queue at " + address + ":25");
    }
  }
  ~DroppingListener() { Close(); }
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;

 private:
  void Close() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
    filler_ = listener_ = -1;
  }
  int listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// Connections refused or never answered (each within its own timeout)
// mean this machine cannot verify; DNS that fails for every domain says
// nothing about port 25.
TEST_F(HostCheck, NoReachableServerMeansThisMachineCannotVerify) {
  const DroppingListener silent(net_ + ".25.77");
  settings_.connect_timeout_ms = 300;
  struct Case {
    std::vector<std::string> domains;
    const char* dns;
    bool can_verify;
    const char* finding;
  };
  const Case cases[] = {
      {{"unreachable.test", "many-a.test"}, "@NET@.53.53:53", false,
       "cannot verify from this machine: no mail server's port 25 could be reached (2 tried: a.unreachable.test "
       "[@NET@.25.20]: connection refused; host.many-a.test [@NET@.26.1]: connection refused; the network or "
       "provider may block outgoing port 25)"},
      {{"dropped.test", "unreachable.test"}, "@NET@.53.53:53", false,
       "cannot verify from this machine: no mail server's port 25 could be reached (2 tried: dropped.test "
       "[@NET@.25.77]: connection timed out; a.unreachable.test [@NET@.25.20]: connection refused; the network or "
       "provider may block outgoing port 25)"},
      // Nothing listens at .53.99.
      {{"unreachable.test", "two-mx.test"}, "@NET@.53.99:53", true,
       "the host check reached no mail server, and that says nothing about this machine (unreachable.test: could "
       "not contact the DNS server; two-mx.test: could not contact the DNS server)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finding);
    settings_.host_check_domains = c.domains;
    settings_.dns_servers = At(c.dns);
    CheckLog log;
    const HostFinding found = CheckThisHost(settings_, nullptr, log);
    EXPECT_EQ(found.can_verify, c.can_verify) << log.Text();
    EXPECT_EQ(found.finding, At(c.finding)) << log.Text();
  }
}

TEST_F(HostCheck, ThroughTheProxy) {
  struct Case {
    const char* proxy;
    std::vector<std::string> domains;
    bool can_verify;
    std::string finding;
  };
  const Case cases[] = {
      {"@NET@.10.80", {"unreachable.test", "two-mx.test"}, true, ""},
      {"@NET@.10.80",
       {"unreachable.test"},
       false,
       "cannot verify from this machine: the SOCKS5 proxy @NET@.10.80:1080 connected us to no mail server's port 25 "
       "(1 tried: a.unreachable.test [@NET@.25.20]: the SOCKS5 proxy @NET@.10.80:1080 could not connect: "
       "connection refused (reply 5))"},
      // Nothing listens there.
      {"@NET@.10.99",
       {"two-mx.test"},
       false,
       "cannot verify from this machine: the SOCKS5 proxy @NET@.10.99:1080 could not be reached: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    settings_.proxy.host = At(c.proxy);
    settings_.proxy.port = 1080;
    settings_.host_check_domains = c.domains;
    CheckLog log;
    const HostFinding found = CheckThisHost(settings_, nullptr, log);
    EXPECT_EQ(found.can_verify, c.can_verify) << log.Text();
    EXPECT_EQ(found.finding, At(c.finding)) << log.Text();
  }
}

// A single check that reaches no server of its domain asks about the host;
// one that reached a server does not.
TEST_F(HostCheck, ASingleCheckBlamesTheHostOnlyWhenNothingCanBeReached) {
  struct Case {
    const char* address;
    std::vector<std::string> host_domains;
    VerifyReason reason;
    std::string comment_start;
    bool host_checked;
  };
  const Case cases[] = {
      {"alice@unreachable.test", {"many-a.test"}, vrCannotVerifyHere,
       "cannot verify from this machine: no mail server's port 25 could be reached (1 tried: host.many-a.test", true},
      {"alice@unreachable.test", {"two-mx.test"}, vrNoServerReachable, "could not reach any mail server on port 25",
       true},
      {"alice@two-mx.test", {"many-a.test"}, vrMailboxAccepted, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    settings_.host_check_domains = c.host_domains;
    ProbeTarget target;
    const std::string address = c.address;
    target.local_part = address.substr(0, address.find('@'));
    target.ascii_domain = address.substr(address.find('@') + 1);
    CheckLog log;
    CancelSignal cancel;
    const ProbeResult r = ProbeDeliverability(target, settings_, std::chrono::steady_clock::now() + std::chrono::seconds(20), cancel, log,
                                              [](CheckStatus) {});
    EXPECT_EQ(r.reason, c.reason) << r.comment << "\n" << log.Text();
    EXPECT_EQ(r.comment.rfind(c.comment_start, 0), 0u) << r.comment;
    EXPECT_EQ(log.Text().find("host check:") != std::string::npos, c.host_checked) << log.Text();
  }
}

// The finding is kept for an hour: a second call, whose DNS is now out of
// reach, is answered from the store without a question or a connection,
// and a single check takes it from there too.
TEST_F(HostCheck, TheFindingIsRememberedForAnHour) {
  const testing_support::TempDir dir("host-check-store");
  settings_.store.kind = Settings::StoreLocation::Kind::Sqlite;
  settings_.store.path = (dir.path / "store.sqlite3").string();
  settings_.host_check_domains = {"unreachable.test"};
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(settings_, error);
  ASSERT_TRUE(store) << error;

  CheckLog first_log;
  CheckMemory first(store.get(), "", settings_, first_log);
  const HostFinding learnt = CheckThisHost(settings_, &first, first_log);
  ASSERT_FALSE(learnt.can_verify) << first_log.Text();
  ASSERT_FALSE(learnt.from_store);

  settings_.dns_servers = net_ + ".53.99:53";
  CheckLog again_log;
  CheckMemory again(store.get(), "", settings_, again_log);
  const HostFinding recalled = CheckThisHost(settings_, &again, again_log);
  EXPECT_TRUE(recalled.from_store);
  EXPECT_FALSE(recalled.can_verify);
  EXPECT_EQ(recalled.finding, learnt.finding);
  EXPECT_NE(again_log.Text().find("store: the host check, learnt "), std::string::npos) << again_log.Text();
  EXPECT_EQ(again_log.Text().find("DNS ?"), std::string::npos) << again_log.Text();
  EXPECT_EQ(again_log.Text().find("connecting"), std::string::npos) << again_log.Text();

  // Another HELO name is another finding: it is checked afresh.
  settings_.helo_name = "helo-elsewhere.test";
  CheckLog other_log;
  CheckMemory other(store.get(), "", settings_, other_log);
  EXPECT_FALSE(CheckThisHost(settings_, &other, other_log).from_store) << other_log.Text();

  // A single check whose domain's server cannot be reached gets the kept
  // finding (its own DNS now fails, so an address literal it is).
  settings_.helo_name = "helo-good.test";
  ProbeTarget target;
  target.local_part = "alice";
  target.ascii_domain = net_ + ".25.21";
  target.domain_is_literal = true;
  CheckLog check_log;
  CheckMemory check(store.get(), "", settings_, check_log);
  CancelSignal cancel;
  const ProbeResult r = ProbeDeliverability(target, settings_, std::chrono::steady_clock::now() + std::chrono::seconds(20), cancel,
                                            check_log, [](CheckStatus) {}, &check);
  EXPECT_EQ(r.reason, vrCannotVerifyHere) << check_log.Text();
  EXPECT_EQ(r.comment, learnt.finding);
  EXPECT_NE(check_log.Text().find("store: the host check"), std::string::npos) << check_log.Text();
}

// A finding that says nothing about the machine is not kept.
TEST_F(HostCheck, ADnsOutageIsNotRemembered) {
  const testing_support::TempDir dir("host-check-store");
  settings_.store.kind = Settings::StoreLocation::Kind::Sqlite;
  settings_.store.path = (dir.path / "store.sqlite3").string();
  settings_.dns_servers = net_ + ".53.99:53";
  settings_.host_check_domains = {"two-mx.test"};
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(settings_, error);
  ASSERT_TRUE(store) << error;
  for (int i = 0; i < 2; ++i) {
    CheckLog log;
    CheckMemory memory(store.get(), "", settings_, log);
    const HostFinding found = CheckThisHost(settings_, &memory, log);
    EXPECT_FALSE(found.from_store) << log.Text();
    EXPECT_TRUE(found.can_verify);
  }
}

}  // namespace
}  // namespace verifier
