#include "component/probe/deliverability.h"

#include <algorithm>
#include <optional>
#include <set>

#include "component/host_check.h"
#include "component/probe/address_policy.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_reply.h"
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
           const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
           CheckMemory& memory)
      : target_(target), rcpt_domain_(std::move(rcpt_domain)), settings_(settings), deadline_(deadline),
        cancel_(cancel), log_(log), on_stage_(on_stage), memory_(memory), holder_(HolderName()) {
    RecallDomain();
  }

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

  // What earlier checks learnt about the sender the domain takes.
  void RecallDomain() {
    sender_ = settings_.mail_from;
    if (const std::optional<SenderFact> fact = memory_.Sender(rcpt_domain_)) {
      const bool usable = fact->working_known && (fact->working == settings_.mail_from ||
                                                  fact->working == settings_.mail_from_fallback);
      if (usable && fact->working != sender_) {
        log_.Line("store: " + rcpt_domain_ + " took our sender <" + fact->working + "> in place of <" + fact->refused +
                  ">, learnt " + WhenLearnt(fact->learnt));
        sender_ = fact->working;
      }
    }
  }

  // The domain's catch-all answer, once known: asked for when a session is
  // about to start, as a check that waited for its slot may find it learnt
  // by the checks it waited for.
  void RecallCatchAll() {
    if (catch_all_) return;
    catch_all_ = memory_.CatchAll(rcpt_domain_);
    if (catch_all_)
      log_.Line("store: " + rcpt_domain_ + (catch_all_->accepts_any ? " accepts any mailbox" : " refuses made-up mailboxes") +
                " (" + catch_all_->host + "), learnt " + WhenLearnt(catch_all_->learnt) + ": no made-up mailbox is asked about");
  }

  // A name for this check's session slots, unique among every check that
  // shares the store.
  static std::string HolderName() {
    unsigned char bytes[8] = {};
    os::RandomBytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (const unsigned char b : bytes) {
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
    return name;
  }

  // The bounds on sessions towards c: its address, and the domain.
  std::vector<SlotLimit> Limits(const Candidate& c) const {
    return {{"host:" + c.address.Text(), settings_.sessions_per_host, settings_.sessions_per_host_per_minute},
            {"domain:" + rcpt_domain_, settings_.sessions_per_domain, 0}};
  }

  // What a full limit says, for the log and the comment.
  static std::string Crowd(const SlotAnswer& a, const std::vector<SlotLimit>& limits) {
    for (const SlotLimit& limit : limits) {
      if (limit.key != a.full_key) continue;
      const std::string name = limit.key.substr(limit.key.find(':') + 1);
      const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
      };
      if (limit.key.rfind("domain:", 0) == 0)
        return count(a.running, "check of ", "checks of ") + name + (a.running == 1 ? " was" : " were") +
               " running (at most " + std::to_string(limit.at_once) + " at once)";
      if (limit.at_once > 0 && a.running >= limit.at_once)
        return count(a.running, "session with ", "sessions with ") + name + (a.running == 1 ? " was" : " were") +
               " running (at most " + std::to_string(limit.at_once) + " at once)";
      return count(a.started_last_minute, "session with ", "sessions with ") + name +
             " started in the last minute (at most " + std::to_string(limit.per_minute) + ")";
    }
    return "every session slot was taken";
  }

  // Waits, within the check's deadline, for a session slot towards c; the
  // end of the check when none comes free in time. The lease outlives the
  // deadline a little, so a check that dies never holds a slot for long.
  std::optional<SessionEnd> TakeSlot(const Candidate& c, const std::vector<SlotLimit>& limits) {
    const auto lease = std::chrono::ceil<std::chrono::seconds>(deadline_ - Clock::now()) + std::chrono::seconds(5);
    bool told = false;
    for (;;) {
      const SlotAnswer answer = memory_.TryTakeSlots(limits, holder_, lease);
      if (answer.taken) return std::nullopt;
      if (!told) log_.Line("waiting for a session slot towards " + c.Where() + ": " + Crowd(answer, limits));
      told = true;
      // Checks that wait together should not all ask again at once.
      unsigned char jitter = 0;
      os::RandomBytes(&jitter, 1);
      std::vector<os::PollFd> nothing;
      const WaitResult w =
          WaitForFds(nothing, std::min(deadline_, Clock::now() + std::chrono::milliseconds(100 + jitter)), cancel_);
      if (w == WaitResult::Cancelled) {
        SessionEnd end = Decide(Verdict::Unknown, vrCancelled, kCancelled);
        end.halt = Halt::Cancelled;
        return end;
      }
      if (Clock::now() >= deadline_) {
        SessionEnd end = Decide(Verdict::Unknown, vrLimitedHere,
                                "limited here: no session slot came free before the deadline (" +
                                    Crowd(answer, limits) + ")");
        end.halt = Halt::OutOfTime;
        return end;
      }
    }
  }

  // Keeps what a session learnt about the domain for later checks.
  void Learn(const Candidate& c, const SessionEnd& end) {
    if (end.accepts_any) memory_.RememberCatchAll(rcpt_domain_, {*end.accepts_any, c.Where(), WallClock::now()});
    if (end.sender) {
      SenderFact fact = *end.sender;
      fact.learnt = WallClock::now();
      memory_.RememberSender(rcpt_domain_, fact);
    }
  }

  // Connects to c and holds a session there, in a session slot.
  SessionEnd Hold(const Candidate& c) {
    const std::vector<SlotLimit> limits = Limits(c);
    if (std::optional<SessionEnd> stop = TakeSlot(c, limits)) return *stop;
    struct Release {
      CheckMemory& memory;
      const std::vector<SlotLimit>& limits;
      const std::string& holder;
      ~Release() { memory.ReleaseSlots(limits, holder); }
    } release{memory_, limits, holder_};
    RecallCatchAll();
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
    const std::string fallback = settings_.mail_from_fallback;
    SessionEnd end = HoldSmtpSession(
        conn, {c.host, c.Where(), target_, rcpt_domain_, settings_, deadline_, sender_, fallback, catch_all_}, log_);
    end.connected = true;
    Learn(c, end);
    return end;
  }

  const ProbeTarget& target_;
  const std::string rcpt_domain_;
  const Settings& settings_;
  const Clock::time_point deadline_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  const std::function<void(CheckStatus)>& on_stage_;
  CheckMemory& memory_;
  const std::string holder_;                // names this check's session slots
  std::string sender_;                      // the envelope sender to start with
  std::optional<CatchAllFact> catch_all_;   // remembered: no made-up mailbox is asked about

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
                         const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
                         CheckMemory& memory) {
  IpAddress address;
  if (!ParseIpAddress(target.ascii_domain, address))
    return {Verdict::Unknown, vrNotProbed, "the address literal [" + target.ascii_domain + "] is not an IP address"};
  const std::string rcpt_domain =
      address.family == AF_INET6 ? "[IPv6:" + target.ascii_domain + "]" : "[" + target.ascii_domain + "]";
  Attempts attempts(target, rcpt_domain, settings, deadline, cancel, log, on_stage, memory);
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
                  const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
                  CheckMemory& memory) {
  if (target.domain_is_literal) return ProbeLiteral(target, settings, deadline, cancel, log, on_stage, memory);
  const std::string& domain = target.ascii_domain;
  on_stage(kStatusDns);
  MailRouteLookup lookup(settings, deadline, cancel, log, &memory);
  if (const RouteStatus status = lookup.Start(domain); status != RouteStatus::Hosts)
    return RouteVerdict(status, lookup.route().why, domain);
  Attempts attempts(target, domain, settings, deadline, cancel, log, on_stage, memory);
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

// When asking again about a temporarily refused mailbox makes sense: the
// server's own hint, else the usual greylisting delay.
std::chrono::seconds RetryAfter(const DecidingReply& reply, CheckLog& log) {
  if (const std::optional<std::chrono::seconds> hint = RetryHint(reply.text)) {
    log.Line("retry after: " + std::to_string(hint->count()) + " seconds, as the server's reply asks");
    return *hint;
  }
  log.Line("retry after: " + std::to_string(kDefaultRetryAfter.count()) +
           " seconds (the reply names no time; greylisting usually lets a retry through by then)");
  return kDefaultRetryAfter;
}

// The address as the store knows it: the mailbox at the domain as RCPT
// names it.
std::string StoreAddress(const ProbeTarget& target) {
  if (!target.domain_is_literal) return target.local_part + "@" + target.ascii_domain;
  const bool v6 = target.ascii_domain.find(':') != std::string::npos;
  return target.local_part + "@[" + (v6 ? "IPv6:" : "") + target.ascii_domain + "]";
}

// What earlier checks leave nothing to ask: a definite verdict, a
// greylisting still running, or a domain that refused our sender when no
// other sender is there to try.
std::optional<ProbeResult> Recall(const ProbeTarget& target, const Settings& settings, CheckMemory& memory,
                                  CheckLog& log) {
  const std::string address = StoreAddress(target);
  if (const std::optional<KnownVerdict> known = memory.Verdict(address)) {
    log.Line("store: " + std::string(VerdictWord(known->verdict)) + " (" + VerifyReasonName(known->reason) +
             "), learnt " + WhenLearnt(known->learnt) + ": no server is asked");
    ProbeResult result(known->verdict, known->reason, known->comment + " (remembered: " + WhenLearnt(known->learnt) + ")",
                       known->reason == vrDomainNotFound || known->reason == vrNullMx || known->reason == vrNoMailHost);
    result.reply = known->reply;
    return result;
  }
  if (const std::optional<Deferral> deferred = memory.Deferred(address)) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(deferred->retry_at - WallClock::now());
    log.Line("store: refused for now " + WhenLearnt(deferred->learnt) + "; not asked again for " +
             std::to_string(wait.count()) + " s");
    ProbeResult result(Verdict::Unknown, deferred->reason,
                       deferred->comment + " (remembered: " + WhenLearnt(deferred->learnt) + "; asking again makes sense in " +
                           std::to_string(wait.count()) + " seconds)");
    result.reply = deferred->reply;
    result.retry_after = std::max(wait, std::chrono::seconds(1));
    return result;
  }
  const std::string domain = address.substr(address.rfind('@') + 1);
  if (const std::optional<SenderFact> sender = memory.Sender(domain)) {
    const bool fallback_left = !settings.mail_from_fallback.empty() && settings.mail_from_fallback != sender->refused;
    if (!sender->working_known && sender->refused == settings.mail_from && !fallback_left) {
      log.Line("store: " + domain + " refused our sender <" + sender->refused + ">, learnt " +
               WhenLearnt(sender->learnt) + ": no server is asked");
      ProbeResult result(Verdict::Unknown, vrSenderRefused,
                         sender->comment + " (remembered: " + WhenLearnt(sender->learnt) + ")");
      result.reply = sender->reply;
      return result;
    }
  }
  return std::nullopt;
}

