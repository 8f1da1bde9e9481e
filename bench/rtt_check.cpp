// A valid-mailbox check (alice@two-mx.test against the loopback Knot and
// Exim; alice@tls.test over STARTTLS) at a real round-trip time, counted in round trips: sequential
// against pipelined, and against the floor.
//
// The kernel here has no netem, so a relay in this process stands in front
// of the DNS server and the mail server and holds every datagram and every
// segment one_way ms each way (default 12.5: a 25 ms round trip). A new TCP
// connection is held 1.5 round trips before the relay opens its own to the
// server: the client's SYN and SYN-ACK, then the ACK that lets the server
// accept and greet, as a real handshake costs. Exim offers PIPELINING; for
// the sequential series the relay hides it (it turns the EHLO keyword into
// "XIPELINING", which no client knows).
//
// The floor is what the protocol cannot avoid: DNS 1 (the MX answer carries
// the hosts' addresses) + connect 1 + greeting 1 + EHLO 1 + one flight
// (MAIL, RCPT, catch-all RCPT) 1 = 5 round trips, QUIT not awaited.
// Sequential needs 7 (MAIL, RCPT and RCPT one at a time); STARTTLS adds 3
// (STARTTLS, the TLS 1.3 handshake, EHLO again).
//
// usage: bench_rtt_check SERVERS_DIR [rounds [one_way_ms]]   (default 20, 12.5)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "component/probe/deliverability.h"

using namespace bench;

namespace {

constexpr int kRelayDnsPort = 5353;
constexpr int kRelaySmtpPort = 2525;

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) Fail("bad address " + ip);
  return a;
}

int Bound(int type, const sockaddr_in& at) {
  const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) Fail("relay cannot bind");
  if (type == SOCK_STREAM && listen(fd, 16) != 0) Fail("relay cannot listen");
  return fd;
}

void SendAllBlocking(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      return;  // the other side went away; the pair closes on its read
    }
  }
}

// The relay: one thread, a poll loop and a queue of timed deliveries.
class DelayRelay {
 public:
  // Relays DNS to the Knot of net, and SMTP on port kRelaySmtpPort of each
  // of smtp_hosts to port 25 of the same address.
  DelayRelay(const std::string& net, const std::vector<std::string>& smtp_hosts, Clock::duration one_way)
      : one_way_(one_way), dns_server_(Address(net + ".53.53", 53)) {
    dns_in_ = Bound(SOCK_DGRAM, Address(net + ".53.53", kRelayDnsPort));
    dns_out_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    for (const std::string& host : smtp_hosts) smtp_in_.push_back(Bound(SOCK_STREAM, Address(host, kRelaySmtpPort)));
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
    thread_ = std::thread([this] { Run(); });
  }
  ~DelayRelay() {
    stop_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (auto& [id, pair] : pairs_) {
      close(pair.client);
      if (pair.server >= 0) close(pair.server);
    }
    for (int fd : {dns_in_, dns_out_, wake_[0], wake_[1]}) close(fd);
    for (int fd : smtp_in_) close(fd);
  }

  std::atomic<bool> hide_pipelining{false};

 private:
  struct Pair {
    int client = -1, server = -1;  // server is -1 until the emulated handshake is over
    sockaddr_in upstream{};        // the address the client connected to, port 25
    std::string early;             // client bytes that came before the server side was open
  };
  struct Event {
    enum Kind { Deliver, Open, Close, DnsToServer, DnsToClient } kind;
    int pair = 0;
    bool to_client = false;
    std::string bytes;
    sockaddr_in client{};
  };

  void At(Clock::duration delay, Event e) { queue_.emplace(Clock::now() + delay, std::move(e)); }

