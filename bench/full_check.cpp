// Benchmark 4: a valid-mailbox check (alice@two-mx.test) against the
// loopback Knot and Exim, against the round trips the protocol needs.
//
// Three series, interleaved round by round:
//  - the check through the component: put_Email on a fresh server, then
//    get_Status every 0.1 ms until complete (the client's own 100 ms pause is
//    benchmark 1's subject, not this one's);
//  - the same deliverability stage called in this process, with its DNS
//    lookup timed apart, and once more as the first call of a freshly
//    started process (as the component's is), to split the component's time;
//  - a minimal client: one UDP MX query, TCP connect, banner, EHLO, MAIL
//    and two RCPTs in one flight (PIPELINING) and QUIT (sent, not waited
//    for, as the component does), each step timed. Its total, the sum of those round trips, is the floor.
// The figure is the ratio of the component's median to the floor's median.
// The minimal client also times, apart from its sum, the second DNS round
// the component makes (A and AAAA of both mail hosts, in parallel).
//
// usage: bench_full_check SERVERS_DIR [rounds [poll_us]]   (default 40, 100)
//        bench_full_check --probe-once [thread]  (the fresh-process series,
//        on the main thread or a new one; settings from $VERIFIER_CONFIG;
//        prints milliseconds)
#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "component/probe/deliverability.h"
#include "component/probe/dns.h"
#include "platform/objbase.h"
#include "tests/support/loopback_servers.h"
#include "verifier/email_verifier.h"

using namespace bench;

namespace {

constexpr int kIoTimeoutMs = 5000;

// The minimal client's steps, in order.
const char* const kSteps[] = {"DNS MX query (UDP)", "TCP connect", "banner", "EHLO",
                              "MAIL + 2 RCPT (one flight)", "QUIT (sent)"};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

std::vector<unsigned char> Query(const std::string& name, uint16_t id, unsigned char type) {
  std::vector<unsigned char> q = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0x01, 0x00,
                                  0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<unsigned char>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.insert(q.end(), {0, 0, type, 0, 1});  // root, type, class IN
  return q;
}

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, kIoTimeoutMs) == 1;
}

// Reads one whole SMTP reply (the last line has a space after the code);
// returns its code, or 0 on failure.
int ReadReply(int fd, std::string& pending) {
  for (;;) {
    size_t line_start = 0;
    for (size_t nl; (nl = pending.find("\r\n", line_start)) != std::string::npos; line_start = nl + 2) {
      if (nl - line_start >= 4 && pending[line_start + 3] == ' ') {
        const int code = std::atoi(pending.substr(line_start, 3).c_str());
        pending.erase(0, nl + 2);
        return code;
      }
    }
    if (!WaitReadable(fd)) return 0;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return 0;
    pending.append(buffer, static_cast<size_t>(got));
  }
}

bool Command(int fd, const std::string& line, std::string& pending, int expect) {
  const std::string text = line + "\r\n";
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return false;
  return ReadReply(fd, pending) == expect;
}

// A and AAAA of both mail hosts at once, as the component asks them (us).
double SecondDnsRound(const std::string& net) {
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in dns{};
  dns.sin_family = AF_INET;
  dns.sin_port = htons(53);
  inet_pton(AF_INET, (net + ".53.53").c_str(), &dns.sin_addr);
  if (connect(udp, reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0) Fail("connect to the DNS server");
  const auto t0 = Clock::now();
  uint16_t id = static_cast<uint16_t>(t0.time_since_epoch().count());
  for (const char* host : {"mail1.two-mx.test", "mail2.two-mx.test"})
    for (const unsigned char type : {1, 28}) {
      const auto q = Query(host, id++, type);
      send(udp, q.data(), q.size(), 0);
    }
  unsigned char answer[1500];
  for (int got = 0; got < 4; ++got)
    if (!WaitReadable(udp) || recv(udp, answer, sizeof answer, 0) < 12) Fail("no answer to A/AAAA");
  const double us = Micros(Clock::now() - t0);
  close(udp);
  return us;
}

// One run of the minimal client; fills the time of each step (microseconds).
void MinimalClient(const std::string& net, double* step_us) {
  const std::string dns_ip = net + ".53.53", mx_ip = net + ".25.1";
  int step = 0;
  auto t = Clock::now();
  auto lap = [&] {
    const auto now = Clock::now();
    step_us[step++] = Micros(now - t);
    t = now;
  };
  // DNS
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in dns{};
  dns.sin_family = AF_INET;
  dns.sin_port = htons(53);
  inet_pton(AF_INET, dns_ip.c_str(), &dns.sin_addr);
  const auto query = Query("two-mx.test", static_cast<uint16_t>(Clock::now().time_since_epoch().count()), 15);
  unsigned char answer[1500];
  if (connect(udp, reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0 ||
      send(udp, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size()) || !WaitReadable(udp))
    Fail("no DNS answer from " + dns_ip);
  const ssize_t got = recv(udp, answer, sizeof answer, 0);
  close(udp);
  if (got < 12 || (answer[3] & 0x0F) != 0 || (answer[6] << 8 | answer[7]) == 0) Fail("bad MX answer");
  lap();
  // TCP
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in mx{};
  mx.sin_family = AF_INET;
  mx.sin_port = htons(25);
  inet_pton(AF_INET, mx_ip.c_str(), &mx.sin_addr);
  const timeval limit{kIoTimeoutMs / 1000, 0};  // bounds connect too
  setsockopt(tcp, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(tcp, reinterpret_cast<sockaddr*>(&mx), sizeof mx) != 0) Fail("cannot connect to " + mx_ip);
  const int one = 1;
  setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  lap();
  std::string pending;
  if (ReadReply(tcp, pending) != 220) Fail("no banner from " + mx_ip);
  lap();
  if (!Command(tcp, "EHLO localhost", pending, 250)) Fail("EHLO refused");
  lap();
  // Exim offers PIPELINING, as the probe uses it: one flight, three replies.
  if (!Command(tcp, "MAIL FROM:<>\r\nRCPT TO:<alice@two-mx.test>\r\nRCPT TO:<x5f0c2a9e1d7b3846c0ae@two-mx.test>",
               pending, 250) ||
      ReadReply(tcp, pending) != 250 || ReadReply(tcp, pending) != 550)
    Fail("the flight was not answered 250, 250, 550");
  lap();
  send(tcp, "QUIT\r\n", 6, MSG_NOSIGNAL);
  close(tcp);
  lap();
}

std::string ReadSelf() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) Fail("readlink /proc/self/exe");
  return std::string(path, static_cast<size_t>(n));
}

