#include "component/probe/attempts.h"

#include <algorithm>

#include "component/probe/smtp_reply.h"
#include "component/probe/socks5.h"

namespace verifier {

const char kCancelledComment[] = "the check was cancelled";

std::string JoinSome(const std::vector<std::string>& items, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i) out += "; ";
    out += items[i];
  }
  if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
  return out;
}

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
      return {Verdict::Unknown, vrCancelled, kCancelledComment};
    case RouteStatus::OutOfTime:
    case RouteStatus::Hosts:
      break;
  }
  return {Verdict::Unknown, vrDeadlineReached, "the check ran out of time while looking up the mail servers of " + domain};
}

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

// ---- AttemptTally

void AttemptTally::Count(const Candidate& c, const SessionEnd& end, CheckLog& log) {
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
    log.Line("not trying any further address: the SOCKS5 proxy itself failed");
    Stop("the proxy itself failed, so no other address was tried");
  }
}

void AttemptTally::OutOfTime() {
  failures_.push_back("no time left for the other addresses");
  out_of_time_ = true;
  stopped_ = true;
}

std::string AttemptTally::SpentWhy() const {
  return sessions_ >= kProbeMaxSessions
             ? "stopped after " + std::to_string(sessions_) + " SMTP sessions, the limit per check"
             : "stopped after " + std::to_string(addresses_) + " addresses, the limit per check";
}

void AttemptTally::Stop(std::string limit) {
  limit_ = std::move(limit);
  stopped_ = true;
}

ProbeResult AttemptTally::Result(const std::string& domain) const {
  if (decided_) return *decided_;
  if (!tried_any_)
    return {Verdict::Unknown, vrMailHostNotAllowed,
            "every mail server of " + domain + " is a dead end this checker does not connect to (" + JoinSome(dead_ends_) + ")"};
  const std::string why = " (" + JoinSome(failures_) + ")" + (limit_.empty() ? "" : "; " + limit_);
  if (!connected_anywhere_) {
    const VerifyReason reason = proxy_failed_ ? vrProxyFailed : out_of_time_ ? vrDeadlineReached : vrNoServerReachable;
    return {Verdict::Unknown, reason, "could not reach any mail server on port " + std::to_string(smtp_port_) + why};
  }
  // The last server that was reached says why there was no answer.
  ProbeResult result{Verdict::Unknown, last_reached_.reason, "no mail server gave an answer about the mailbox" + why};
  result.reply = last_reached_.reply;
  return result;
}

// ---- Dialer

