#include "component/probe/deliverability.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "component/probe/address_policy.h"
#include "component/probe/dns.h"
#include "component/probe/smtp_connection.h"
#include "component/probe/smtp_reply.h"
#include "component/probe/socks5.h"

namespace verifier {
namespace {

struct Candidate {
  std::string host;  // "" for an address literal
  IpAddress address;
  std::string Where() const {
    return host.empty() ? "[" + address.Text() + "]" : host + " [" + address.Text() + "]";
  }
};

// How one session with one address ended.
struct SessionEnd {
  enum Kind {
    Answer,   // the server told us something about the mailbox, or the check must stop
    TryNext,  // this address gave no answer; another may
  } kind = TryNext;
  ProbeResult result;
  std::string failure;     // for TryNext: what went wrong, for the comment
  bool connected = false;  // for TryNext: whether a connection was made at all
};

SessionEnd Decide(Verdict verdict, std::string comment) {
  SessionEnd end;
  end.kind = SessionEnd::Answer;
  end.result = {verdict, std::move(comment)};
  return end;
}

std::string JoinSome(const std::vector<std::string>& items, std::size_t shown = 3) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i) out += "; ";
    out += items[i];
  }
  if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
  return out;
}

// A local part no one would have: 20 hex digits from the kernel's random source.
bool RandomLocalPart(std::string& out) {
  unsigned char bytes[10];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  out = "x";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

class Session {
 public:
  Session(const Candidate& candidate, const ProbeTarget& target, const std::string& rcpt_domain,
          const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log)
      : c_(candidate), target_(target), rcpt_domain_(rcpt_domain), settings_(settings), deadline_(deadline),
        cancel_(cancel), log_(log) {}

  SessionEnd Run() {
    int fd = -1;
    const std::string port = std::to_string(settings_.smtp_port);
    log_.Line("connecting to " + c_.Where() + " port " + port);
    const Clock::time_point connect_deadline = std::min(deadline_, Clock::now() + ms(settings_.connect_timeout_ms));
    const IoResult r = settings_.proxy.host.empty()
                           ? ConnectTcp(c_.address, settings_.smtp_port, connect_deadline, cancel_, fd)
                           : ConnectThroughSocks5(settings_.proxy, c_.address, settings_.smtp_port, connect_deadline,
                                                  cancel_, log_, fd);
    if (!r.ok()) {
      log_.Line("connection to " + c_.Where() + " port " + port + " failed: " + r.detail);
      if (SessionEnd stop; Stopped(r, "a connection to " + c_.Where(), stop)) return stop;
      SessionEnd end;
      end.failure = r.detail;
      return end;
    }
    log_.Line("connected");
    SmtpConnection conn(fd, cancel_, log_);
    conn_ = &conn;
    SessionEnd end = Dialogue();
    if (polite_) conn.Send("QUIT", std::min(deadline_, Clock::now() + ms(settings_.reply_timeout_ms)));
    // The 221 is not awaited: some servers delay it until the client closes.
    end.connected = true;
    return end;
  }

 private:
  static std::chrono::milliseconds ms(int n) { return std::chrono::milliseconds(n); }

  // Cancel and the end of the whole check stop every further attempt.
  bool Stopped(const IoResult& r, const std::string& waiting_for, SessionEnd& end) const {
    if (r.status == IoStatus::Cancelled) {
      end = Decide(Verdict::Unknown, "the check was cancelled");
      return true;
    }
    if (r.status == IoStatus::TimedOut && Clock::now() >= deadline_) {
      end = Decide(Verdict::Unknown, "the check ran out of time while waiting for " + waiting_for);
      return true;
    }
    if (r.status == IoStatus::Unsafe) {
      end = Decide(Verdict::Unknown, "the address or a setting holds a line break or NUL, which can never be sent to a mail server");
      return true;
    }
    return false;
  }

  // Sends command (when not empty) and reads the reply. On failure end says
  // how the session ends.
  bool Exchange(const std::string& command, const std::string& step, SmtpReply& reply, SessionEnd& end) {
    polite_ = false;
    const auto reply_deadline = [this] { return std::min(deadline_, Clock::now() + ms(settings_.reply_timeout_ms)); };
    IoResult r;
    if (!command.empty()) r = conn_->Send(command, reply_deadline());
    if (r.ok()) r = conn_->ReadReply(reply_deadline(), reply);
    const std::string what = step == "greeting" ? "the greeting" : "the reply to " + step;
    if (r.ok()) {
      polite_ = reply.code != 421;
      return true;
    }
    if (Stopped(r, what + " from " + c_.Where(), end)) return false;
    end = SessionEnd();
    switch (r.status) {
      case IoStatus::TimedOut: {
        const std::string reply_name = step == "greeting" ? std::string("greeting") : "reply to " + step;
        const std::string within = " within " + std::to_string(settings_.reply_timeout_ms) + " ms";
        // A server that sends a byte now and then is as useless as a silent
        // one, but the log would show bytes: say that they came.
        end.failure = r.partial == 0 ? "no " + reply_name + within
                                     : "no complete " + reply_name + within + " (only " +
                                           std::to_string(r.partial) + " byte(s) of it came)";
        break;
      }
      case IoStatus::Closed:
        end.failure = "closed the connection " + (step == "greeting" ? std::string("before its greeting") : "after " + step);
        break;
      case IoStatus::TooLong:
        end.failure = "sent " + r.detail + " in " + what + ", so the reply was not read";
        break;
      case IoStatus::Malformed:
        end.failure = "sent " + r.detail;
        break;
      default:
        end.failure = r.detail + " (" + what + ")";
        break;
    }
    return false;
  }

  static SessionEnd Next(std::string failure) {
    SessionEnd end;
    end.failure = std::move(failure);
    return end;
  }

  SessionEnd Dialogue() {
    SmtpReply reply;
    SessionEnd end;
    if (!Exchange("", "greeting", reply, end)) return end;
    // "421 4.3.2 Service not available, closing channel", "554 No SMTP service here"
    if (reply.code != 220) return Next("refused service: " + reply.Text());

    bool utf8 = false;
    if (!Exchange("EHLO " + settings_.helo_name, "EHLO", reply, end)) return end;
    if (reply.code / 100 == 5) {
      if (!Exchange("HELO " + settings_.helo_name, "HELO", reply, end)) return end;
      if (reply.code != 250) return Next("refused our HELO: " + reply.Text());
    } else if (reply.code != 250) {
      return Next("refused our EHLO: " + reply.Text());
    } else {
      // "250-SMTPUTF8": one keyword per line after the first.
      for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        const std::string& line = reply.lines[i];
        std::string keyword = line.size() > 4 ? line.substr(4) : std::string();
        keyword = keyword.substr(0, keyword.find(' '));
        for (char& ch : keyword) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (keyword == "SMTPUTF8") utf8 = true;
      }
    }
    if (target_.needs_smtputf8 && !utf8)
      return Next("does not take internationalised addresses (no SMTPUTF8)");

    std::string mail = "MAIL FROM:<" + settings_.mail_from + ">";
    if (target_.needs_smtputf8) mail += " SMTPUTF8";
    if (!Exchange(mail, "MAIL FROM", reply, end)) return end;
    if (reply.code == 421) return Next("is closing the connection: " + reply.Text());
    if (reply.code != 250)
      return Decide(Verdict::Unknown, "the mail server " + c_.Where() + " refused our sender, so it would not say whether the mailbox exists: " + reply.Text());

    const std::string mailbox = target_.local_part + "@" + rcpt_domain_;
    if (!Exchange("RCPT TO:<" + mailbox + ">", "RCPT TO", reply, end)) return end;
    const std::string server = "the mail server " + c_.Where();
    switch (ClassifyRcptReply(reply)) {
      case RcptAnswer::Accepted:
        break;
      case RcptAnswer::NoSuchMailbox:
        return Decide(Verdict::Invalid, server + " says the mailbox does not exist: " + reply.Text());
      case RcptAnswer::MailboxFull:
        return Decide(Verdict::Risky, server + " says the mailbox exists but is full, so mail to it is refused for now: " + reply.Text());
      case RcptAnswer::Temporary:
        return Decide(Verdict::Unknown, server + " refused the mailbox for now (greylisting or a temporary problem), so whether it exists is unknown: " + reply.Text());
      case RcptAnswer::Policy:
        return Decide(Verdict::Unknown, server + " refused to answer for policy reasons (not because of the mailbox): " + reply.Text());
      case RcptAnswer::Unavailable:
        return Next("is closing the connection: " + reply.Text());
      case RcptAnswer::Refused:
        return Decide(Verdict::Unknown, server + " refused the mailbox without saying that it does not exist: " + reply.Text());
    }
    return CatchAll(server);
  }

  // The mailbox was accepted. A server that also accepts a made-up mailbox
  // accepts everything, and its "yes" means nothing.
  SessionEnd CatchAll(const std::string& server) {
    std::string random;
    if (!RandomLocalPart(random))
      return Decide(Verdict::Risky, server + " accepted the mailbox, but whether it accepts every address could not be tested (no random source)");
    SmtpReply reply;
    SessionEnd end;
    const auto undetermined = [&](const std::string& why) {
      return Decide(Verdict::Risky, server + " accepted the mailbox, but whether it accepts every address is unknown: " + why);
    };
    if (!Exchange("RCPT TO:<" + random + "@" + rcpt_domain_ + ">", "RCPT TO", reply, end)) {
      if (end.kind == SessionEnd::Answer && end.result.comment == "the check was cancelled") return end;
      return undetermined(end.kind == SessionEnd::Answer ? end.result.comment : end.failure);
    }
    if (reply.code / 100 == 2)
      return Decide(Verdict::Risky, server + " accepts mail for any address at " + rcpt_domain_ + " (catch-all), so the mailbox may not exist");
    if (reply.code / 100 == 5)
      return Decide(Verdict::Valid, server + " accepted the mailbox and refused a made-up one at the same domain");
    return undetermined(reply.Text());
  }

  const Candidate& c_;
  const ProbeTarget& target_;
  const std::string& rcpt_domain_;
  const Settings& settings_;
  const Clock::time_point deadline_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  SmtpConnection* conn_ = nullptr;
  bool polite_ = false;  // the connection is in a state where QUIT makes sense
};