std::string Text(IEmailVerifier* v, HRESULT (STDMETHODCALLTYPE IEmailVerifier::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (FAILED((v->*get)(&text))) return "<failed>";
  std::string out;
  for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  SysFreeString(text);
  return out;
}

// One check through the component, from put_Email to status 3 (ms).
double ComponentCheck(long poll_ns) {
  IEmailVerifier* v = nullptr;
  if (FAILED(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                              reinterpret_cast<void**>(&v))))
    Fail("cannot create the component");
  BSTR address = SysAllocString(u"alice@two-mx.test");
  const auto t0 = Clock::now();
  if (v->put_Email(address) != S_OK) Fail("put_Email failed");
  LONG status = 0;
  const timespec pause{0, poll_ns};
  // The component ends every check by its deadline (20 s here); this only
  // keeps a broken one from holding the benchmark.
  while (v->get_Status(&status) == S_OK && status != 3 && Clock::now() - t0 < std::chrono::seconds(30))
    nanosleep(&pause, nullptr);
  const double ms = Millis(Clock::now() - t0);
  SysFreeString(address);
  if (status != 3) Fail("get_Status failed");
  const std::string result = Text(v, &IEmailVerifier::get_ResultString);
  if (result != "Valid") Fail("the component said " + result + ": " + Text(v, &IEmailVerifier::get_Comment));
  v->Release();
  return ms;
}

struct Table {
  void Row(const char* name, const std::vector<double>& v) {
    std::printf("%-40s %9.3f %9.3f %9.3f\n", name, Median(v), Percentile(v, 0.1), Percentile(v, 0.9));
  }
};

// Setting up and tearing down a c-ares channel as the probe does for each
// check (options, server list), without any query (ms).
double ChannelSetUp(const verifier::Settings& settings) {
  const auto t0 = Clock::now();
  ares_options options{};
  options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH;
  options.timeout = settings.dns_timeout_ms;
  options.tries = settings.dns_tries;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS) !=
          ARES_SUCCESS ||
      ares_set_servers_ports_csv(channel, settings.dns_servers.c_str()) != ARES_SUCCESS)
    Fail("c-ares set-up failed");
  ares_destroy(channel);
  return Millis(Clock::now() - t0);
}

verifier::Settings LoadConfig(const std::string& path) {
  verifier::Settings settings;
  if (const std::string error = verifier::LoadSettings(path, true, settings); !error.empty()) Fail(error);
  return settings;
}

