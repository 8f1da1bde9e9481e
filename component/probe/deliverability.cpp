#include "component/probe/deliverability.h"

#include <algorithm>
#include <optional>
#include <set>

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

// Why a session ended the whole check rather than one attempt.
enum class Halt {
  None,
  Cancelled,
  OutOfTime,
  Unsafe,         // a command holding CR, LF or NUL
  NoDescriptors,  // this process is out of file descriptors
  Proxy,          // the SOCKS5 proxy itself failed: no other address can do better
};

// How one session with one address ended.
struct SessionEnd {
  enum Kind {
    Answer,   // the server told us something about the mailbox, or the check must stop
    TryNext,  // this address gave no answer; another may
  } kind = TryNext;
  ProbeResult result;
  Halt halt = Halt::None;
  std::string failure;     // for TryNext: what went wrong, for the comment
  bool connected = false;  // a connection was made
  bool greeted = false;    // the server sent a greeting: a session, for the limit
};

SessionEnd Decide(Verdict verdict, std::string comment) {
  SessionEnd end;
  end.kind = SessionEnd::Answer;
  end.result = {verdict, std::move(comment)};
  return end;
}

SessionEnd Next(std::string failure) {
  SessionEnd end;
  end.failure = std::move(failure);
  return end;
}

const char kCancelled[] = "the check was cancelled";

std::string JoinSome(const std::vector<std::string>& items, std::size_t shown = 3) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i) out += "; ";
    out += items[i];
  }
  if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
  return out;
}

// A local part no one would have: 20 hex digits from the system's random source.
bool RandomLocalPart(std::string& out) {
  unsigned char bytes[10];
  if (!os::RandomBytes(bytes, sizeof bytes)) return false;
  static const char kHex[] = "0123456789abcdef";
  out = "x";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

// The one place a connection to a mail host is opened.
IoResult OpenMailConnection(const Candidate& c, const Settings& settings, CheckLog& log, Clock::time_point deadline,
                            const CancelSignal& cancel, os::Socket& fd) {
  if (!settings.proxy.host.empty())
    return ConnectThroughSocks5(settings.proxy, c.address, settings.smtp_port, deadline, cancel, log, fd);
  return ConnectTcp(c.address, settings.smtp_port, deadline, cancel, fd);
}

// What the server offers in its EHLO reply ("250-PIPELINING", one keyword
// per line after the first).
struct Extensions {
  bool starttls = false, pipelining = false, smtputf8 = false;
};

Extensions ReadExtensions(const SmtpReply& ehlo) {
  Extensions ext;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    const std::string& line = ehlo.lines[i];
    std::string keyword = line.size() > 4 ? line.substr(4) : std::string();
    keyword = keyword.substr(0, keyword.find(' '));
    for (char& ch : keyword) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    ext.starttls |= keyword == "STARTTLS";
    ext.pipelining |= keyword == "PIPELINING";
    ext.smtputf8 |= keyword == "SMTPUTF8";
  }
  return ext;
}

class Session {
 public:
  Session(const Candidate& candidate, const ProbeTarget& target, const std::string& rcpt_domain,
          const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log)
      : c_(candidate), target_(target), rcpt_domain_(rcpt_domain), settings_(settings), deadline_(deadline),
        cancel_(cancel), log_(log), server_("the mail server " + candidate.Where()) {}

  SessionEnd Run() {
    os::Socket fd = os::kNoSocket;
    const std::string port = std::to_string(settings_.smtp_port);
    log_.Line("connecting to " + c_.Where() + " port " + port);
    const IoResult r = OpenMailConnection(c_, settings_, log_, std::min(deadline_, Clock::now() + ms(settings_.connect_timeout_ms)),
                                          cancel_, fd);
    if (!r.ok()) {
      log_.Line("connection to " + c_.Where() + " port " + port + " failed: " + r.detail);
      if (SessionEnd stop; Stopped(r, "a connection to " + c_.Where(), stop)) return stop;
      SessionEnd end = Next(r.detail);
      if (r.status == IoStatus::ProxyFailed) end.halt = Halt::Proxy;
      return end;
    }
    log_.Line("connected");
    SmtpConnection conn(fd, cancel_, log_);
    conn_ = &conn;
    SessionEnd end = Dialogue();
    // The 221 is not awaited: some servers delay it until the client closes.
    // Past the deadline nothing more is sent.
    if (polite_ && Clock::now() < deadline_) conn.Send("QUIT", ReplyDeadline());
    end.connected = true;
    end.greeted = greeted_;
    return end;
  }