  void Fire(Event& e) {
    switch (e.kind) {
      case Event::DnsToServer:
        sendto(dns_out_, e.bytes.data(), e.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&dns_server_),
               sizeof dns_server_);
        return;
      case Event::DnsToClient:
        sendto(dns_in_, e.bytes.data(), e.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&e.client),
               sizeof e.client);
        return;
      default:
        break;
    }
    const auto it = pairs_.find(e.pair);
    if (it == pairs_.end()) return;
    Pair& p = it->second;
    if (e.kind == Event::Open) {
      p.server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(p.server, reinterpret_cast<const sockaddr*>(&p.upstream), sizeof p.upstream) != 0)
        Fail("relay cannot reach the mail server");
      const int one = 1;
      setsockopt(p.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fcntl(p.server, F_SETFL, O_NONBLOCK);
      if (!p.early.empty()) At(one_way_, Event{Event::Deliver, e.pair, false, std::move(p.early), {}});
      p.early.clear();
    } else if (e.kind == Event::Deliver) {
      SendAllBlocking(e.to_client ? p.client : p.server, e.bytes);
    } else {
      close(p.client);
      if (p.server >= 0) close(p.server);
      pairs_.erase(it);
    }
  }

  void Hide(std::string& bytes) const {
    if (!hide_pipelining) return;
    for (std::size_t at; (at = bytes.find("PIPELINING")) != std::string::npos;) bytes[at] = 'X';
  }

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {dns_in_, POLLIN, 0}, {dns_out_, POLLIN, 0}};
      for (int fd : smtp_in_) fds.push_back({fd, POLLIN, 0});
      const std::size_t first_pair = fds.size();
      std::vector<std::pair<int, bool>> owners;  // pair id, is client side
      for (auto& [id, p] : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        owners.emplace_back(id, true);
        if (p.server >= 0) {
          fds.push_back({p.server, POLLIN, 0});
          owners.emplace_back(id, false);
        }
      }
      // Timers to the microsecond: a poll in whole milliseconds would add
      // up to 1 ms to every hop.
      timespec timeout{1, 0};
      if (!queue_.empty()) {
        const auto wait = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(queue_.begin()->first - Clock::now()).count());
        timeout = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      }
      ppoll(fds.data(), fds.size(), &timeout, nullptr);
      while (!queue_.empty() && queue_.begin()->first <= Clock::now()) {
        Event e = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        Fire(e);
      }
      char buf[65536];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      if (fds[1].revents & POLLIN) {
        const ssize_t n = recvfrom(dns_in_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n >= 2) {
          dns_clients_[static_cast<uint16_t>(static_cast<unsigned char>(buf[0]) << 8 | static_cast<unsigned char>(buf[1]))] = from;
          At(one_way_, Event{Event::DnsToServer, 0, false, std::string(buf, static_cast<std::size_t>(n)), {}});
        }
      }
      if (fds[2].revents & POLLIN) {
        const ssize_t n = recv(dns_out_, buf, sizeof buf, 0);
        if (n >= 2) {
          const auto id = static_cast<uint16_t>(static_cast<unsigned char>(buf[0]) << 8 | static_cast<unsigned char>(buf[1]));
          if (const auto c = dns_clients_.find(id); c != dns_clients_.end())
            At(one_way_, Event{Event::DnsToClient, 0, true, std::string(buf, static_cast<std::size_t>(n)), c->second});
        }
      }
      for (std::size_t i = 3; i < first_pair; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int id = ++last_pair_;
        Pair& p = pairs_[id];
        p.client = client;
        socklen_t len = sizeof p.upstream;
        getsockname(client, reinterpret_cast<sockaddr*>(&p.upstream), &len);
        p.upstream.sin_port = htons(25);
        At(3 * one_way_, Event{Event::Open, id, false, {}, {}});
      }
      for (std::size_t i = first_pair; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const auto [id, client_side] = owners[i - first_pair];
        const auto it = pairs_.find(id);
        if (it == pairs_.end()) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
          At(one_way_, Event{Event::Close, id, false, {}, {}});
          continue;
        }
        std::string bytes(buf, static_cast<std::size_t>(n));
        if (client_side && it->second.server < 0) {
          it->second.early += bytes;
          continue;
        }
        if (!client_side) Hide(bytes);
        At(one_way_, Event{Event::Deliver, id, !client_side, std::move(bytes), {}});
      }
      if (fds[0].revents & POLLIN) {
        char drain[16];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }

  const Clock::duration one_way_;
  const sockaddr_in dns_server_;
  int dns_in_ = -1, dns_out_ = -1;
  std::vector<int> smtp_in_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::multimap<Clock::time_point, Event> queue_;
  std::map<int, Pair> pairs_;
  std::map<uint16_t, sockaddr_in> dns_clients_;
  int last_pair_ = 0;
};

