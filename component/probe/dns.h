// Finding the mail hosts of a domain: MX records, else the domain's own
// A/AAAA records (RFC 5321 5.1), and the addresses of every host.
#pragma once

#include <string>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/address_policy.h"
#include "component/probe/wait.h"
#include "component/settings.h"

namespace verifier {

struct MailHost {
  enum class Lookup {
    Found,      // addresses holds at least one address
    NoAddress,  // DNS says the name has none (NXDOMAIN or no A/AAAA records)
    Failed,     // the lookup failed; the name may well have addresses
    Localhost,  // "localhost": this machine, never asked about
  };
  std::string name;  // without the final dot
  int preference = 0;
  Lookup lookup = Lookup::Failed;
  std::vector<IpAddress> addresses;  // IPv4 first, then IPv6
  std::string why;                   // for NoAddress and Failed: a short phrase
};

enum class RouteStatus {
  Hosts,         // hosts holds the mail hosts by preference
  NoSuchDomain,  // NXDOMAIN
  NullMx,        // "MX 0 ." (RFC 7505): the domain takes no mail
  NoMailHost,    // neither MX nor A/AAAA records
  Failed,        // SERVFAIL, REFUSED, timeout...: the answer is unknown
  Cancelled,
  OutOfTime,
};

struct MailRoute {
  RouteStatus status = RouteStatus::Failed;
  std::string why;         // for Failed: what went wrong, e.g. "the DNS server failed (SERVFAIL)"
  bool implicit = false;   // no MX records: the domain itself is the host
  std::vector<MailHost> hosts;
};

// Asks the DNS servers of settings (the system's by default) and logs every
// question and answer. Never waits past deadline; a cancel ends it at once.
MailRoute LookUpMailRoute(const std::string& domain, const Settings& settings, Clock::time_point deadline,
                          const CancelSignal& cancel, CheckLog& log);

}  // namespace verifier
