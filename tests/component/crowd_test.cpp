// Many checks at one mail server at once, each a client of its own with a
// server of its own, sharing one store: every client ends with a verdict,
// the mail server never sees more sessions at once than the limit, and a
// check that was killed holds its slot no longer than its lease.
//
// The mail server is the counting peer of crowd.test (tests/servers/
// peers.py, Crowd): it counts per EHLO name, and each test gives a name of
// its own, so tests running at once do not mix their counts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"
#include "tests/support/redis_db.h"
#include "tests/support/scratch.h"
#include "tests/support/test_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::ServersNet;

// The Redis database these tests write into, which no other test uses;
// they empty it before and after.
constexpr int kCrowdRedisDb = 11;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using testing_support::CrowdCounts;
using testing_support::CrowdSettings;

CrowdCounts ReadPeer(const std::string& helo) { return testing_support::ReadCrowdCounts(PROBE_SERVERS_DIR, helo); }

// One mailverify2 process, its standard output in a file; killed and
// reaped with the object if it still runs.
class Client {
 public:
  Client(const std::filesystem::path& out, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env)
      : out_(out) {
    std::vector<std::string> argv = {MAILVERIFY2_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = testing_support::SpawnWithOutput(argv, env, out.string());
  }
  ~Client() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The exit status, or -1 when the client was still running at `until`
  // (it is then killed) or died of a signal.
  int Wait(Clock::time_point until) {
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= until) return -1;
      std::this_thread::sleep_for(milliseconds(20));
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The client's server (its one child), or 0 when it has none yet.
  pid_t Server() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
  }

  // "Label : value" lines of what it printed.
  std::map<std::string, std::string> Fields() const {
    std::map<std::string, std::string> fields;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) {
      const std::size_t colon = line.find(" : ");
      if (colon == std::string::npos) continue;
      std::string label = line.substr(0, colon);
      label.erase(label.find_last_not_of(' ') + 1);
      fields[label] = line.substr(colon + 3);
    }
    return fields;
  }
  std::string Output() const { return testing_support::ReadFile(out_); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = 0;
};

// The environment a client needs to start the real component with settings.
std::map<std::string, std::string> ClientEnv(const testing_support::TestRegistry& registry,
                                             const std::string& settings) {
  registry.Register(VERIFIER_SERVER_PATH);
  testing_support::WriteFile(registry.dir() / "verifier.conf", settings);
  return {{"COM_REGISTRY_PATH", registry.registry().string()},
          {"VERIFIER_CONFIG", (registry.dir() / "verifier.conf").string()},
          {"LC_ALL", "C.UTF-8"}};
}

// The comment of a check that found every slot taken until its deadline.
const std::regex kLimited(
    R"(Limited here: no session slot came free before the deadline \([0-9]+ (sessions? with \S+|checks? of \S+) (was|were) running \(at most [0-9]+ at once\)\))");

void EmptyCrowdRedis(const std::string& net) {
  const std::string error = testing_support::EmptyRedisDb(testing_support::RedisHost(net), kCrowdRedisDb);
  ASSERT_EQ(error, "");
}

class Crowd : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    net_ = ServersNet();
    ASSERT_FALSE(net_.empty()) << "the loopback servers are not running";
    if (GetParam() == "Redis") EmptyCrowdRedis(net_);
  }
  void TearDown() override {
    if (GetParam() == "Redis" && !net_.empty()) EmptyCrowdRedis(net_);
  }
  std::string Store() const {
    if (GetParam() == "Redis")
      return "redis://" + testing_support::RedisHost(net_) + ":6379/" + std::to_string(kCrowdRedisDb);
    return "sqlite:" + (registry_.dir() / "store.sqlite3").string();
  }

  std::string net_;
  testing_support::TestRegistry registry_{"crowd-test"};
};