// What the DNS stage alone decides, for a route without hosts.
ProbeResult RouteVerdict(RouteStatus status, const std::string& why, const std::string& domain) {
  switch (status) {
    case RouteStatus::NoSuchDomain:
      return {Verdict::Invalid, "the domain " + domain + " does not exist (NXDOMAIN)", true};
    case RouteStatus::NullMx:
      return {Verdict::Invalid, "the domain " + domain + " accepts no mail: it publishes a null MX record", true};
    case RouteStatus::NoMailHost:
      return {Verdict::Invalid, "the domain " + domain + " has no mail server: no MX, A or AAAA records", true};
    case RouteStatus::Failed:
      return {Verdict::Unknown, "could not look up the mail servers of " + domain + ": " + why};
    case RouteStatus::Cancelled:
      return {Verdict::Unknown, "the check was cancelled"};
    case RouteStatus::OutOfTime:
    case RouteStatus::Hosts:
      break;
  }
  return {Verdict::Unknown, "the check ran out of time while looking up the mail servers of " + domain};
}

ProbeResult Probe(const ProbeTarget& target, const Settings& settings, Clock::time_point deadline,
                  const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  if (!settings.probe) {
    log.Line("the mail server check is turned off in the settings");
    return {Verdict::Unknown, "the mail server check is turned off, so only the syntax was checked"};
  }
  std::vector<std::string> dead_ends;  // addresses we will not connect to
  std::vector<std::string> failures;   // addresses that gave no answer, and why
  bool tried_any = false;              // an address passed the screening
  bool connected_anywhere = false;
  std::string rcpt_domain = target.ascii_domain;
  const std::string& domain = target.ascii_domain;

  std::optional<ProbeResult> decided;  // a session's verdict ends the check
  bool stopped = false;                // no time left: the verdict comes from the failures
  // Screens one address and, if the probe may, holds a session with it.
  // Returns true when the check goes no further.
  const auto attempt = [&](const std::string& host, const IpAddress& address) {
    const Candidate c{host, address};
    if (const std::string reason = RefusedAddressReason(address, settings.allow_loopback); !reason.empty()) {
      log.Line("not connecting to " + c.Where() + ": " + reason);
      dead_ends.push_back(c.Where() + " is " + reason);
      return false;
    }
    if (!tried_any) on_stage(kStatusSmtp);
    tried_any = true;
    if (cancel.Fired()) {
      decided = ProbeResult{Verdict::Unknown, "the check was cancelled"};
      return true;
    }
    if (Clock::now() >= deadline) {
      failures.push_back("no time left for the other addresses");
      stopped = true;
      return true;
    }
    SessionEnd end = Session(c, target, rcpt_domain, settings, deadline, cancel, log).Run();
    if (end.kind == SessionEnd::Answer) {
      decided = end.result;
      return true;
    }
    failures.push_back(c.Where() + ": " + end.failure);
    connected_anywhere = connected_anywhere || end.connected;
    return false;
  };

  if (target.domain_is_literal) {
    IpAddress address;
    if (!ParseIpAddress(domain, address))
      return {Verdict::Unknown, "the address literal [" + domain + "] is not an IP address"};
    rcpt_domain = address.family == AF_INET6 ? "[IPv6:" + domain + "]" : "[" + domain + "]";
    attempt("", address);
  } else {
    on_stage(kStatusDns);
    MailRouteLookup lookup(settings, deadline, cancel, log);
    if (const RouteStatus status = lookup.Start(domain); status != RouteStatus::Hosts)
      return RouteVerdict(status, lookup.route().why, domain);
    // Hosts by preference, each host's IPv4 addresses before its IPv6 ones;
    // the first connection starts as soon as its address is known.
    const std::vector<MailHost>& hosts = lookup.route().hosts;
    for (std::size_t i = 0; i < hosts.size() && !decided && !stopped; ++i) {
      if (hosts[i].lookup == MailHost::Lookup::Localhost) {
        dead_ends.push_back(hosts[i].name + " is this machine");
        continue;
      }
      for (const int family : {AF_INET, AF_INET6}) {
        if (const WaitResult w = lookup.Resolve(i, family); w != WaitResult::Ready) {
          if (w == WaitResult::Cancelled) return {Verdict::Unknown, "the check was cancelled"};
          if (!tried_any) return RouteVerdict(RouteStatus::OutOfTime, "", domain);
          failures.push_back("no time left for the other addresses");
          stopped = true;
          break;
        }
        for (const IpAddress& a : lookup.Addresses(i, family))
          if (attempt(hosts[i].name, a)) break;
        if (decided || stopped) break;
      }
    }
    if (!decided && !stopped && !tried_any) {
      // Every host is resolved by now: DNS alone decides.
      if (const RouteStatus status = lookup.Finish(); status != RouteStatus::Hosts)
        return RouteVerdict(status, lookup.route().why, domain);
      std::vector<std::string> missing, failed;
      for (const MailHost& host : lookup.route().hosts) {
        if (host.lookup == MailHost::Lookup::NoAddress) missing.push_back(host.name + " " + host.why);
        if (host.lookup == MailHost::Lookup::Failed) failed.push_back(host.name + ": " + host.why);
      }
      if (!failed.empty())
        return {Verdict::Unknown, "could not look up the address of any mail server of " + domain + " (" + JoinSome(failed) + ")"};
      if (dead_ends.empty())
        return {Verdict::Invalid, "no mail server of " + domain + " has an address (" + JoinSome(missing) + ")"};
    }
  }
  if (decided) return *decided;
  if (!tried_any)
    return {Verdict::Unknown, "every mail server of " + (target.domain_is_literal ? rcpt_domain : domain) +
                                  " is a dead end this checker does not connect to (" + JoinSome(dead_ends) + ")"};
  if (!connected_anywhere)
    return {Verdict::Unknown, "could not reach any mail server on port " + std::to_string(settings.smtp_port) +
                                  " (" + JoinSome(failures) + ")"};
  return {Verdict::Unknown, "no mail server gave an answer about the mailbox (" + JoinSome(failures) + ")"};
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
