#include "component/probe/deliverability.h"

#include <algorithm>
#include <optional>
#include <set>

#include "component/probe/address_policy.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_session.h"
#include "component/probe/socks5.h"

namespace verifier {
namespace {

const char kCancelled[] = "the check was cancelled";

struct Candidate {
  std::string host;  // "" for an address literal
  IpAddress address;
  std::string Where() const {
    return host.empty() ? "[" + address.Text() + "]" : host + " [" + address.Text() + "]";
  }
};

std::string JoinSome(const std::vector<std::string>& items, std::size_t shown = 3) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i) out += "; ";
    out += items[i];
  }
  if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
  return out;
}

// What the DNS stage alone decides, for a route without hosts.
ProbeResult RouteVerdict(RouteStatus status, const std::string& why, const std::string& domain) {
  switch (status) {
    case RouteStatus::NoSuchDomain:
      return {Verdict::Invalid, vrDomainNotFound, "the domain " + domain + " does not exist (NXDOMAIN)", true};
    case RouteStatus::NullMx:
      return {Verdict::Invalid, vrNullMx, "the domain " + domain + " accepts no mail: it publishes a null MX record",
              true};
    case RouteStatus::NoMailHost:
      return {Verdict::Invalid, vrNoMailHost, "the domain " + domain + " has no mail server: no MX, A or AAAA records",
              true};
    case RouteStatus::Failed:
      return {Verdict::Unknown, vrDnsTemporaryFailure, "could not look up the mail servers of " + domain + ": " + why};
    case RouteStatus::Cancelled:
      return {Verdict::Unknown, vrCancelled, kCancelled};
    case RouteStatus::OutOfTime:
    case RouteStatus::Hosts:
      break;
  }
  return {Verdict::Unknown, vrDeadlineReached, "the check ran out of time while looking up the mail servers of " + domain};
}

// The attempts of one check: which addresses it connects to, what it may
// spend on them, and the verdict picked from how they ended. The limits
// follow Postfix's smtp_mx_address_limit and smtp_mx_session_limit: a
// domain that lists thousands of hosts or addresses gets a handful of
// connections.
class Attempts {
 public:
  Attempts(const ProbeTarget& target, std::string rcpt_domain, const Settings& settings, Clock::time_point deadline,
           const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage)
      : target_(target), rcpt_domain_(std::move(rcpt_domain)), settings_(settings), deadline_(deadline),
        cancel_(cancel), log_(log), on_stage_(on_stage) {}

  // Screens one address and, if the probe may, holds a session with it.
  void Try(const std::string& host, const IpAddress& address) {
    const Candidate c{host, address};
    if (const std::string reason = RefusedAddressReason(address, settings_.allow_loopback); !reason.empty()) {
      log_.Line("not connecting to " + c.Where() + ": " + reason);
      dead_ends_.push_back(c.Where() + " is " + reason);
      return;
    }
    if (!FirstTime(address)) {
      log_.Line("not connecting to " + c.Where() + " again: this address was tried already");
      return;
    }
    if (Spent()) {
      log_.Line(SpentWhy() + ": not trying " + c.Where() + " or any further address");
      Stop(SpentWhy());
      return;
    }
    if (!tried_any_) on_stage_(kStatusSmtp);
    tried_any_ = true;
    if (cancel_.Fired()) {
      decided_ = ProbeResult{Verdict::Unknown, vrCancelled, kCancelled};
      return;
    }
    if (Clock::now() >= deadline_) {
      OutOfTime();
      return;
    }
    Count(c, Hold(c));
  }

  // A mail host that is never connected to ("is this machine").
  void DeadEnd(std::string why) { dead_ends_.push_back(std::move(why)); }
  // The check's time ran out before the next address could be tried.
  void OutOfTime() {
    failures_.push_back("no time left for the other addresses");
    out_of_time_ = true;
    stopped_ = true;
  }

  // A session gave the verdict, or nothing more may be tried.
  bool done() const { return decided_ || stopped_; }
  bool tried_any() const { return tried_any_; }
  bool any_dead_end() const { return !dead_ends_.empty(); }

