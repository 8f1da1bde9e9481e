// Checks through a SOCKS5 proxy: the "proxy" setting; whole checks through
// the fixture's microsocks proxies to its Exim, with and without a login,
// and a proxy that cannot be reached or cannot reach the mail host; then
// the bytes on the wire and the odd replies a scripted proxy gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "component/check_pipeline.h"
#include "component/probe/socks5.h"
#include "component/settings.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

using testing_support::ReadFile;
using testing_support::ServersNet;

TEST(ProxySetting, ReadFromTheSettingsFile) {
  const struct {
    std::string value;
    std::string error;  // "" when taken
    std::string host;
    int port;
    std::string user, password;
  } cases[] = {
      {"socks5://127.0.0.1:1080", "", "127.0.0.1", 1080, "", ""},
      {"socks5://localhost:9050/", "", "127.0.0.1", 9050, "", ""},
      {"socks5://relay:pa%40ss%3Aword@[::1]:1080", "", "::1", 1080, "relay", "pa@ss:word"},
      {"socks5://relay:a:b@10.0.0.1:1080", "", "10.0.0.1", 1080, "relay", "a:b"},
      {"http://127.0.0.1:1080", "needs socks5://[user:password@]host:port", "", 0, "", ""},
      {"socks5h://127.0.0.1:1080", "resolved by our own DNS", "", 0, "", ""},
      {"socks5://proxy.example.net:1080", "the proxy's IP address (or localhost), not a host name", "", 0, "", ""},
      {"socks5://127.0.0.1", "needs socks5://", "", 0, "", ""},
      {"socks5://127.0.0.1:0", "a port from 1 to 65535", "", 0, "", ""},
      {"socks5://relay@127.0.0.1:1080", "a login is user:password", "", 0, "", ""},
      {"socks5://relay:pw%4@127.0.0.1:1080", "a login is user:password", "", 0, "", ""},
      {"socks5://:secret@127.0.0.1:1080", "a password of 1 to 255 bytes each", "", 0, "", ""},
      {"socks5://relay:secret@127.0.0.1:99999", "a port from 1 to 65535", "", 0, "", ""},
      {"", "has no value", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const testing_support::SettingsFile file("probe = yes\nproxy = " + c.value + "\n");
    Settings s;
    s.store.kind = Settings::StoreLocation::Kind::Off;  // each check asks afresh
    const std::string error = LoadSettings(file.path(), true, s);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(s.proxy.host, c.host);
      EXPECT_EQ(s.proxy.port, c.port);
      EXPECT_EQ(s.proxy.user, c.user);
      EXPECT_EQ(s.proxy.password, c.password);
    } else {
      EXPECT_NE(error.find(":2: "), std::string::npos) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // An error never repeats a password.
      EXPECT_EQ(error.find("secret"), std::string::npos) << error;
      EXPECT_TRUE(s.proxy.host.empty());
    }
  }
}

struct Row {
  const char* name;
  std::string proxy;  // the setting's value, @NET@ for the fixture's block
  std::string address;
  Verdict verdict;
  std::vector<std::string> comment_has, log_has, log_lacks;
};

std::string Fill(const std::string& text, const std::string& net) { return testing_support::FillNet(text, net); }