// 50 clients at once, 2 sessions at once per server address: each ends
// Valid, or Unknown with vrLimitedHere when its deadline came first, and
// the peer never sees a third session.
TEST_P(Crowd, FiftyClientsKeepToTheSessionLimit) {
  const int kClients = 50, kPerHost = 2;
  // The peer keeps names in lower case.
  const std::string helo = std::string(GetParam() == "Redis" ? "crowd-redis-" : "crowd-sqlite-") +
                           std::to_string(getpid()) + ".test";
  const auto env = ClientEnv(registry_, CrowdSettings(net_, Store(), helo, kPerHost, 4));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(std::make_unique<Client>(registry_.dir() / ("out" + std::to_string(i)),
                                               std::vector<std::string>{"user" + std::to_string(i) + "@crowd.test"},
                                               env));
  const Clock::time_point until = Clock::now() + seconds(120);
  int valid = 0, limited = 0;
  for (int i = 0; i < kClients; ++i) {
    const int code = clients[i]->Wait(until);
    const auto fields = clients[i]->Fields();
    const std::string reason = fields.count("Reason") ? fields.at("Reason") : "";
    if (code == 0 && reason == "MailboxAccepted (6)") {
      ++valid;
    } else if (code == 3 && reason == "LimitedHere (29)") {
      ++limited;
      EXPECT_TRUE(std::regex_search(fields.at("Comment"), kLimited)) << fields.at("Comment");
    } else {
      ADD_FAILURE() << "client " << i << " exited " << code << ":\n" << clients[i]->Output();
    }
  }
  const CrowdCounts peer = ReadPeer(helo);
  EXPECT_EQ(valid + limited, kClients);
  EXPECT_GT(valid, 0);
  // A Valid check held one session; a limited one none.
  EXPECT_EQ(peer.sessions, valid);
  EXPECT_GE(peer.most_at_once, 1);
  EXPECT_LE(peer.most_at_once, kPerHost);
  std::printf("%d Valid, %d limited here; the peer saw %d sessions, %d RCPTs, at most %d at once\n", valid,
              limited, peer.sessions, peer.rcpts, peer.most_at_once);
}

INSTANTIATE_TEST_SUITE_P(Stores, Crowd, testing::Values("SQLite", "Redis"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// A check killed while its session is held at the peer leaves its slot
// leased until its deadline + 5 s: a check in the meantime is limited
// here, and a check that waits gets the slot when the lease ends, and not
// long after.
TEST(CrowdLease, AKilledChecksSlotComesFreeWhenItsLeaseEnds) {
  const std::string net = ServersNet();
  ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
  const testing_support::TestRegistry registry("crowd-lease");
  const std::string helo = "crowd-killed-" + std::to_string(getpid()) + ".test";
  const auto env = ClientEnv(
      registry, CrowdSettings(net, "sqlite:" + (registry.dir() / "store.sqlite3").string(), helo, 1, 4));
  const int kKilledDeadlineS = 3;
  const double started = WallSeconds();
  // The peer holds the mailbox "stall" until the client goes.
  Client killed(registry.dir() / "killed", {"stall@crowd.test", std::to_string(kKilledDeadlineS)}, env);
  const Clock::time_point until = Clock::now() + seconds(60);
  while (ReadPeer(helo).sessions < 1 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  const double held_from = ReadPeer(helo).last_began;
  ASSERT_GT(held_from, 0) << "the peer never saw the session:\n" << killed.Output();
  const pid_t server = killed.Server();
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_EQ(killed.Wait(until), 4) << killed.Output();

  Client waits(registry.dir() / "waits", {"user1@crowd.test", "30"}, env);
  Client hurried(registry.dir() / "hurried", {"user2@crowd.test", "2"}, env);
  EXPECT_EQ(hurried.Wait(until), 3) << hurried.Output();
  const auto rushed = hurried.Fields();
  EXPECT_EQ(rushed.at("Reason"), "LimitedHere (29)");
  EXPECT_EQ(rushed.at("Comment").find("Limited here: no session slot came free before the deadline (1 session with " +
                                      net + ".25.36 was running (at most 1 at once))"),
            0u)
      << rushed.at("Comment");

  EXPECT_EQ(waits.Wait(until), 0) << waits.Output();
  EXPECT_EQ(waits.Fields().at("Reason"), "MailboxAccepted (6)");
  const CrowdCounts peer = ReadPeer(helo);
  EXPECT_EQ(peer.sessions, 2);
  // The lease ran from before the killed check's session to its deadline
  // (its start + 3 s, at the latest its session + 3 s) + 5 s, rounded up to
  // a second; the waiting check asks for a slot every 100-355 ms.
  EXPECT_GE(peer.last_began, started + kKilledDeadlineS + 5);
  EXPECT_LE(peer.last_began, held_from + kKilledDeadlineS + 5 + 1 + 2);
  std::printf("the killed check's session began %.2f s after its start; the next %.2f s after that\n",
              held_from - started, peer.last_began - held_from);
}

}  // namespace