 private:
  static std::chrono::milliseconds ms(int n) { return std::chrono::milliseconds(n); }
  Clock::time_point ReplyDeadline() const { return std::min(deadline_, Clock::now() + ms(settings_.reply_timeout_ms)); }

  // Cancel, the end of the whole check and our own faults stop every
  // further attempt.
  bool Stopped(const IoResult& r, const std::string& waiting_for, SessionEnd& end) const {
    switch (r.status) {
      case IoStatus::Cancelled:
        end = Decide(Verdict::Unknown, kCancelled);
        end.halt = Halt::Cancelled;
        return true;
      case IoStatus::TimedOut:
        if (Clock::now() < deadline_) return false;
        end = Decide(Verdict::Unknown, "the check ran out of time while waiting for " + waiting_for);
        end.halt = Halt::OutOfTime;
        return true;
      case IoStatus::Unsafe:
        end = Decide(Verdict::Unknown, "the address or a setting holds a line break or NUL, which can never be sent to a mail server");
        end.halt = Halt::Unsafe;
        return true;
      case IoStatus::NoDescriptors:
        end = Decide(Verdict::Unknown, "could not open a connection: " + r.detail);
        end.halt = Halt::NoDescriptors;
        return true;
      default:
        return false;
    }
  }

  // Turns a failed read or write into how the session ends.
  SessionEnd Failed(const IoResult& r, const std::string& step) {
    const bool greeting = step == "greeting";
    const std::string what = greeting ? "the greeting" : "the reply to " + step;
    SessionEnd end;
    if (Stopped(r, what + " from " + c_.Where(), end)) return end;
    switch (r.status) {
      case IoStatus::TimedOut: {
        const std::string reply_name = greeting ? std::string("greeting") : "reply to " + step;
        const std::string within = " within " + std::to_string(settings_.reply_timeout_ms) + " ms";
        // A server that sends a byte now and then is as useless as a silent
        // one, but the log would show bytes: say that they came.
        return Next(r.partial == 0 ? "no " + reply_name + within
                                   : "no complete " + reply_name + within + " (only " + std::to_string(r.partial) +
                                         " byte(s) of it came)");
      }
      case IoStatus::Closed:
        return Next("closed the connection " + (greeting ? std::string("before its greeting") : "after " + step));
      case IoStatus::TooLong:
        return Next("sent " + r.detail + " in " + what + ", so the reply was not read");
      case IoStatus::Malformed:
        return Next("sent " + r.detail);
      default:
        return Next(r.detail + " (" + what + ")");
    }
  }

  // Sends command (when not empty: a pipelined command was sent with its
  // flight) and reads the reply to step.
  bool Exchange(const std::string& command, const std::string& step, SmtpReply& reply, SessionEnd& end) {
    polite_ = false;
    IoResult r;
    if (!command.empty()) r = conn_->Send(command, ReplyDeadline());
    if (r.ok()) r = conn_->ReadReply(ReplyDeadline(), reply);
    if (!r.ok()) {
      end = Failed(r, step);
      return false;
    }
    polite_ = reply.code != 421;
    return true;
  }

  std::string Says(const ReplyRule& rule, const SmtpReply& reply) const {
    return server_ + " " + rule.says + ": " + reply.Text();
  }

  SessionEnd Dialogue() {
    SmtpReply reply;
    SessionEnd end;
    if (!Exchange("", "greeting", reply, end)) return end;
    greeted_ = true;
    if (const ReplyRule& rule = ClassifyReply(SmtpStep::Greeting, reply); rule.meaning != ReplyMeaning::Accepted)
      return Next(std::string(rule.says) + ": " + reply.Text());
    Extensions ext;
    if (!Hello(ext, end)) return end;
    if (settings_.tls != TlsMode::Off && ext.starttls) {
      if (!StartTls(ext, end)) return end;
    } else if (settings_.tls == TlsMode::Required) {
      return Next("does not offer STARTTLS, and the settings require TLS (tls = required)");
    }
    if (target_.needs_smtputf8 && !ext.smtputf8)
      return Next("does not take internationalised addresses (no SMTPUTF8)");
    return Envelope(ext, true);
  }