TEST(ProxyChecks, ThroughMicrosocksOnLoopback) {
  const std::string net = ServersNet();
  ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
  const Row rows[] = {
      {"NoLogin", "socks5://@NET@.10.80:1080", "alice@two-mx.test", Verdict::Valid, {"accepted"},
       {"through the SOCKS5 proxy @NET@.10.80:1080", "SOCKS5: the proxy connected to @NET@.25.1 port 25", "S: 250"},
       {}},
      {"Login", "socks5://relay:s3cret-pw@@NET@.10.82:1080", "alice@two-mx.test", Verdict::Valid, {"accepted"},
       {"as user \"relay\"", "SOCKS5: the proxy accepted the login", "S: 250"}, {"s3cret-pw"}},
      {"WrongPassword", "socks5://relay:wrong-pw@@NET@.10.82:1080", "alice@two-mx.test", Verdict::Unknown,
       {"the SOCKS5 proxy @NET@.10.82:1080 refused the user name \"relay\" and its password",
        "the proxy itself failed, so no other address was tried"},
       {}, {"wrong-pw", "C: ", "mail2.two-mx.test ["}},
      {"LoginNeeded", "socks5://@NET@.10.82:1080", "alice@two-mx.test", Verdict::Unknown,
       {"the SOCKS5 proxy @NET@.10.82:1080 wants a login"}, {}, {"C: "}},
      // A proxy that fails itself would fail alike for the second mail host.
      // A proxy that takes the connection and says nothing has failed
      // itself: asking it for the second mail host would only wait again.
      {"SilentProxy", "socks5://@NET@.10.84:1080", "alice@two-mx.test", Verdict::Unknown,
       {"the SOCKS5 proxy @NET@.10.84:1080 took the connection but did not answer within 2000 ms",
        "the proxy itself failed, so no other address was tried"},
       {"not trying any further address: the SOCKS5 proxy itself failed"}, {"C: ", "mail2.two-mx.test ["}},
      {"ProxyUnreachable", "socks5://@NET@.25.20:1080", "alice@two-mx.test", Verdict::Unknown,
       {"the SOCKS5 proxy @NET@.25.20:1080 could not be reached: connection refused",
        "the proxy itself failed, so no other address was tried"},
       {"not trying any further address: the SOCKS5 proxy itself failed"}, {"C: ", "mail2.two-mx.test ["}},
      // Both mail hosts refuse connections: the proxy says so for each.
      {"ProxyCannotConnect", "socks5://@NET@.10.80:1080", "alice@unreachable.test", Verdict::Unknown,
       {"the SOCKS5 proxy @NET@.10.80:1080 could not connect: connection refused (reply 5)"},
       {"SOCKS5: the proxy could not connect to @NET@.25.20 port 25",
        "SOCKS5: the proxy could not connect to @NET@.25.21 port 25"},
       {"the proxy itself failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settings s;
    s.store.kind = Settings::StoreLocation::Kind::Off;  // each check asks afresh
    s.dns_servers = net + ".53.53:53";
    s.allow_loopback = true;
    s.connect_timeout_ms = 2000;
    s.reply_timeout_ms = 5000;
    const testing_support::SettingsFile file("proxy = " + Fill(row.proxy, net) + "\n");
    ASSERT_EQ(LoadSettings(file.path(), true, s), "");
    CancelSignal cancel;
    CheckLog log;
    const CheckOutcome out = RunCheck(row.address, s, std::chrono::steady_clock::now() + std::chrono::seconds(20),
                                      cancel, log, [](CheckStatus) {});
    const std::string text = log.Text();
    EXPECT_EQ(VerdictWord(out.verdict), std::string(VerdictWord(row.verdict))) << out.comment << "\n" << text;
    for (const auto& words : row.comment_has)
      EXPECT_NE(out.comment.find(Fill(words, net)), std::string::npos) << out.comment;
    for (const auto& words : row.log_has) EXPECT_NE(text.find(Fill(words, net)), std::string::npos) << words << "\n" << text;
    for (const auto& words : row.log_lacks) {
      EXPECT_EQ(text.find(words), std::string::npos) << words << "\n" << text;
      EXPECT_EQ(out.comment.find(words), std::string::npos) << words << "\n" << out.comment;
    }
  }
}

// A whole check of address through the fixture's microsocks without a login.
CheckOutcome CheckThroughMicrosocks(const std::string& address, const std::string& net, bool allow_loopback,
                                    CheckLog& log) {
  Settings s;
  s.store.kind = Settings::StoreLocation::Kind::Off;  // each check asks afresh
  s.dns_servers = net + ".53.53:53";
  s.allow_loopback = allow_loopback;
  s.proxy.host = net + ".10.80";
  s.proxy.port = 1080;
  CancelSignal cancel;
  return RunCheck(address, s, std::chrono::steady_clock::now() + std::chrono::seconds(20), cancel, log,
                  [](CheckStatus) {});
}

// The mail server sees the proxy's address (microsocks -b), not ours.
TEST(ProxyChecks, TheMailServerSeesTheProxy) {
  const std::string net = ServersNet();
  ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
  CheckLog log;
  const CheckOutcome out = CheckThroughMicrosocks("zed@two-mx.test", net, true, log);
  EXPECT_EQ(out.verdict, Verdict::Invalid) << out.comment;
  std::string exim_dir = ReadFile(std::string(PROBE_SERVERS_DIR) + "/exim-dir");
  while (!exim_dir.empty() && exim_dir.back() == '\n') exim_dir.pop_back();
  const std::string mainlog = ReadFile(exim_dir + "/log/mainlog");
  // "H=(localhost) [127.N.10.81] F=<> rejected RCPT <zed@two-mx.test>: ..."
  EXPECT_NE(mainlog.find("[" + net + ".10.81] F=<> rejected RCPT <zed@two-mx.test>"), std::string::npos) << mainlog;
}

// Screening still judges the mail host's address the proxy is asked for:
// a loopback mail host is refused before the proxy is contacted.
TEST(ProxyChecks, SpecialAddressesAreStillRefused) {
  const std::string net = ServersNet();
  ASSERT_FALSE(net.empty()) << "the loopback servers are not running";
  CheckLog log;
  const CheckOutcome out = CheckThroughMicrosocks("alice@two-mx.test", net, false, log);
  EXPECT_EQ(out.verdict, Verdict::Unknown);
  EXPECT_NE(out.comment.find("dead end"), std::string::npos) << out.comment;
  EXPECT_EQ(log.Text().find("SOCKS5"), std::string::npos) << log.Text();
}

// A scripted proxy on 127.0.0.1 for what microsocks never does: odd and
// broken replies. Each step reads what the client sends (kept for the
// test), then answers; an empty answer with `hang_up` closes.
class ScriptedProxy {
 public:
  struct Step {
    std::size_t read;
    std::string answer;
    bool hang_up = false;
  };
  explicit ScriptedProxy(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedProxy() {
    Finish();
    close(listener_);
  }
  int port() const { return port_; }
  // Waits for the script to end; then every byte the client sent.
  const std::string& Finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (const Step& step : steps_) {
      std::string got(step.read, '\0');
      std::size_t have = 0;
      while (have < step.read) {
        const ssize_t n = recv(fd, got.data() + have, step.read - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      received_ += got.substr(0, have);
      if (!step.answer.empty()) send(fd, step.answer.data(), step.answer.size(), MSG_NOSIGNAL);
      if (step.hang_up) {
        close(fd);
        return;
      }
    }
    // Hold the connection until the client closes it.
    char c;
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 3000) == 1) (void)recv(fd, &c, 1, 0);
    close(fd);
  }

  std::vector<Step> steps_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(ProxyWire, RequestsAndOddReplies) {
  IpAddress target;
  ASSERT_TRUE(ParseIpAddress("192.0.2.1", target));
  const std::string greeting = Bytes({5, 1, 0});
  const std::string connect = Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 25});
  const std::string bound = Bytes({1, 127, 0, 0, 1, 0x04, 0x38});
  const struct {
    const char* name;
    std::string user, password;
    std::vector<ScriptedProxy::Step> steps;
    IoStatus status;
    std::string detail;    // fragment; "" on success
    std::string request;   // every byte the proxy should have received
    int deadline_ms = 5000;  // the check's; the connection's timeout is 500 ms
  } cases[] = {
      {"Success", "", "", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0}) + bound}}, IoStatus::Ok, "", greeting + connect},
      // A bound address given as a name (ATYP 3) is read to its end.
      {"BoundName", "", "", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 3, 5}) + "proxy" + Bytes({0, 25})}},
       IoStatus::Ok, "", greeting + connect},
      {"Login", "relay", "pw", {{3, Bytes({5, 2})}, {10, Bytes({1, 0})}, {10, Bytes({5, 0, 0}) + bound}}, IoStatus::Ok,
       "", Bytes({5, 1, 2}) + Bytes({1, 5}) + "relay" + Bytes({2}) + "pw" + connect},
      {"NotSocks", "", "", {{3, "HTTP/1.1 400 Bad Request\r\n", true}}, IoStatus::ProxyFailed,
       "sent something that is not a SOCKS5 reply (first byte 0x48)", greeting},
      {"UnofferedMethod", "", "", {{3, Bytes({5, 2})}}, IoStatus::ProxyFailed,
       "chose login method 0x02, which was not offered", greeting},
      // A refusal of this address: another address may fare better.
      {"RulesetRefusal", "", "", {{3, Bytes({5, 0})}, {10, Bytes({5, 2, 0}) + bound}}, IoStatus::Failed,
       "could not connect: connection not allowed by ruleset (reply 2)", greeting + connect},
      {"UnknownAddressType", "", "", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 9})}}, IoStatus::ProxyFailed,
       "sent an unknown address type 0x09 in its reply", greeting + connect},
      {"HangsUp", "", "", {{3, "", true}}, IoStatus::ProxyFailed, "closed the connection during the handshake", greeting},
      // Answers the greeting, then never the request: bounded by the
      // timeout, and not the proxy's own failure, as the mail host it
      // connects to may be what keeps it.
      {"Silent", "", "", {{3, Bytes({5, 0})}, {10, ""}}, IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy",
       greeting + connect},
      // Says nothing at all: the proxy's failure, whatever the address.
      {"SilentFromTheStart", "", "", {{3, ""}}, IoStatus::ProxyFailed,
       "took the connection but did not answer within 500 ms", greeting},
      // The same silence cut short by the check's deadline is no verdict
      // on the proxy.
      {"SilentUntilTheDeadline", "", "", {{3, ""}}, IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy",
       greeting, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    IoResult r;
    bool connected = false;
    {
      ScriptedProxy proxy(c.steps);
      Settings::Proxy setting;
      setting.host = "127.0.0.1";
      setting.port = proxy.port();
      setting.user = c.user;
      setting.password = c.password;
      CancelSignal cancel;
      CheckLog log;
      os::UniqueSocket socket;
      r = ConnectThroughSocks5(setting, target, 25, Clock::now() + std::chrono::milliseconds(c.deadline_ms),
                               std::chrono::milliseconds(500), cancel, log, socket);
      connected = static_cast<bool>(socket);
      if (!c.password.empty()) {
        EXPECT_EQ(log.Text().find(c.password), std::string::npos) << log.Text();
      }
      received = proxy.Finish();
    }
    EXPECT_EQ(r.status, c.status) << r.detail;
    if (c.detail.empty()) {
      EXPECT_TRUE(connected);
    } else {
      EXPECT_FALSE(connected);
      EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    }
    EXPECT_EQ(received, c.request);
  }
}

}  // namespace
}  // namespace verifier