// Keeps what the probe found: a definite verdict, or when to ask again.
void Remember(const ProbeTarget& target, ProbeResult& result, CheckMemory& memory, CheckLog& log) {
  const std::string address = StoreAddress(target);
  if (result.reason == vrTemporaryRefusal) {
    result.retry_after = RetryAfter(result.reply, log);
    memory.RememberDeferral(address, {result.reason, result.comment, result.reply, WallClock::now(),
                                      WallClock::now() + result.retry_after});
    return;
  }
  memory.RememberVerdict(address, {result.verdict, result.reason, result.comment, result.reply, WallClock::now()});
}

// No server of the domain could be reached: when no mail server at all
// can be reached from here, that is what the check says, not something of
// the domain. Only such a check pays for the host check (or its remembered
// finding).
void BlameHost(ProbeResult& result, const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel,
               CheckLog& log, CheckMemory& memory) {
  log.Line("no mail server of the domain could be reached: is port " + std::to_string(settings.smtp_port) +
           " reachable from this machine at all?");
  const HostFinding host = CheckThisHost(settings, &memory, log, deadline, &cancel);
  if (host.can_verify) return;
  result.reason = vrCannotVerifyHere;
  result.comment = host.finding;
}

}  // namespace

ProbeResult ProbeDeliverability(const ProbeTarget& target, const Settings& settings,
                                std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                                CheckLog& log, const std::function<void(CheckStatus)>& on_stage, CheckMemory* given) {
  CheckMemory none(nullptr, {}, settings, log);
  CheckMemory& memory = given ? *given : none;
  if (std::optional<ProbeResult> recalled = Recall(target, settings, memory, log)) {
    recalled->from_store = true;
    return *recalled;
  }
  ProbeResult result = Probe(target, settings, deadline, cancel, log, on_stage, memory);
  if (result.reason == vrNoServerReachable) BlameHost(result, settings, deadline, cancel, log, memory);
  // A quoted server reply may end in a period; the caller adds its own.
  while (!result.comment.empty() && (result.comment.back() == '.' || result.comment.back() == ' '))
    result.comment.pop_back();
  Remember(target, result, memory, log);
  return result;
}

}  // namespace verifier