  // The verdict once done, or once every address was tried; domain as the
  // comment names it.
  ProbeResult Result(const std::string& domain) const {
    if (decided_) return *decided_;
    if (!tried_any_)
      return {Verdict::Unknown, vrMailHostNotAllowed,
              "every mail server of " + domain + " is a dead end this checker does not connect to (" + JoinSome(dead_ends_) + ")"};
    const std::string why = " (" + JoinSome(failures_) + ")" + (limit_.empty() ? "" : "; " + limit_);
    if (!connected_anywhere_) {
      const VerifyReason reason = proxy_failed_ ? vrProxyFailed : out_of_time_ ? vrDeadlineReached : vrNoServerReachable;
      return {Verdict::Unknown, reason,
              "could not reach any mail server on port " + std::to_string(settings_.smtp_port) + why};
    }
    // The last server that was reached says why there was no answer.
    ProbeResult result{Verdict::Unknown, last_reached_.reason, "no mail server gave an answer about the mailbox" + why};
    result.reply = last_reached_.reply;
    return result;
  }

 private:
  // Whether address is new to this check (the same address under two host
  // names is tried once); O(log n).
  bool FirstTime(const IpAddress& address) {
    std::array<std::uint8_t, 17> key{};
    key[0] = static_cast<std::uint8_t>(address.family);
    std::copy(address.bytes.begin(), address.bytes.end(), key.begin() + 1);
    return seen_.insert(key).second;
  }
  bool Spent() const { return addresses_ >= kProbeMaxAddresses || sessions_ >= kProbeMaxSessions; }
  std::string SpentWhy() const {
    return sessions_ >= kProbeMaxSessions
               ? "stopped after " + std::to_string(sessions_) + " SMTP sessions, the limit per check"
               : "stopped after " + std::to_string(addresses_) + " addresses, the limit per check";
  }
  void Stop(std::string limit) {
    limit_ = std::move(limit);
    stopped_ = true;
  }

  // How one attempt ended: a verdict, or a failure that lets the next
  // address be tried unless the proxy itself failed.
  void Count(const Candidate& c, const SessionEnd& end) {
    ++addresses_;
    if (end.greeted) ++sessions_;
    if (end.kind == SessionEnd::Answer) {
      decided_ = end.result;
      return;
    }
    failures_.push_back(c.Where() + ": " + end.failure);
    if (end.connected) {
      connected_anywhere_ = true;
      last_reached_ = end.result;
    }
    if (end.halt == Halt::Proxy) {
      proxy_failed_ = true;
      log_.Line("not trying any further address: the SOCKS5 proxy itself failed");
      Stop("the proxy itself failed, so no other address was tried");
    }
  }

  // The one place a connection to a mail host is opened.
  IoResult Connect(const Candidate& c, os::UniqueSocket& socket) {
    const std::chrono::milliseconds timeout(settings_.connect_timeout_ms);
    if (!settings_.proxy.host.empty())
      return ConnectThroughSocks5(settings_.proxy, c.address, settings_.smtp_port, deadline_, timeout, cancel_, log_,
                                  socket);
    return ConnectTcp(c.address, settings_.smtp_port, std::min(deadline_, Clock::now() + timeout), cancel_, socket);
  }

  // Connects to c and holds a session there.
  SessionEnd Hold(const Candidate& c) {
    const std::string port = std::to_string(settings_.smtp_port);
    log_.Line("connecting to " + c.Where() + " port " + port);
    os::UniqueSocket socket;
    if (const IoResult r = Connect(c, socket); !r.ok()) {
      log_.Line("connection to " + c.Where() + " port " + port + " failed: " + r.detail);
      if (std::optional<SessionEnd> stop = EndOfCheck(r, Clock::now(), deadline_, "a connection to " + c.Where()))
        return *stop;
      SessionEnd end = Next(r.detail);
      if (r.status == IoStatus::ProxyFailed) end.halt = Halt::Proxy;
      return end;
    }
    log_.Line("connected");
    SmtpConnection conn(std::make_unique<SocketTransport>(std::move(socket), cancel_), log_);
    SessionEnd end = HoldSmtpSession(conn, {c.host, c.Where(), target_, rcpt_domain_, settings_, deadline_}, log_);
    end.connected = true;
    return end;
  }

  const ProbeTarget& target_;
  const std::string rcpt_domain_;
  const Settings& settings_;
  const Clock::time_point deadline_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  const std::function<void(CheckStatus)>& on_stage_;

  std::set<std::array<std::uint8_t, 17>> seen_;
  int addresses_ = 0;                  // addresses connected to
  int sessions_ = 0;                   // of those, the ones that greeted
  std::vector<std::string> dead_ends_; // addresses we will not connect to
  std::vector<std::string> failures_;  // addresses that gave no answer, and why
  bool tried_any_ = false;             // an address passed the screening
  bool connected_anywhere_ = false;
  std::string limit_;                  // why no more addresses were tried, when a limit did it
  std::optional<ProbeResult> decided_; // a session's verdict ends the check
  bool stopped_ = false;               // no time or budget left: the verdict comes from the failures
  bool out_of_time_ = false;           // the check's deadline stopped the attempts
  bool proxy_failed_ = false;
  ProbeResult last_reached_;           // why the last server reached gave no answer (reason and reply)
};

