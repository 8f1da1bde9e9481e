// Finding the mail hosts of a domain: MX records, else the domain's own
// A/AAAA records (RFC 5321 5.1), and the addresses of every host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/address_policy.h"
#include "component/probe/wait.h"
#include "component/settings.h"
#include "component/store/memory.h"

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
  bool nxdomain = false;             // for NoAddress: the name does not exist
};

// The DNS questions one check may send (MX, then A and AAAA per host): a
// domain whose MX answer lists thousands of hosts gets this many.
constexpr int kDnsMaxQueries = 16;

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
// question and answer; never waits past the deadline, and a cancel ends it at
// once. A step at a time, so that a probe can connect to the most preferred
// host as soon as its addresses are known. Start asks for the MX
// records and takes the A/AAAA records that came with them; Resolve asks
// what is still missing only when it is needed, then waits for that alone.
class MailRouteLookup {
 public:
  // memory, when given, answers questions an earlier check asked (within
  // their TTL) and keeps the answers of this one.
  MailRouteLookup(const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel,
                  CheckLog& log, CheckMemory* memory = nullptr);
  ~MailRouteLookup();
  MailRouteLookup(const MailRouteLookup&) = delete;
  MailRouteLookup& operator=(const MailRouteLookup&) = delete;

  // Returns Hosts (route().hosts in preference order, their lookup not yet
  // final) or why there are none. For a domain without MX records the
  // domain itself is the one host.
  RouteStatus Start(const std::string& domain);

  // Waits until host i's addresses of family (AF_INET or AF_INET6) are
  // known; Ready also for a host that is never looked up (localhost).
  WaitResult Resolve(std::size_t i, int family);
  // Host i's addresses of family known so far.
  std::vector<IpAddress> Addresses(std::size_t i, int family) const;

  // Resolves every host (within the limit of questions) and settles the
  // route: each host's lookup, and for a domain without MX whether it exists.
  RouteStatus Finish();

  MailRoute& route() { return route_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  MailRoute route_;
};

// Whether name is "localhost" or under it: this machine, never asked about.
bool IsLocalhostName(const std::string& name);

// The answer to plain questions about one name: its addresses (A and
// AAAA), or the names its PTR records give.
struct NameAnswer {
  enum class Status {
    Found,
    None,    // NXDOMAIN, or no such records
    Failed,  // SERVFAIL, timeout...: the answer is unknown
  } status = Status::Failed;
  std::vector<IpAddress> addresses;  // A, then AAAA
  std::vector<std::string> names;    // PTR targets, without the final dot
  std::string why;                   // for Failed: a short phrase
};

// The A and AAAA records of name, asked together; logged as a route's are,
// bounded by deadline and cancel.
NameAnswer LookUpAddresses(const std::string& name, const Settings& settings, Clock::time_point deadline,
                           const CancelSignal& cancel, CheckLog& log);
// The PTR records of address (in-addr.arpa or ip6.arpa).
NameAnswer LookUpNames(const IpAddress& address, const Settings& settings, Clock::time_point deadline,
                       const CancelSignal& cancel, CheckLog& log);

}  // namespace verifier
