/*
 * Runs the deliverability stage of one check. A verdict remembered from earlier checks ends it at
 * once. Otherwise an address literal is tried directly, or the domain's MX route is looked up and
 * walked: each address is screened and handed to a session through the Dialer, and the
 * AttemptTally counts how each attempt ended. The tally's done() stops the route walk, and its
 * Result gives the verdict unless DNS alone decides. When no server of the domain was reachable,
 * the host check may turn the reason into one about this machine, and the final result is
 * remembered.
 */
#include "component/probe/deliverability.h"

#include <optional>

#include "component/host_check.h"
#include "component/probe/attempts.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_session.h"

namespace verifier {
namespace {

// The attempts of one check: the addresses it connects to, one session
// each, until one gives the verdict or the per-check limits are spent.
class Attempts {
 public:
  Attempts(const ProbeTarget& target, std::string rcpt_domain, const Settings& settings, Clock::time_point deadline,
           const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
           CheckMemory& memory)
      : target_(target), settings_(settings), deadline_(deadline), cancel_(cancel), log_(log), on_stage_(on_stage),
        dialer_(std::move(rcpt_domain), settings, cancel, log, memory), tally_(settings.smtp_port) {}

  // Screens one address and, if the probe may, holds a session with it.
  void Try(const std::string& host, const IpAddress& address) {
    const Candidate c{host, address};
    // Screening runs before the duplicate test, so a refused address is logged and counted as a
    // dead end under every host name that lists it; a repeated allowed address is skipped without
    // touching the tally.
    if (const std::string reason = dialer_.Refused(address); !reason.empty()) {
      log_.Line("not connecting to " + c.Where() + ": " + reason);
      tally_.DeadEnd(c.Where() + " is " + reason);
      return;
    }
    if (!dialer_.FirstTime(address)) {
      log_.Line("not connecting to " + c.Where() + " again: this address was tried already");
      return;
    }
    // The limits are checked only when a new, allowed address turns up, so Stop is recorded only
    // when there was still something left to try.
    if (tally_.Spent()) {
      log_.Line(tally_.SpentWhy() + ": not trying " + c.Where() + " or any further address");
      tally_.Stop(tally_.SpentWhy());
      return;
    }
    // on_stage(kStatusSmtp) fires just once, before the first address that passes screening,
    // because Tried() right after it makes tried_any() true for every later call.
    if (!tally_.tried_any()) on_stage_(kStatusSmtp);
    tally_.Tried();
    // Cancel and deadline are checked after Tried(), so a check stopped here counts as having
    // tried an address, and Probe takes its verdict from the tally rather than from DNS.
    if (cancel_.Fired()) {
      tally_.Decide({Verdict::Unknown, vrCancelled, kCancelledComment});
      return;
    }
    if (Clock::now() >= deadline_) {
      tally_.OutOfTime();
      return;
    }
    const SessionEnd end = dialer_.Hold(c, deadline_, [&](SmtpConnection& conn, const std::optional<CatchAllFact>& catch_all) {
      return HoldSmtpSession(conn,
                             {c.host, c.Where(), target_, dialer_.rcpt_domain(), settings_, deadline_, dialer_.sender(),
                              settings_.mail_from_fallback, catch_all},
                             log_);
    });
    tally_.Count(c, end, log_);
  }

  AttemptTally& tally() { return tally_; }

 private:
  const ProbeTarget& target_;
  const Settings& settings_;
  const Clock::time_point deadline_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  const std::function<void(CheckStatus)>& on_stage_;
  Dialer dialer_;
  AttemptTally tally_;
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
  // An empty host name makes Where() print only the bracketed address.
  attempts.Try("", address);
  return attempts.tally().Result(rcpt_domain);
}

ProbeResult Probe(const ProbeTarget& target, const Settings& settings, Clock::time_point deadline,
                  const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
                  CheckMemory& memory) {
  if (target.domain_is_literal) return ProbeLiteral(target, settings, deadline, cancel, log, on_stage, memory);
  const std::string& domain = target.ascii_domain;
  on_stage(kStatusDns);
  MailRouteLookup lookup(settings, deadline, cancel, log, &memory);
  // Any status other than Hosts (no such domain, null MX, failure, cancel, timeout) is settled by
  // DNS alone, before any connection.
  if (const RouteStatus status = lookup.Start(domain); status != RouteStatus::Hosts)
    return RouteVerdict(status, lookup.route().why, domain);
  Attempts attempts(target, domain, settings, deadline, cancel, log, on_stage, memory);
  AttemptTally& tally = attempts.tally();
  // The first connection starts as soon as its address is known.
  const WaitResult w = WalkRoute(
      lookup, [&](const std::string& host, const IpAddress& a) { attempts.Try(host, a); },
      [&](std::string why) { tally.DeadEnd(std::move(why)); }, [&] { return tally.done(); });
  if (w == WaitResult::Cancelled) return {Verdict::Unknown, vrCancelled, kCancelledComment};
  // A timeout with nothing tried is DNS's verdict; once an address was tried, the tally records
  // the timeout and its Result takes that into account.
  if (w != WaitResult::Ready) {
    if (!tally.tried_any()) return RouteVerdict(RouteStatus::OutOfTime, "", domain);
    tally.OutOfTime();
  }
  // DnsVerdict returns nothing when dead ends decide, and the tally's Result then gives the
  // verdict.
  if (!tally.done() && !tally.tried_any()) {
    if (std::optional<ProbeResult> result = DnsVerdict(lookup, domain, tally.any_dead_end())) return *result;
  }
  return tally.Result(domain);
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
  // When the host check finds that this machine can verify, the result keeps vrNoServerReachable.
  if (host.can_verify) return;
  result.reason = vrCannotVerifyHere;
  result.comment = host.finding;
}

}  // namespace

ProbeResult ProbeDeliverability(const ProbeTarget& target, const Settings& settings,
                                std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                                CheckLog& log, const std::function<void(CheckStatus)>& on_stage, CheckMemory* given) {
  // Without a given memory, the probe runs on a local CheckMemory built with no store, so Recall,
  // Probe and Remember take a reference either way.
  CheckMemory none(nullptr, {}, settings, log);
  CheckMemory& memory = given ? *given : none;
  // A recalled verdict returns before any DNS question or on_stage call, and is not passed to
  // Remember.
  if (std::optional<ProbeResult> recalled = Recall(target, settings, memory, log)) return *recalled;
  ProbeResult result = Probe(target, settings, deadline, cancel, log, on_stage, memory);
  if (result.reason == vrNoServerReachable) BlameHost(result, settings, deadline, cancel, log, memory);
  // Remember sees the result after BlameHost may have changed its reason and comment.
  Remember(target, result, memory, log);
  return result;
}

}  // namespace verifier