// An address literal: one address, no DNS.
ProbeResult ProbeLiteral(const ProbeTarget& target, const Settings& settings, Clock::time_point deadline,
                         const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  IpAddress address;
  if (!ParseIpAddress(target.ascii_domain, address))
    return {Verdict::Unknown, vrNotProbed, "the address literal [" + target.ascii_domain + "] is not an IP address"};
  const std::string rcpt_domain =
      address.family == AF_INET6 ? "[IPv6:" + target.ascii_domain + "]" : "[" + target.ascii_domain + "]";
  Attempts attempts(target, rcpt_domain, settings, deadline, cancel, log, on_stage);
  attempts.Try("", address);
  return attempts.Result(rcpt_domain);
}

// When no address passed the screening: what DNS alone says, once every
// host is resolved (or its question was over the limit); nothing when the
// dead ends decide.
std::optional<ProbeResult> DnsVerdict(MailRouteLookup& lookup, const std::string& domain, bool any_dead_end) {
  if (const RouteStatus status = lookup.Finish(); status != RouteStatus::Hosts)
    return RouteVerdict(status, lookup.route().why, domain);
  std::vector<std::string> missing, failed;
  for (const MailHost& host : lookup.route().hosts) {
    if (host.lookup == MailHost::Lookup::NoAddress) missing.push_back(host.name + " " + host.why);
    if (host.lookup == MailHost::Lookup::Failed) failed.push_back(host.name + ": " + host.why);
  }
  if (!failed.empty())
    return ProbeResult{Verdict::Unknown, vrDnsTemporaryFailure,
                       "could not look up the address of any mail server of " + domain + " (" + JoinSome(failed) + ")"};
  if (!any_dead_end)
    return ProbeResult{Verdict::Invalid, vrNoMailHost,
                       "no mail server of " + domain + " has an address (" + JoinSome(missing) + ")"};
  return std::nullopt;
}

ProbeResult Probe(const ProbeTarget& target, const Settings& settings, Clock::time_point deadline,
                  const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  if (target.domain_is_literal) return ProbeLiteral(target, settings, deadline, cancel, log, on_stage);
  const std::string& domain = target.ascii_domain;
  on_stage(kStatusDns);
  MailRouteLookup lookup(settings, deadline, cancel, log);
  if (const RouteStatus status = lookup.Start(domain); status != RouteStatus::Hosts)
    return RouteVerdict(status, lookup.route().why, domain);
  Attempts attempts(target, domain, settings, deadline, cancel, log, on_stage);
  // Hosts by preference, each host's IPv4 addresses before its IPv6 ones;
  // the first connection starts as soon as its address is known.
  const std::vector<MailHost>& hosts = lookup.route().hosts;
  for (std::size_t i = 0; i < hosts.size() && !attempts.done(); ++i) {
    if (hosts[i].lookup == MailHost::Lookup::Localhost) {
      attempts.DeadEnd(hosts[i].name + " is this machine");
      continue;
    }
    for (const int family : {AF_INET, AF_INET6}) {
      if (const WaitResult w = lookup.Resolve(i, family); w != WaitResult::Ready) {
        if (w == WaitResult::Cancelled) return {Verdict::Unknown, vrCancelled, kCancelled};
        if (!attempts.tried_any()) return RouteVerdict(RouteStatus::OutOfTime, "", domain);
        attempts.OutOfTime();
        break;
      }
      for (const IpAddress& a : lookup.Addresses(i, family)) {
        attempts.Try(hosts[i].name, a);
        if (attempts.done()) break;
      }
      if (attempts.done()) break;
    }
  }
  if (!attempts.done() && !attempts.tried_any()) {
    if (std::optional<ProbeResult> result = DnsVerdict(lookup, domain, attempts.any_dead_end())) return *result;
  }
  return attempts.Result(domain);
}

}  // namespace

ProbeResult ProbeDeliverability(const ProbeTarget& target, const Settings& settings,
                                std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                                CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  ProbeResult result = Probe(target, settings, deadline, cancel, log, on_stage);
  // A quoted server reply may end in a period; the caller adds its own.
  while (!result.comment.empty() && (result.comment.back() == '.' || result.comment.back() == ' '))
    result.comment.pop_back();
  return result;
}

}  // namespace verifier
