#include "component/host_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>  // gethostname (winsock2.h has it on Windows)
#endif

#include "component/ascii.h"
#include "component/probe/address_policy.h"
#include "component/probe/dns.h"
#include "component/probe/io.h"
#include "component/probe/socks5.h"

namespace verifier {
namespace {

// Mail hosts of one domain looked at before giving up on it: its first few
// by preference, as a sender would.
constexpr std::size_t kHostsPerDomain = 3;

// What trying to reach one domain's mail server ended with.
struct Reach {
  enum class Kind {
    Connected,
    Failed,       // a connection was tried and not made: refused, timed out, unreachable
    ProxyFailed,  // the SOCKS5 proxy itself failed
    NoDns,        // DNS gave no address to try (a failure, or no mail server)
    Stopped,      // out of time, cancelled, or our own shortage
  } kind = Kind::Stopped;
  std::string domain;
  std::string detail;              // for a user: "mx.example.com [192.0.2.1]: connection refused"
  std::optional<IpAddress> local;  // our side of a direct connection
};

std::string Join(const std::vector<std::string>& items, const char* separator = "; ") {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::optional<IpAddress> LocalAddress(os::Socket s) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  IpAddress local;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    std::memcpy(local.bytes.data(), &in.sin_addr, 4);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    local.family = AF_INET6;
    std::memcpy(local.bytes.data(), &in6.sin6_addr, 16);
  } else {
    return std::nullopt;
  }
  return local;
}

// One connection to address, direct or through the proxy; the socket is
// closed at once: being connected is the answer, no greeting is needed.
Reach Connect(Reach reach, const std::string& where, const IpAddress& address, const Settings& settings,
              Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log) {
  const std::chrono::milliseconds timeout =
      std::min<std::chrono::milliseconds>(std::chrono::milliseconds(settings.connect_timeout_ms), kHostConnectTime);
  const bool cut_short = deadline < Clock::now() + timeout;  // the check's end comes before the timeout
  const std::string port = std::to_string(settings.smtp_port);
  log.Line("host check: " + reach.domain + ": connecting to " + where + " port " + port);
  os::UniqueSocket socket;
  const bool direct = settings.proxy.host.empty();
  const IoResult r = direct ? ConnectTcp(address, settings.smtp_port, std::min(deadline, Clock::now() + timeout),
                                         cancel, socket)
                            : ConnectThroughSocks5(settings.proxy, address, settings.smtp_port, deadline, timeout,
                                                   cancel, log, socket);
  if (r.ok()) {
    if (direct) reach.local = LocalAddress(socket.get());
    log.Line("host check: " + reach.domain + ": connected to " + where + " port " + port +
             (reach.local ? " from " + reach.local->Text() : std::string()));
    reach.kind = Reach::Kind::Connected;
    return reach;
  }
  log.Line("host check: " + reach.domain + ": connection to " + where + " port " + port + " failed: " + r.detail);
  reach.detail = where + ": " + r.detail;
  if (r.status == IoStatus::ProxyFailed) {
    reach.kind = Reach::Kind::ProxyFailed;
    reach.detail = r.detail;
  } else if (r.status == IoStatus::Cancelled || r.status == IoStatus::NoDescriptors ||
             (r.status == IoStatus::TimedOut && cut_short)) {
    reach.kind = Reach::Kind::Stopped;
  } else {
    reach.kind = Reach::Kind::Failed;
  }
  return reach;
}

// The first address of the domain's first mail hosts that the probe would
// connect to, and one connection to it.
Reach TryDomain(const std::string& domain, const Settings& settings, Clock::time_point deadline,
                const CancelSignal& cancel, CheckLog& log) {
  Reach reach;
  reach.domain = domain;
  MailRouteLookup lookup(settings, deadline, cancel, log);
  const RouteStatus status = lookup.Start(domain);
  if (status == RouteStatus::Cancelled || status == RouteStatus::OutOfTime) {
    reach.detail = domain + ": DNS did not answer in time";
    return reach;
  }
  if (status != RouteStatus::Hosts) {
    reach.kind = Reach::Kind::NoDns;
    reach.detail = domain + ": " + (status == RouteStatus::Failed ? lookup.route().why : "DNS names no mail server");
    return reach;
  }
  std::vector<std::string> why;
  const std::vector<MailHost>& hosts = lookup.route().hosts;
  for (std::size_t i = 0; i < hosts.size() && i < kHostsPerDomain; ++i) {
    for (const int family : {AF_INET, AF_INET6}) {
      if (lookup.Resolve(i, family) != WaitResult::Ready) {
        reach.detail = domain + ": DNS did not answer in time";
        return reach;
      }
      for (const IpAddress& address : lookup.Addresses(i, family)) {
        const std::string where = hosts[i].name + " [" + address.Text() + "]";
        if (const std::string refused = RefusedAddressReason(address, settings.allow_loopback); !refused.empty()) {
          why.push_back(where + " is " + refused);
          continue;
        }
        return Connect(reach, where, address, settings, deadline, cancel, log);
      }
    }
  }
  reach.kind = Reach::Kind::NoDns;
  reach.detail = domain + ": no mail server address to try" + (why.empty() ? "" : " (" + Join(why) + ")");
  log.Line("host check: " + reach.detail);
  return reach;
}

// Every domain at once, each on a thread of its own; the log is theirs to
// share (it locks), nothing else is.
std::vector<Reach> TryAll(const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel,
                          CheckLog& log) {
  const std::vector<std::string>& domains = settings.host_check_domains;
  std::vector<Reach> reaches(domains.size());
  std::vector<std::thread> threads;
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{threads};
  for (std::size_t i = 0; i < domains.size(); ++i) {
    reaches[i].domain = domains[i];
    reaches[i].detail = domains[i] + ": the checker ran out of memory";
    threads.emplace_back([&, i] {
      try {
        reaches[i] = TryDomain(domains[i], settings, deadline, cancel, log);
      } catch (...) {
        reaches[i].kind = Reach::Kind::Stopped;  // only memory can fail here
      }
    });
  }
  return reaches;  // the joiner waits for every thread first
}

std::string StripDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// What may make mail servers distrust our HELO: a name that is not fully
// qualified, one without addresses or whose addresses do not include the
// one they see (local, when known), and a PTR of that address that does
// not name it.
std::vector<std::string> HeloProblems(const Settings& settings, const std::optional<IpAddress>& local,
                                      Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log) {
  const std::string& name = settings.helo_name;
  const std::string quoted = "helo_name \"" + name + "\"";
  const std::string bare = StripDot(name);
  const std::string top = bare.substr(bare.rfind('.') + 1);  // all digits: an IPv4 address, not a name
  if (IsLocalhostName(bare) || bare.find('.') == std::string::npos || !IsHostName(bare) ||
      top.find_first_not_of("0123456789") == std::string::npos)
    return {quoted + " is not a fully qualified domain name"};
  std::vector<std::string> problems;
  const NameAnswer own = LookUpAddresses(bare, settings, deadline, cancel, log);
  if (own.status == NameAnswer::Status::Failed) {
    problems.push_back("the addresses of " + quoted + " could not be looked up (" + own.why + ")");
  } else if (own.status == NameAnswer::Status::None) {
    problems.push_back(quoted + " has no A or AAAA record");
  } else if (local && std::find_if(own.addresses.begin(), own.addresses.end(), [&](const IpAddress& a) {
                        return a.family == local->family && a.bytes == local->bytes;
                      }) == own.addresses.end()) {
    std::vector<std::string> texts;
    for (const IpAddress& a : own.addresses) texts.push_back(a.Text());
    problems.push_back(quoted + " has the address " + Join(texts, ", ") + ", not " + local->Text() +
                       ", the one mail servers see from this machine");
  }
  if (!local) return problems;
  const NameAnswer ptr = LookUpNames(*local, settings, deadline, cancel, log);
  if (ptr.status == NameAnswer::Status::Failed) {
    problems.push_back("the PTR record of " + local->Text() + " could not be looked up (" + ptr.why + ")");
  } else if (ptr.status == NameAnswer::Status::None) {
    problems.push_back("this machine's address " + local->Text() + " has no PTR record");
  } else if (std::none_of(ptr.names.begin(), ptr.names.end(),
                          [&](const std::string& n) { return AsciiLower(StripDot(n)) == AsciiLower(bare); })) {
    problems.push_back("the PTR record of " + local->Text() + " names " + Join(ptr.names, ", ") + ", not " + quoted);
  }
  return problems;
}

// The finding from what the connections ended with. settled is false when
// nothing was learnt about this machine (DNS failed, no time): such a
// finding is not kept.
HostFinding Conclude(const std::vector<Reach>& reaches, const Settings& settings, bool& settled) {
  std::vector<std::string> failed, unsettled;
  const Reach* proxy_failure = nullptr;
  for (const Reach& r : reaches) {
    if (r.kind == Reach::Kind::Failed) failed.push_back(r.detail);
    if (r.kind == Reach::Kind::ProxyFailed && !proxy_failure) proxy_failure = &r;
    if (r.kind == Reach::Kind::NoDns || r.kind == Reach::Kind::Stopped) unsettled.push_back(r.detail);
  }
  HostFinding finding;
  settled = true;
  const std::string port = std::to_string(settings.smtp_port);
  if (proxy_failure && failed.empty()) {
    finding.can_verify = false;
    finding.finding = "cannot verify from this machine: " + proxy_failure->detail;
    return finding;
  }
  if (!failed.empty()) {
    finding.can_verify = false;
    const std::string tried = " (" + std::to_string(failed.size()) + " tried: " + Join(failed);
    finding.finding =
        settings.proxy.host.empty()
            ? "cannot verify from this machine: no mail server's port " + port + " could be reached" + tried +
                  "; the network or provider may block outgoing port " + port + ")"
            : "cannot verify from this machine: the SOCKS5 proxy " + settings.proxy.host + ":" +
                  std::to_string(settings.proxy.port) + " connected us to no mail server's port " + port + tried + ")";
    return finding;
  }
  settled = false;
  finding.finding = "the host check reached no mail server, and that says nothing about this machine (" +
                    (unsettled.empty() ? std::string("no domain to try") : Join(unsettled)) + ")";
  return finding;
}

// What a finding depends on besides the network: this machine, and the
// settings the check ran with. A fleet sharing a store keeps one per machine.
std::string FindingKey(const Settings& settings) {
  char machine[256] = {};
  if (gethostname(machine, sizeof machine - 1) != 0) machine[0] = '\0';
  std::string key = std::string(machine) + "|" + AsciiLower(settings.helo_name) + "|" +
                    std::to_string(settings.smtp_port) + "|" + settings.proxy.host + ":" +
                    std::to_string(settings.proxy.port) + "|";
  for (const std::string& d : settings.host_check_domains) key += AsciiLower(d) + ",";
  return key;
}

}  // namespace