  // EHLO, or HELO when the server does not know EHLO.
  bool Hello(Extensions& ext, SessionEnd& end) {
    SmtpReply reply;
    if (!Exchange("EHLO " + settings_.helo_name, "EHLO", reply, end)) return false;
    const ReplyRule& rule = ClassifyReply(SmtpStep::Hello, reply);
    if (rule.meaning == ReplyMeaning::Accepted) {
      ext = ReadExtensions(reply);
      return true;
    }
    if (rule.meaning != ReplyMeaning::NotImplemented) {
      end = Next("refused our EHLO: " + reply.Text());
      return false;
    }
    if (!Exchange("HELO " + settings_.helo_name, "HELO", reply, end)) return false;
    if (ClassifyReply(SmtpStep::Hello, reply).meaning != ReplyMeaning::Accepted) {
      end = Next("refused our HELO: " + reply.Text());
      return false;
    }
    ext = Extensions();
    return true;
  }

  // STARTTLS, the handshake and EHLO again (RFC 3207). A refused STARTTLS
  // leaves opportunistic TLS in plain text; a failed handshake leaves the
  // connection unusable, so the next address is tried.
  bool StartTls(Extensions& ext, SessionEnd& end) {
    SmtpReply reply;
    if (!Exchange("STARTTLS", "STARTTLS", reply, end)) return false;
    if (ClassifyReply(SmtpStep::StartTls, reply).meaning != ReplyMeaning::Accepted) {
      if (settings_.tls == TlsMode::Required) {
        end = Next("refused STARTTLS, and the settings require TLS (tls = required): " + reply.Text());
        return false;
      }
      log_.Line("STARTTLS refused: going on without TLS");
      return true;
    }
    polite_ = false;
    if (IoResult r = conn_->StartTls(c_.host, ReplyDeadline()); !r.ok()) {
      log_.Line("TLS with " + c_.Where() + " failed: " + r.detail);
      if (Stopped(r, "the TLS handshake with " + c_.Where(), end)) return false;
      end = Next("TLS failed: " + r.detail);
      return false;
    }
    return Hello(ext, end);
  }