namespace {

// A name for a probe's session slots, unique among every check that shares
// the store.
std::string HolderName() {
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

// What a full limit says, for the log and the comment.
std::string Crowd(const SlotAnswer& a, const std::vector<SlotLimit>& limits) {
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

}  // namespace

Dialer::Dialer(std::string rcpt_domain, const Settings& settings, const CancelSignal& cancel, CheckLog& log,
               CheckMemory& memory)
    : rcpt_domain_(std::move(rcpt_domain)), settings_(settings), cancel_(cancel), log_(log), memory_(memory),
      holder_(HolderName()) {
  RecallSender();
}

std::string Dialer::Refused(const IpAddress& address) const {
  return RefusedAddressReason(address, settings_.allow_loopback);
}

bool Dialer::FirstTime(const IpAddress& address) {
  std::array<std::uint8_t, 17> key{};
  key[0] = static_cast<std::uint8_t>(address.family);
  std::copy(address.bytes.begin(), address.bytes.end(), key.begin() + 1);
  return seen_.insert(key).second;
}

// What earlier checks learnt about the sender the domain takes.
void Dialer::RecallSender() {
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
void Dialer::RecallCatchAll() {
  if (catch_all_) return;
  catch_all_ = memory_.CatchAll(rcpt_domain_);
  if (catch_all_)
    log_.Line("store: " + rcpt_domain_ + (catch_all_->accepts_any ? " accepts any mailbox" : " refuses made-up mailboxes") +
              " (" + catch_all_->host + "), learnt " + WhenLearnt(catch_all_->learnt) + ": no made-up mailbox is asked about");
}

// The bounds on sessions towards c: its address, and the domain.
std::vector<SlotLimit> Dialer::Limits(const Candidate& c) const {
  return {{"host:" + c.address.Text(), settings_.sessions_per_host, settings_.sessions_per_host_per_minute},
          {"domain:" + rcpt_domain_, settings_.sessions_per_domain, 0}};
}

// Waits, within deadline, for a session slot towards c; the end of the
// check when none comes free in time. The lease outlives the deadline a
// little, so a check that dies never holds a slot for long.
std::optional<SessionEnd> Dialer::TakeSlot(const Candidate& c, const std::vector<SlotLimit>& limits,
                                           Clock::time_point deadline) {
  const auto lease = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()) + std::chrono::seconds(5);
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
        WaitForFds(nothing, std::min(deadline, Clock::now() + std::chrono::milliseconds(100 + jitter)), cancel_);
    if (w == WaitResult::Cancelled) {
      SessionEnd end = Decide(Verdict::Unknown, vrCancelled, kCancelledComment);
      end.halt = Halt::Cancelled;
      return end;
    }
    if (Clock::now() >= deadline) {
      SessionEnd end = Decide(Verdict::Unknown, vrLimitedHere,
                              "limited here: no session slot came free before the deadline (" +
                                  Crowd(answer, limits) + ")");
      end.halt = Halt::OutOfTime;
      return end;
    }
  }
}

// The one place a connection to a mail host is opened.
IoResult Dialer::Connect(const Candidate& c, Clock::time_point deadline, os::UniqueSocket& socket) {
  const std::chrono::milliseconds timeout(settings_.connect_timeout_ms);
  if (!settings_.proxy.host.empty())
    return ConnectThroughSocks5(settings_.proxy, c.address, settings_.smtp_port, deadline, timeout, cancel_, log_,
                                socket);
  return ConnectTcp(c.address, settings_.smtp_port, std::min(deadline, Clock::now() + timeout), cancel_, socket);
}

// Keeps what a session learnt about the domain for later checks.
void Dialer::Learn(const Candidate& c, const SessionEnd& end) {
  if (end.accepts_any) memory_.RememberCatchAll(rcpt_domain_, {*end.accepts_any, c.Where(), WallClock::now()});
  if (end.sender) {
    SenderFact fact = *end.sender;
    fact.learnt = WallClock::now();
    memory_.RememberSender(rcpt_domain_, fact);
    if (fact.working_known) sender_ = fact.working;
  }
}

SessionEnd Dialer::Hold(const Candidate& c, Clock::time_point deadline, const Session& session) {
  const std::vector<SlotLimit> limits = Limits(c);
  if (std::optional<SessionEnd> stop = TakeSlot(c, limits, deadline)) return *stop;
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
  if (const IoResult r = Connect(c, deadline, socket); !r.ok()) {
    log_.Line("connection to " + c.Where() + " port " + port + " failed: " + r.detail);
    if (std::optional<SessionEnd> stop = EndOfCheck(r, Clock::now(), deadline, "a connection to " + c.Where()))
      return *stop;
    SessionEnd end = Next(r.detail);
    if (r.status == IoStatus::ProxyFailed) end.halt = Halt::Proxy;
    return end;
  }
  log_.Line("connected");
  SmtpConnection conn(std::make_unique<SocketTransport>(std::move(socket), cancel_), log_);
  SessionEnd end = session(conn, catch_all_);
  end.connected = true;
  Learn(c, end);
  return end;
}

WaitResult WalkRoute(MailRouteLookup& lookup, const std::function<void(const std::string&, const IpAddress&)>& try_address,
                     const std::function<void(std::string)>& dead_end, const std::function<bool()>& done) {
  const std::vector<MailHost>& hosts = lookup.route().hosts;
  for (std::size_t i = 0; i < hosts.size() && !done(); ++i) {
    if (hosts[i].lookup == MailHost::Lookup::Localhost) {
      dead_end(hosts[i].name + " is this machine");
      continue;
    }
    for (const int family : {AF_INET, AF_INET6}) {
      if (const WaitResult w = lookup.Resolve(i, family); w != WaitResult::Ready) return w;
      for (const IpAddress& a : lookup.Addresses(i, family)) {
        try_address(hosts[i].name, a);
        if (done()) return WaitResult::Ready;
      }
    }
  }
  return WaitResult::Ready;
}

// ---- What checks remember

namespace {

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

}  // namespace

std::string StoreAddress(const ProbeTarget& target) {
  if (!target.domain_is_literal) return target.local_part + "@" + target.ascii_domain;
  const bool v6 = target.ascii_domain.find(':') != std::string::npos;
  return target.local_part + "@[" + (v6 ? "IPv6:" : "") + target.ascii_domain + "]";
}

std::optional<ProbeResult> Recall(const ProbeTarget& target, const Settings& settings, CheckMemory& memory,
                                  CheckLog& log) {
  const auto remembered = [](ProbeResult result) {
    result.from_store = true;
    return result;
  };
  const std::string address = StoreAddress(target);
  if (const std::optional<KnownVerdict> known = memory.Verdict(address)) {
    log.Line("store: " + std::string(VerdictWord(known->verdict)) + " (" + VerifyReasonName(known->reason) +
             "), learnt " + WhenLearnt(known->learnt) + ": no server is asked");
    ProbeResult result(known->verdict, known->reason, known->comment + " (remembered: " + WhenLearnt(known->learnt) + ")",
                       known->reason == vrDomainNotFound || known->reason == vrNullMx || known->reason == vrNoMailHost);
    result.reply = known->reply;
    return remembered(result);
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
    return remembered(result);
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
      return remembered(result);
    }
  }
  return std::nullopt;
}

void Remember(const ProbeTarget& target, ProbeResult& result, CheckMemory& memory, CheckLog& log) {
  while (!result.comment.empty() && (result.comment.back() == '.' || result.comment.back() == ' '))
    result.comment.pop_back();
  const std::string address = StoreAddress(target);
  if (result.reason == vrTemporaryRefusal) {
    result.retry_after = RetryAfter(result.reply, log);
    memory.RememberDeferral(address, {result.reason, result.comment, result.reply, WallClock::now(),
                                      WallClock::now() + result.retry_after});
    return;
  }
  memory.RememberVerdict(address, {result.verdict, result.reason, result.comment, result.reply, WallClock::now()});
}

}  // namespace verifier