// One whole probe of alice@domain through the relay (ms).
double Check(const char* domain, const verifier::Settings& settings, std::string& log_text) {
  verifier::CancelSignal cancel;
  verifier::CheckLog log;
  const auto t0 = Clock::now();
  const verifier::ProbeResult r = verifier::ProbeDeliverability(
      {"alice", domain, false, false}, settings, Clock::now() + std::chrono::seconds(20), cancel, log,
      [](verifier::CheckStatus) {});
  const double ms = Millis(Clock::now() - t0);
  log_text = log.Text();
  if (r.verdict != verifier::Verdict::Valid) Fail("the probe said " + r.comment + "\n" + log_text);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_rtt_check SERVERS_DIR [rounds [one_way_ms]]");
  const std::string net = ServersNet(argv[1]);
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
  const double one_way_ms = argc > 3 ? std::atof(argv[3]) : 12.5;
  if (!(one_way_ms >= 1 && one_way_ms <= 1000)) Fail("one_way_ms must be from 1 to 1000");
  const double rtt_ms = 2 * one_way_ms;
  DelayRelay relay(net, {net + ".25.1", net + ".25.3"}, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(one_way_ms)));

  verifier::Settings settings;
  settings.dns_servers = net + ".53.53:" + std::to_string(kRelayDnsPort);
  settings.smtp_port = kRelaySmtpPort;
  settings.allow_loopback = true;

  std::vector<double> pipelined, sequential, tls;
  std::string pipelined_log, sequential_log, tls_log;
  for (int round = -1; round < rounds; ++round) {  // one round to warm up
    relay.hide_pipelining = false;
    const double p = Check("two-mx.test", settings, pipelined_log);
    const double t = Check("tls.test", settings, tls_log);
    relay.hide_pipelining = true;
    const double s = Check("two-mx.test", settings, sequential_log);
    if (round < 0) continue;
    pipelined.push_back(p / rtt_ms);
    sequential.push_back(s / rtt_ms);
    tls.push_back(t / rtt_ms);
  }
  if (tls_log.find("TLS: TLSv1.3") == std::string::npos) Fail("the TLS check did not use TLS 1.3\n" + tls_log);
  if (pipelined_log.find("one flight of 3 commands") == std::string::npos) Fail("the pipelined check sent no flight");
  if (sequential_log.find("one flight") != std::string::npos) Fail("the sequential check pipelined");

  // TLS adds STARTTLS, the TLS 1.3 handshake and EHLO again.
  constexpr double kFloor = 5, kSequentialFloor = 7, kTlsFloor = 8;
  std::printf("valid-mailbox check of alice@two-mx.test through a %.1f ms (each way) relay, %d rounds\n", one_way_ms,
              rounds);
  std::printf("%-34s %8s %8s %8s %8s\n", Format("round trips of %.1f ms", rtt_ms).c_str(), "median", "p10", "p90",
              "floor");
  const auto row = [](const char* name, const std::vector<double>& v, double floor) {
    std::printf("%-34s %8.2f %8.2f %8.2f %8.0f\n", name, Median(v), Percentile(v, 0.1), Percentile(v, 0.9), floor);
  };
  row("pipelined (MAIL + 2 RCPT, 1 flight)", pipelined, kFloor);
  row("sequential (PIPELINING hidden)", sequential, kSequentialFloor);
  row("pipelined over STARTTLS (tls.test)", tls, kTlsFloor);
  const double ratio = Median(pipelined) / kFloor;
  std::printf("pipelined / floor of 5 round trips: %.3f; sequential / pipelined: %.3f\n", ratio,
              Median(sequential) / Median(pipelined));
  std::printf("the last pipelined check's log, to show where the time went:\n%s", pipelined_log.c_str());
  std::printf("the last check over STARTTLS:\n%s", tls_log.c_str());
  Summary("rtt", "valid-mailbox check at a 25 ms round trip / floor of 5 round trips",
          Format("%.3f (%.2f vs 5 round trips; sequential %.2f)", ratio, Median(pipelined), Median(sequential)));
  return 0;
}