// The probe stage once, timed from inside a fresh process (ms).
double ProbeOnce(const verifier::Settings& settings) {
  verifier::CancelSignal cancel;
  verifier::CheckLog log;
  const auto t0 = Clock::now();
  const verifier::ProbeResult r = verifier::ProbeDeliverability(
      {"alice", "two-mx.test", false, false}, settings, Clock::now() + std::chrono::seconds(20), cancel, log,
      [](verifier::CheckStatus) {});
  const double ms = Millis(Clock::now() - t0);
  if (r.verdict != verifier::Verdict::Valid) Fail("the probe said " + r.comment);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--probe-once") {
    const char* config = std::getenv("VERIFIER_CONFIG");
    if (!config) Fail("--probe-once needs VERIFIER_CONFIG");
    const verifier::Settings settings = LoadConfig(config);
    if (argc == 3 && std::string(argv[2]) == "thread") {
      // As the component runs it: on a thread started for the check, timed
      // from just before the thread starts.
      const auto t0 = Clock::now();
      std::thread worker([&] { ProbeOnce(settings); });
      worker.join();
      std::printf("%.4f\n", Millis(Clock::now() - t0));
    } else {
      std::printf("%.4f\n", ProbeOnce(settings));
    }
    return 0;
  }
  if (argc < 2) Fail("usage: bench_full_check SERVERS_DIR [rounds]");
  const std::string net = ServersNet(argv[1]);
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
  // How often get_Status is asked; more often makes the figure finer and
  // the server busier.
  const long poll_us = argc > 3 ? std::max(10, std::min(999, std::atoi(argv[3]))) : 100;
  TempDir dir;
  const std::string config = dir.path() + "/verifier.conf";
  WriteFile(config, testing_support::LoopbackSettings(net));
  setenv("COM_REGISTRY_PATH", WriteRegistry(dir.path(), VERIFIER_SERVER_PATH).c_str(), 1);
  setenv("VERIFIER_CONFIG", config.c_str(), 1);
  CoInitialize(nullptr);

  const verifier::Settings settings = LoadConfig(config);
  verifier::CancelSignal cancel;
  const std::string self = ReadSelf();

  std::vector<double> component_ms, engine_ms, engine_dns_ms, channel_ms, fresh_ms, fresh_thread_ms, floor_ms, second_dns_ms;
  std::vector<std::vector<double>> step_ms(kStepCount);
  for (int round = -2; round < rounds; ++round) {  // two rounds to warm up
    const double component = ComponentCheck(poll_us * 1000);

    const auto deadline = Clock::now() + std::chrono::seconds(20);
    verifier::CheckLog log;
    auto t0 = Clock::now();
    const verifier::ProbeResult r = verifier::ProbeDeliverability({"alice", "two-mx.test", false, false}, settings,
                                                                   deadline, cancel, log, [](verifier::CheckStatus) {});
    const double engine = Millis(Clock::now() - t0);
    if (r.verdict != verifier::Verdict::Valid) Fail("the probe said " + r.comment);
    verifier::CheckLog quiet;
    t0 = Clock::now();
    {
      verifier::MailRouteLookup lookup(settings, deadline, cancel, quiet);
      if (lookup.Start("two-mx.test") == verifier::RouteStatus::Hosts) lookup.Finish();
    }
    const double engine_dns = Millis(Clock::now() - t0);
    const double channel = ChannelSetUp(settings);

    const Finished fresh = RunProgram({self, "--probe-once"}, {});
    const Finished fresh_thread = RunProgram({self, "--probe-once", "thread"}, {});
    if (fresh.exit_code != 0 || fresh_thread.exit_code != 0) Fail("the fresh-process probe failed");

    double steps[kStepCount];
    MinimalClient(net, steps);
    const double second_dns = SecondDnsRound(net);
    if (round < 0) continue;
    fresh_ms.push_back(std::atof(fresh.out.c_str()));
    fresh_thread_ms.push_back(std::atof(fresh_thread.out.c_str()));
    second_dns_ms.push_back(second_dns / 1e3);
    component_ms.push_back(component);
    engine_ms.push_back(engine);
    engine_dns_ms.push_back(engine_dns);
    channel_ms.push_back(channel);
    double total = 0;
    for (int s = 0; s < kStepCount; ++s) {
      step_ms[static_cast<size_t>(s)].push_back(steps[s] / 1e3);
      total += steps[s] / 1e3;
    }
    floor_ms.push_back(total);
  }
  CoUninitialize();

  std::printf("valid-mailbox check of alice@two-mx.test, %d rounds, get_Status every %ld us (milliseconds)\n",
              rounds, poll_us);
  std::printf("%-40s %9s %9s %9s\n", "", "median", "p10", "p90");
  Table t;
  t.Row("component: put_Email to complete", component_ms);
  t.Row("probe stage, new process, new thread", fresh_thread_ms);
  t.Row("probe stage, new process, main thread", fresh_ms);
  t.Row("probe stage in-process, warm", engine_ms);
  t.Row("  its DNS lookup (MX, then A + AAAA)", engine_dns_ms);
  t.Row("    of which c-ares channel set-up", channel_ms);
  t.Row("minimal client: sum of round trips", floor_ms);
  for (int s = 0; s < kStepCount; ++s) t.Row((std::string("  ") + kSteps[s]).c_str(), step_ms[static_cast<size_t>(s)]);
  t.Row("(not in the sum) A + AAAA of both hosts", second_dns_ms);
  const double ratio = Median(component_ms) / Median(floor_ms);
  std::printf("ratio of medians, component / round trips: %.3f\n", ratio);
  std::printf("  probe stage in a new process / round trips: %.3f\n", Median(fresh_ms) / Median(floor_ms));
  std::printf("  probe stage in-process, warm / round trips: %.3f\n", Median(engine_ms) / Median(floor_ms));
  Summary("4", "valid-mailbox check / sum of round trips",
          Format("%.3f (%.2f vs %.2f ms)", ratio, Median(component_ms), Median(floor_ms)));
  return 0;
}
