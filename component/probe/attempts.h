// How a probe spends its connections to a domain's mail hosts and turns
// them into a verdict; shared by the check of one mailbox and the probe of a
// group of mailboxes of one domain (mailbox_batch.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/address_policy.h"
#include "component/probe/deliverability.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_connection.h"
#include "component/probe/smtp_session.h"
#include "component/settings.h"
#include "component/store/memory.h"

namespace verifier {

extern const char kCancelledComment[];  // "the check was cancelled"

struct Candidate {
  std::string host;  // "" for an address literal
  IpAddress address;
  std::string Where() const {
    return host.empty() ? "[" + address.Text() + "]" : host + " [" + address.Text() + "]";
  }
};

// "a; b; c; and 2 more".
std::string JoinSome(const std::vector<std::string>& items, std::size_t shown = 3);

// What the DNS stage alone decides, for a route without hosts.
ProbeResult RouteVerdict(RouteStatus status, const std::string& why, const std::string& domain);

// When no address passed the screening: what DNS alone says, once every
// host is resolved (or its question was over the limit); nothing when the
// dead ends decide.
std::optional<ProbeResult> DnsVerdict(MailRouteLookup& lookup, const std::string& domain, bool any_dead_end);

// The attempts one mailbox's check made: what it spent (the limits follow
// Postfix's smtp_mx_address_limit and smtp_mx_session_limit, so a domain
// that lists thousands of hosts or addresses gets a handful of
// connections), and the verdict picked from how they ended.
class AttemptTally {
 public:
  explicit AttemptTally(int smtp_port) : smtp_port_(smtp_port) {}

  // How one attempt at c ended: a verdict, or a failure that lets the next
  // address be tried unless the proxy itself failed.
  void Count(const Candidate& c, const SessionEnd& end, CheckLog& log);
  // A mail host that is never connected to ("is this machine").
  void DeadEnd(std::string why) { dead_ends_.push_back(std::move(why)); }
  // The check's time ran out before the next address could be tried.
  void OutOfTime();
  // An address passed the screening and is about to be tried.
  void Tried() { tried_any_ = true; }
  // The check ends with this verdict (a cancel, the deadline).
  void Decide(ProbeResult result) { decided_ = std::move(result); }

  // Whether the per-check limits are used up, and why, for the log.
  bool Spent() const { return addresses_ >= kProbeMaxAddresses || sessions_ >= kProbeMaxSessions; }
  std::string SpentWhy() const;
  void Stop(std::string limit);

  // A session gave the verdict, or nothing more may be tried.
  bool done() const { return decided_ || stopped_; }
  bool tried_any() const { return tried_any_; }
  bool any_dead_end() const { return !dead_ends_.empty(); }

  // The verdict once done, or once every address was tried; domain as the
  // comment names it.
  ProbeResult Result(const std::string& domain) const;

 private:
  const int smtp_port_;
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

// Opens sessions towards a domain's mail hosts: the envelope sender it
// takes, the screening of addresses (each tried once), the store's session
// slots, the connection (direct or through the proxy), and what a session
// learnt about the domain, kept for later checks.
class Dialer {
 public:
  Dialer(std::string rcpt_domain, const Settings& settings, const CancelSignal& cancel, CheckLog& log,
         CheckMemory& memory);

  // Why the probe must not connect to address ("" when it may).
  std::string Refused(const IpAddress& address) const;
  // Whether address is new to this probe (the same address under two host
  // names is tried once); O(log n).
  bool FirstTime(const IpAddress& address);

  // What a session runs on an open connection, given the domain's catch-all
  // answer when it is known.
  using Session = std::function<SessionEnd(SmtpConnection&, const std::optional<CatchAllFact>&)>;
  // Waits (until deadline) for a session slot towards c, connects and runs
  // session there, then keeps what it learnt. The end says how it went.
  SessionEnd Hold(const Candidate& c, Clock::time_point deadline, const Session& session);

  const std::string& sender() const { return sender_; }
  const std::string& rcpt_domain() const { return rcpt_domain_; }

 private:
  void RecallSender();
  void RecallCatchAll();
  std::vector<SlotLimit> Limits(const Candidate& c) const;
  std::optional<SessionEnd> TakeSlot(const Candidate& c, const std::vector<SlotLimit>& limits,
                                     Clock::time_point deadline);
  IoResult Connect(const Candidate& c, Clock::time_point deadline, os::UniqueSocket& socket);
  void Learn(const Candidate& c, const SessionEnd& end);

  const std::string rcpt_domain_;
  const Settings& settings_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  CheckMemory& memory_;
  const std::string holder_;               // names this probe's session slots
  std::string sender_;                     // the envelope sender to start with
  std::optional<CatchAllFact> catch_all_;  // remembered: no made-up mailbox is asked about
  std::set<std::array<std::uint8_t, 17>> seen_;
};

// Walks the route's hosts by preference, each host's IPv4 addresses before
// its IPv6 ones, handing each address to try(host, address) as soon as it is
// known, until done() says to stop. Returns the lookup's wait result that
// stopped the walk early (Cancelled, TimedOut), or Ready.
WaitResult WalkRoute(MailRouteLookup& lookup, const std::function<void(const std::string&, const IpAddress&)>& try_address,
                     const std::function<void(std::string)>& dead_end, const std::function<bool()>& done);

// The address as the store knows it: the mailbox at the domain as RCPT
// names it.
std::string StoreAddress(const ProbeTarget& target);

// What earlier checks leave nothing to ask: a definite verdict, a
// greylisting still running, or a domain that refused our sender when no
// other sender is there to try. from_store is set.
std::optional<ProbeResult> Recall(const ProbeTarget& target, const Settings& settings, CheckMemory& memory,
                                  CheckLog& log);

// Tidies the comment (a quoted reply may end in a period; the caller adds
// its own) and keeps what the probe found: a definite verdict, or when to
// ask again.
void Remember(const ProbeTarget& target, ProbeResult& result, CheckMemory& memory, CheckLog& log);

}  // namespace verifier