HostFinding CheckThisHost(const Settings& settings, CheckMemory* memory, CheckLog& log,
                          Clock::time_point deadline, const CancelSignal* given_cancel) {
  const std::string key = FindingKey(settings);
  if (memory) {
    if (const std::optional<HostFact> fact = memory->Host(key)) {
      log.Line("store: the host check, learnt " + WhenLearnt(fact->learnt) + ", found " +
               (fact->finding.empty() ? std::string("nothing wrong") : fact->finding) + ": not run again");
      return {fact->can_verify, fact->finding, true};
    }
  }
  const CancelSignal never;
  const CancelSignal& cancel = given_cancel ? *given_cancel : never;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = std::min(deadline, start + kHostCheckTime);
  // The connections leave a third of the time to the HELO name's lookups.
  const Clock::time_point reach_end = std::min(end, start + kHostCheckTime * 2 / 3);
  log.Line("host check: trying port " + std::to_string(settings.smtp_port) + " of the mail servers of " +
           Join(settings.host_check_domains, ", ") +
           (settings.proxy.host.empty() ? std::string()
                                        : " through the SOCKS5 proxy " + settings.proxy.host + ":" +
                                              std::to_string(settings.proxy.port)));
  const std::vector<Reach> reaches = TryAll(settings, reach_end, cancel, log);
  const auto connected =
      std::find_if(reaches.begin(), reaches.end(), [](const Reach& r) { return r.kind == Reach::Kind::Connected; });
  HostFinding finding;
  bool settled = true;
  if (connected == reaches.end()) {
    finding = Conclude(reaches, settings, settled);
  } else {
    log.Line("host check: port " + std::to_string(settings.smtp_port) + " can be reached");
    const auto seen = std::find_if(reaches.begin(), reaches.end(), [](const Reach& r) { return r.local.has_value(); });
    if (!settings.proxy.host.empty())
      log.Line("host check: through the proxy, mail servers see the proxy's address: the HELO name's address is not compared");
    const std::vector<std::string> problems =
        HeloProblems(settings, seen == reaches.end() ? std::nullopt : seen->local, end, cancel, log);
    if (!problems.empty())
      finding.finding = "the HELO name may be distrusted: " + Join(problems) +
                        " (many mail servers refuse or distrust such a HELO, which can turn their answers into "
                        "policy refusals)";
  }
  log.Line("host check: " + (finding.finding.empty() ? std::string("nothing wrong") : finding.finding) + " (" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
           " ms)");
  if (settled && !cancel.Fired() && memory) memory->RememberHost(key, {finding.can_verify, finding.finding, WallClock::now()});
  return finding;
}

}  // namespace verifier