  // MAIL, RCPT and the catch-all RCPT: in one flight when the server offers
  // PIPELINING (RFC 2920), else one at a time. tls_retry: a server that
  // wants STARTTLS first may still get it once.
  SessionEnd Envelope(Extensions& ext, bool tls_retry) {
    std::string mail = "MAIL FROM:<" + settings_.mail_from + ">";
    if (target_.needs_smtputf8) mail += " SMTPUTF8";
    std::vector<std::string> commands = {mail, "RCPT TO:<" + target_.local_part + "@" + rcpt_domain_ + ">"};
    std::string random;
    const bool catch_all_test = RandomLocalPart(random);
    if (catch_all_test) commands.push_back("RCPT TO:<" + random + "@" + rcpt_domain_ + ">");
    const bool flight = ext.pipelining;
    if (flight) {
      polite_ = false;
      if (IoResult r = conn_->SendFlight(commands, ReplyDeadline()); !r.ok()) return Failed(r, "MAIL FROM");
    }
    const char* const steps[] = {"MAIL FROM", "RCPT TO", "RCPT TO"};
    std::size_t answered = 0;
    // A reply to commands[k], sending it first when not pipelined.
    const auto next_reply = [&](std::size_t k, SmtpReply& reply, SessionEnd& end) {
      answered = k + 1;
      return Exchange(flight ? std::string() : commands[k], steps[k], reply, end);
    };
    // A server that wants TLS answers every pipelined command so: read them
    // all before STARTTLS.
    const auto wants_tls = [&](const SmtpReply& reply) -> SessionEnd {
      SessionEnd end;
      if (settings_.tls == TlsMode::Off || conn_->tls() || !tls_retry)
        return Decide(Verdict::Unknown, server_ + " wants STARTTLS before it answers" +
                                            (settings_.tls == TlsMode::Off ? ", and the settings turn TLS off (tls = off)"
                                                                           : ", and TLS did not help") +
                                            ": " + reply.Text());
      SmtpReply rest;
      while (flight && answered < commands.size())
        if (!next_reply(answered, rest, end)) return end;
      log_.Line("the server wants TLS first: trying STARTTLS");
      if (!StartTls(ext, end)) return end;
      if (!conn_->tls()) return Decide(Verdict::Unknown, server_ + " wants STARTTLS before it answers, but refused it: " + reply.Text());
      return Envelope(ext, false);
    };

    SmtpReply reply;
    SessionEnd end;
    if (!next_reply(0, reply, end)) return end;
    const ReplyRule& mail_rule = ClassifyReply(SmtpStep::Mail, reply);
    switch (mail_rule.meaning) {
      case ReplyMeaning::Accepted:
        break;
      case ReplyMeaning::Closing:
        return Next(std::string(mail_rule.says) + ": " + reply.Text());
      case ReplyMeaning::NeedsTls:
        return wants_tls(reply);
      default:
        return Decide(Verdict::Unknown, Says(mail_rule, reply));
    }

    if (!next_reply(1, reply, end)) return end;
    const ReplyRule& rule = ClassifyReply(SmtpStep::Rcpt, reply);
    if (rule.meaning == ReplyMeaning::Closing) return Next(std::string(rule.says) + ": " + reply.Text());
    if (rule.meaning == ReplyMeaning::NeedsTls) return wants_tls(reply);
    if (rule.meaning != ReplyMeaning::Accepted) return Decide(rule.verdict, Says(rule, reply));
    if (!catch_all_test)
      return Decide(Verdict::Risky, server_ + " accepted the mailbox, but whether it accepts every address could not be tested (no random source)");
    return CatchAll(next_reply);
  }

  // The mailbox was accepted. A server that also accepts a made-up mailbox
  // accepts everything, and its "yes" means nothing. Only a no-such-mailbox
  // answer for the made-up one shows that it is not a catch-all.
  template <typename NextReply>
  SessionEnd CatchAll(const NextReply& next_reply) {
    SmtpReply reply;
    SessionEnd end;
    const auto undetermined = [&](const std::string& why) {
      return Decide(Verdict::Risky, server_ + " accepted the mailbox, but whether it accepts every address is unknown: " + why);
    };
    if (!next_reply(2, reply, end)) {
      if (end.halt == Halt::Cancelled) return end;
      return undetermined(end.kind == SessionEnd::Answer ? end.result.comment : end.failure);
    }
    const ReplyRule& rule = ClassifyReply(SmtpStep::Rcpt, reply);
    if (rule.meaning == ReplyMeaning::Accepted)
      return Decide(Verdict::Risky, server_ + " accepts mail for any address at " + rcpt_domain_ + " (catch-all), so the mailbox may not exist");
    if (rule.meaning == ReplyMeaning::NoSuchMailbox)
      return Decide(Verdict::Valid, server_ + " accepted the mailbox and refused a made-up one at the same domain as unknown");
    return undetermined("a made-up mailbox was refused for another reason than not existing: " + reply.Text());
  }

  const Candidate& c_;
  const ProbeTarget& target_;
  const std::string& rcpt_domain_;
  const Settings& settings_;
  const Clock::time_point deadline_;
  const CancelSignal& cancel_;
  CheckLog& log_;
  const std::string server_;  // "the mail server H [ip]", for comments
  SmtpConnection* conn_ = nullptr;
  bool polite_ = false;   // the connection is in a state where QUIT makes sense
  bool greeted_ = false;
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
      return {Verdict::Unknown, kCancelled};
    case RouteStatus::OutOfTime:
    case RouteStatus::Hosts:
      break;
  }
  return {Verdict::Unknown, "the check ran out of time while looking up the mail servers of " + domain};
}

