// The deliverability stage of a check: DNS, then a dialogue with the
// domain's mail server up to RCPT, then a verdict.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/settings.h"
#include "component/store/memory.h"
#include "component/verdict.h"

namespace verifier {

struct ProbeTarget {
  std::string local_part;    // as it goes on the wire (already quoted if needed), UTF-8
  std::string ascii_domain;  // A-label domain for DNS, or the address literal's IP text
                             // ("192.0.2.1", "2001:db8::1": no brackets, no "IPv6:" tag)
  bool domain_is_literal = false;  // [IPv4]/[IPv6:...]: skip DNS, connect to that address
  bool needs_smtputf8 = false;     // non-ASCII local part: needs the server's SMTPUTF8 (RFC 6531)
};

// What one check may spend on mail hosts (after Postfix's
// smtp_mx_address_limit and smtp_mx_session_limit): addresses connected to,
// and sessions that got as far as a greeting.
constexpr int kProbeMaxAddresses = 5;
constexpr int kProbeMaxSessions = 2;

struct ProbeResult {
  ProbeResult() = default;
  ProbeResult(Verdict v, VerifyReason r, std::string c, bool no_mail = false)
      : verdict(v), reason(r), comment(std::move(c)), takes_no_mail(no_mail) {}

  Verdict verdict = Verdict::Unknown;
  VerifyReason reason = vrNone;  // every path that ends a probe sets one
  std::string comment;  // one sentence for a user, without a final period
  bool takes_no_mail = false;  // DNS said the domain has no mail route: no such name, null MX, no MX and no address
  DecidingReply reply;  // the reply that decided, when one did
  std::chrono::seconds retry_after{0};  // for vrTemporaryRefusal: when asking again makes sense
  bool from_store = false;  // the verdict was remembered, not asked for now
};

// Never returns later than deadline (give or take a poll wake-up) and does
// nothing after it; a fired cancel ends it at once with Unknown. Calls on_stage(kStatusDns) before the
// DNS lookup (not for an address literal) and on_stage(kStatusSmtp) before
// the first connection. Everything it asks and hears goes to log. memory
// gives what earlier checks learnt (a verdict, a greylisting still running,
// a domain's catch-all answer and sender), takes what this one learns, and
// holds the session slots towards each server; without it the probe
// remembers nothing.
ProbeResult ProbeDeliverability(const ProbeTarget& target, const Settings& settings,
                                std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                                CheckLog& log, const std::function<void(CheckStatus)>& on_stage,
                                CheckMemory* memory = nullptr);

}  // namespace verifier
