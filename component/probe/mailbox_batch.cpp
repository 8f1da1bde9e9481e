#include "component/probe/mailbox_batch.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "component/probe/attempts.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_session.h"

namespace verifier {
namespace {

// The probe of one group: each mailbox keeps its own tally of attempts, as
// its own check would, while the DNS lookup and the sessions are shared.
// Lines about shared work go to the group's log, which every open
// mailbox's log follows.
class GroupProbe {
 public:
  GroupProbe(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
             const MailboxDone& done)
      : queries_(queries), settings_(settings), cancel_(cancel), done_(done), open_(queries.size(), true) {
    for (std::size_t i = 0; i < queries_.size(); ++i) {
      tallies_.emplace_back(settings.smtp_port);
      if (!queries_[i].memory) {
        none_.push_back(std::make_unique<CheckMemory>(nullptr, std::string(), settings, *queries_[i].log));
        queries_[i].memory = none_.back().get();
      }
    }
  }

  ~GroupProbe() {
    // The memories made here go with the probe; the queries must not keep them.
    for (MailboxQuery& q : queries_)
      for (const auto& made : none_)
        if (q.memory == made.get()) q.memory = nullptr;
  }

  void Run() {
    for (std::size_t i = 0; i < queries_.size(); ++i) Screen(i);
    for (std::size_t i = 0; i < queries_.size(); ++i) {
      if (!open_[i]) continue;
      if (std::optional<ProbeResult> recalled = Recall(queries_[i].target, settings_, *queries_[i].memory, *queries_[i].log))
        Answer(i, *recalled, false);
    }
    const std::optional<std::size_t> first = FirstOpen();
    if (!first) return;
    domain_ = queries_[*first].target.ascii_domain;
    for (std::size_t i = 0; i < queries_.size(); ++i)
      if (open_[i]) log_.Follow(queries_[i].log);
    // The group's DNS answers, session slots and domain facts go through
    // the first open mailbox's memory: every query of a group shares a store.
    group_memory_ = queries_[*first].memory;
    while (FirstOpen() && !RunRoute()) {
    }
  }

 private:
  // Answers at once what needs no lookup: an address literal (its own
  // probe), a local part that could never be sent.
  void Screen(std::size_t i) {
    const MailboxQuery& q = queries_[i];
    if (q.target.domain_is_literal) {
      Answer(i, ProbeDeliverability(q.target, settings_, q.deadline, cancel_, *q.log, [](CheckStatus) {}, q.memory),
             false);
      return;
    }
    if (q.target.local_part.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      Answer(i, {Verdict::Unknown, vrComponentFailure,
                 "the address or a setting holds a line break or NUL, which can never be sent to a mail server"},
             false);
  }

  std::optional<std::size_t> FirstOpen() const {
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i]) return i;
    return std::nullopt;
  }