// The addresses and sessions one check may use, after Postfix's
// smtp_mx_address_limit and smtp_mx_session_limit: a domain that lists
// thousands of hosts or addresses gets a handful of connections.
class AttemptBudget {
 public:
  // Whether address is new to this check (the same address under two host
  // names is tried once); O(log n).
  bool FirstTime(const IpAddress& address) {
    std::array<std::uint8_t, 17> key{};
    key[0] = static_cast<std::uint8_t>(address.family);
    std::copy(address.bytes.begin(), address.bytes.end(), key.begin() + 1);
    return seen_.insert(key).second;
  }
  bool Spent() const { return addresses_ >= kProbeMaxAddresses || sessions_ >= kProbeMaxSessions; }
  void Count(const SessionEnd& end) {
    ++addresses_;
    if (end.greeted) ++sessions_;
  }
  std::string Why() const {
    return sessions_ >= kProbeMaxSessions
               ? "stopped after " + std::to_string(sessions_) + " SMTP sessions, the limit per check"
               : "stopped after " + std::to_string(addresses_) + " addresses, the limit per check";
  }

 private:
  std::set<std::array<std::uint8_t, 17>> seen_;
  int addresses_ = 0;
  int sessions_ = 0;
};

ProbeResult Probe(const ProbeTarget& target, const Settings& settings, Clock::time_point deadline,
                  const CancelSignal& cancel, CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  std::vector<std::string> dead_ends;  // addresses we will not connect to
  std::vector<std::string> failures;   // addresses that gave no answer, and why
  bool tried_any = false;              // an address passed the screening
  bool connected_anywhere = false;
  std::string rcpt_domain = target.ascii_domain;
  const std::string& domain = target.ascii_domain;
  AttemptBudget budget;

  std::string limit;                   // why no more addresses were tried, when a limit did it
  std::optional<ProbeResult> decided;  // a session's verdict ends the check
  bool stopped = false;                // no time or budget left: the verdict comes from the failures
  // Screens one address and, if the probe may, holds a session with it.
  // Returns true when the check goes no further.
  const auto attempt = [&](const std::string& host, const IpAddress& address) {
    const Candidate c{host, address};
    if (const std::string reason = RefusedAddressReason(address, settings.allow_loopback); !reason.empty()) {
      log.Line("not connecting to " + c.Where() + ": " + reason);
      dead_ends.push_back(c.Where() + " is " + reason);
      return false;
    }
    if (!budget.FirstTime(address)) {
      log.Line("not connecting to " + c.Where() + " again: this address was tried already");
      return false;
    }
    if (budget.Spent()) {
      log.Line(budget.Why() + ": not trying " + c.Where() + " or any further address");
      limit = budget.Why();
      stopped = true;
      return true;
    }
    if (!tried_any) on_stage(kStatusSmtp);
    tried_any = true;
    if (cancel.Fired()) {
      decided = ProbeResult{Verdict::Unknown, kCancelled};
      return true;
    }
    if (Clock::now() >= deadline) {
      failures.push_back("no time left for the other addresses");
      stopped = true;
      return true;
    }
    SessionEnd end = Session(c, target, rcpt_domain, settings, deadline, cancel, log).Run();
    budget.Count(end);
    if (end.kind == SessionEnd::Answer) {
      decided = end.result;
      return true;
    }
    failures.push_back(c.Where() + ": " + end.failure);
    connected_anywhere = connected_anywhere || end.connected;
    if (end.halt == Halt::Proxy) {
      limit = "the proxy itself failed, so no other address was tried";
      log.Line("not trying any further address: the SOCKS5 proxy itself failed");
      stopped = true;
      return true;
    }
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
          if (w == WaitResult::Cancelled) return {Verdict::Unknown, kCancelled};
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
      // Every host is resolved by now (or its question was over the
      // limit): DNS alone decides.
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
  const std::string why = " (" + JoinSome(failures) + ")" + (limit.empty() ? "" : "; " + limit);
  if (!connected_anywhere)
    return {Verdict::Unknown, "could not reach any mail server on port " + std::to_string(settings.smtp_port) + why};
  return {Verdict::Unknown, "no mail server gave an answer about the mailbox" + why};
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