  // The earliest deadline of the open mailboxes: shared work ends by then.
  Clock::time_point Earliest() const {
    Clock::time_point earliest = Clock::time_point::max();
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i]) earliest = std::min(earliest, queries_[i].deadline);
    return earliest;
  }

  // Hands mailbox i its verdict; fresh ones are remembered as a single
  // check's would be.
  void Answer(std::size_t i, ProbeResult result, bool fresh) {
    if (!open_[i]) return;
    open_[i] = false;
    log_.Unfollow(queries_[i].log);
    if (fresh) Remember(queries_[i].target, result, *queries_[i].memory, *queries_[i].log);
    done_(i, std::move(result));
  }

  void AnswerOpen(const ProbeResult& result) {
    for (std::size_t i = 0; i < open_.size(); ++i) Answer(i, result, true);
  }

  void AnswerCancelled() {
    for (std::size_t i = 0; i < open_.size(); ++i)
      Answer(i, {Verdict::Unknown, vrCancelled, kCancelledComment}, false);
  }

  // Mailboxes whose deadline has passed get the verdict their tally gives.
  void ExpireDue() {
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i] || queries_[i].deadline > now) continue;
      tallies_[i].OutOfTime();
      Answer(i, tallies_[i].Result(domain_), true);
    }
  }

  // One lookup of the route and the sessions it leads to. False when the
  // lookup ran out of the earliest deadline and open mailboxes have time
  // left for another.
  bool RunRoute() {
    if (cancel_.Fired()) {
      AnswerCancelled();
      return true;
    }
    MailRouteLookup lookup(settings_, Earliest(), cancel_, log_, group_memory_);
    const RouteStatus status = lookup.Start(domain_);
    if (status == RouteStatus::OutOfTime) return ExpireDns();
    if (status == RouteStatus::Cancelled) {
      AnswerCancelled();
      return true;
    }
    if (status != RouteStatus::Hosts) {
      AnswerOpen(RouteVerdict(status, lookup.route().why, domain_));
      return true;
    }
    Dialer dialer(domain_, settings_, cancel_, log_, *group_memory_);
    bool tried_any = false, any_dead_end = false;
    const WaitResult w = WalkRoute(
        lookup,
        [&](const std::string& host, const IpAddress& a) {
          if (Try(dialer, {host, a}, any_dead_end)) tried_any = true;
        },
        [&](std::string why) {
          any_dead_end = true;
          for (std::size_t i = 0; i < open_.size(); ++i)
            if (open_[i]) tallies_[i].DeadEnd(why);
        },
        [&] { return !FirstOpen(); });
    if (w == WaitResult::Cancelled) {
      AnswerCancelled();
      return true;
    }
    if (w != WaitResult::Ready) {
      if (!tried_any) return ExpireDns();
      for (std::size_t i = 0; i < open_.size(); ++i)
        if (open_[i]) tallies_[i].OutOfTime();
    }
    if (FirstOpen() && !tried_any) {
      if (std::optional<ProbeResult> result = DnsVerdict(lookup, domain_, any_dead_end)) AnswerOpen(*result);
    }
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i]) Answer(i, tallies_[i].Result(domain_), true);
    return true;
  }

  // The lookup ran out of the earliest deadline: those due get it.
  bool ExpireDns() {
    const Clock::time_point now = Clock::now();
    bool any = false;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i] || queries_[i].deadline > now) continue;
      Answer(i, RouteVerdict(RouteStatus::OutOfTime, "", domain_), true);
      any = true;
    }
    // Never a second lookup that could not end sooner than this one.
    if (!any) AnswerOpen(RouteVerdict(RouteStatus::OutOfTime, "", domain_));
    return !any;
  }

  // Screens one address and holds sessions there while they answer
  // mailboxes. True when it passed the screening.
  bool Try(Dialer& dialer, const Candidate& c, bool& any_dead_end) {
    if (const std::string reason = dialer.Refused(c.address); !reason.empty()) {
      log_.Line("not connecting to " + c.Where() + ": " + reason);
      any_dead_end = true;
      for (std::size_t i = 0; i < open_.size(); ++i)
        if (open_[i]) tallies_[i].DeadEnd(c.Where() + " is " + reason);
      return false;
    }
    if (!dialer.FirstTime(c.address)) {
      log_.Line("not connecting to " + c.Where() + " again: this address was tried already");
      return false;
    }
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i]) tallies_[i].Tried();
    // A session that answered some mailboxes and then broke off is worth
    // another for the rest; one that answered none sends them on.
    while (FirstOpen()) {
      StopSpent(c);
      if (cancel_.Fired()) {
        AnswerCancelled();
        return true;
      }
      ExpireDue();
      if (!FirstOpen()) break;
      if (!HoldSession(dialer, c)) break;
    }
    return true;
  }

  // Mailboxes whose per-check limits are spent are answered from their tally.
  void StopSpent(const Candidate& c) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i] || !tallies_[i].Spent()) continue;
      queries_[i].log->Line(tallies_[i].SpentWhy() + ": not trying " + c.Where() + " or any further address");
      tallies_[i].Stop(tallies_[i].SpentWhy());
      Answer(i, tallies_[i].Result(domain_), true);
    }
  }

  // One session at c for every open mailbox; true when it answered any.
  bool HoldSession(Dialer& dialer, const Candidate& c) {
    SharedRecipients recipients;
    std::vector<std::size_t> index;  // the query of each recipient
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i]) continue;
      recipients.mailboxes.push_back(&queries_[i].target);
      index.push_back(i);
    }
    recipients.made_up_reply = &made_up_reply_;
    std::vector<bool> settled(index.size(), false);
    bool answered_any = false;
    recipients.settled = [&](std::size_t k, SessionEnd end) {
      settled[k] = true;
      const std::size_t i = index[k];
      // The shared log's RCPT lines do not reach the mailboxes' logs: each
      // gets its own.
      if (end.result.reply.code != 0) {
        CheckLog& log = *queries_[i].log;
        log.Line("C: RCPT TO:<" + queries_[i].target.local_part + "@" + domain_ + ">");
        log.Line("S: " + end.result.reply.text);
      }
      if (end.kind == SessionEnd::Answer) {
        answered_any = true;
        Answer(i, std::move(end.result), true);
        return;
      }
      end.connected = end.greeted = true;
      tallies_[i].Count(c, end, *queries_[i].log);
    };
    const Clock::time_point deadline = Earliest();
    const SessionEnd end = dialer.Hold(c, deadline, [&](SmtpConnection& conn, const std::optional<CatchAllFact>& catch_all) {
      const SessionPlan plan{c.host, c.Where(), *recipients.mailboxes.front(), domain_, settings_, deadline,
                             dialer.sender(), settings_.mail_from_fallback, catch_all};
      return HoldSharedSmtpSession(conn, plan, recipients, log_);
    });
    for (std::size_t k = 0; k < index.size(); ++k) {
      const std::size_t i = index[k];
      if (settled[k] || !open_[i]) continue;
      End(i, c, end, deadline);
    }
    return answered_any;
  }

  // How a session's end touches mailbox i, which it did not settle.
  void End(std::size_t i, const Candidate& c, const SessionEnd& end, Clock::time_point deadline) {
    if (end.halt == Halt::Cancelled) return Answer(i, end.result, false);
    // The session ended at the earliest deadline: a mailbox with time left
    // counts it as an attempt that gave no answer.
    if (end.halt == Halt::OutOfTime && queries_[i].deadline > deadline) {
      SessionEnd failed = Next(end.result.comment);
      failed.connected = end.connected;
      failed.greeted = end.greeted;
      tallies_[i].Count(c, failed, *queries_[i].log);
      return;
    }
    tallies_[i].Count(c, end, *queries_[i].log);
    if (tallies_[i].done()) Answer(i, tallies_[i].Result(domain_), true);
  }

  std::vector<MailboxQuery>& queries_;
  const Settings& settings_;
  const CancelSignal& cancel_;
  const MailboxDone& done_;
  std::vector<bool> open_;
  std::vector<AttemptTally> tallies_;
  std::vector<std::unique_ptr<CheckMemory>> none_;  // for queries given no memory
  CheckMemory* group_memory_ = nullptr;
  std::string domain_;
  std::optional<SmtpReply> made_up_reply_;  // the catch-all test's reply, once a session had one
  CheckLog log_;  // the shared lookup and sessions; open mailboxes' logs follow it
};

}  // namespace

void ProbeMailboxes(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
                    const MailboxDone& done) {
  GroupProbe(queries, settings, cancel, done).Run();
}

}  // namespace verifier
