#include "component/probe/dns.h"

#include <ares.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>

#include "component/ascii.h"

namespace verifier {
namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypeCname = 5;
constexpr int kTypePtr = 12;
constexpr int kTypeMx = 15;
constexpr int kTypeAaaa = 28;

const char* TypeName(int type) {
  switch (type) {
    case kTypeA: return "A";
    case kTypeCname: return "CNAME";
    case kTypePtr: return "PTR";
    case kTypeMx: return "MX";
    case kTypeAaaa: return "AAAA";
  }
  return nullptr;
}

const char* RcodeName(int rcode) {
  static const char* const kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
  return rcode >= 0 && rcode < 6 ? kNames[rcode] : nullptr;
}

struct Answer {
  int status = ARES_ENOTINITIALIZED;
  std::vector<unsigned char> data;
  bool asked = false;
  bool done = false;                 // answered, or given with the MX answer
  std::vector<IpAddress> addresses;  // from an A or AAAA answer
};

// Reads a (possibly compressed) name at p; advances p past it.
bool ReadName(const unsigned char*& p, const std::vector<unsigned char>& msg, std::string& name) {
  char* text = nullptr;
  long len = 0;
  if (ares_expand_name(p, msg.data(), static_cast<int>(msg.size()), &text, &len) != ARES_SUCCESS) return false;
  const std::unique_ptr<char, void (*)(void*)> owned(text, ares_free_string);  // also when name = text throws
  name = text;
  p += len;
  return true;
}

// One resource record of a DNS message.
struct Record {
  enum Section { Answer, Authority, Additional } section;
  std::string name;  // without the final dot
  int type;
  int klass;
  unsigned long ttl;
  const unsigned char* rdata;
  int rdlength;
};

// Calls each(record) for every record of msg in order; returns false if the
// message ends inside a record.
bool WalkRecords(const std::vector<unsigned char>& msg, const std::function<void(const Record&)>& each) {
  if (msg.size() < 12) return true;
  const unsigned char* p = msg.data() + 12;
  const unsigned char* end = msg.data() + msg.size();
  const int questions = msg[4] << 8 | msg[5];
  const int counts[] = {msg[6] << 8 | msg[7], msg[8] << 8 | msg[9], msg[10] << 8 | msg[11]};
  std::string name;
  for (int i = 0; i < questions; ++i) {
    if (!ReadName(p, msg, name) || end - p < 4) return false;
    p += 4;
  }
  for (int section = 0; section < 3; ++section) {
    for (int i = 0; i < counts[section]; ++i) {
      if (!ReadName(p, msg, name) || end - p < 10) return false;
      Record r{static_cast<Record::Section>(section), name, p[0] << 8 | p[1], p[2] << 8 | p[3],
               static_cast<unsigned long>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7], nullptr, p[8] << 8 | p[9]};
      p += 10;
      if (end - p < r.rdlength) return false;
      r.rdata = p;
      p += r.rdlength;
      each(r);
    }
  }
  return true;
}

// How long an answer may be kept (RFC 2181 8, RFC 2308 5): the least TTL of
// its answer records, or for an answer without records (no such name, no
// such records) the least of the SOA record's TTL and its minimum field.
// Nothing when neither is there, or the message is damaged.
std::optional<unsigned long> CacheTtl(const std::vector<unsigned char>& msg) {
  std::optional<unsigned long> least, negative;
  const bool whole = WalkRecords(msg, [&](const Record& r) {
    if (r.section == Record::Answer) least = std::min(least.value_or(r.ttl), r.ttl);
    constexpr int kTypeSoa = 6;
    if (r.section == Record::Authority && r.type == kTypeSoa && r.rdlength >= 20) {
      const unsigned char* m = r.rdata + r.rdlength - 4;
      const unsigned long minimum = static_cast<unsigned long>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
      negative = std::min(r.ttl, minimum);
    }
  });
  if (!whole) return std::nullopt;
  if (least) return least;
  return negative;
}

bool AddressOf(const Record& r, IpAddress& out) {
  if (r.klass != kClassIn) return false;
  if (r.type == kTypeA && r.rdlength == 4) {
    out.family = AF_INET;
  } else if (r.type == kTypeAaaa && r.rdlength == 16) {
    out.family = AF_INET6;
  } else {
    return false;
  }
  std::memcpy(out.bytes.data(), r.rdata, static_cast<std::size_t>(r.rdlength));
  return true;
}

// A record as a dig-like line ("two-mx.test. 300 MX 10 mail1.two-mx.test."),
// so the log shows the TTLs that the parse functions drop.
std::string DescribeRecord(const Record& r, const std::vector<unsigned char>& msg) {
  std::string line = r.name + ". " + std::to_string(r.ttl) + " ";
  if (r.klass != kClassIn) line += "CLASS" + std::to_string(r.klass) + " ";
  const char* type_name = TypeName(r.type);
  line += type_name ? type_name : "TYPE" + std::to_string(r.type);
  line += ' ';
  std::string target;
  const unsigned char* q = r.rdata;
  if ((r.type == kTypeA && r.rdlength == 4) || (r.type == kTypeAaaa && r.rdlength == 16)) {
    IpAddress address;
    address.family = r.type == kTypeA ? AF_INET : AF_INET6;
    std::memcpy(address.bytes.data(), r.rdata, static_cast<std::size_t>(r.rdlength));
    line += address.Text();
  } else if (r.type == kTypeMx && r.rdlength >= 3 && (q += 2, ReadName(q, msg, target))) {
    line += std::to_string(r.rdata[0] << 8 | r.rdata[1]) + " " + target + ".";
  } else if ((r.type == kTypeCname || r.type == kTypePtr) && ReadName(q, msg, target)) {
    line += target + ".";
  } else {
    line += "(" + std::to_string(r.rdlength) + " bytes)";
  }
  return line;
}

// The answer section, then the additional section marked as such (the
// authority section says nothing the probe uses).
// At most kLoggedRecords of them: a hostile answer of thousands of records
// must not fill the log.
std::vector<std::string> DescribeAnswers(const std::vector<unsigned char>& msg) {
  constexpr std::size_t kLoggedRecords = 20;
  std::vector<std::string> out;
  std::size_t more = 0;
  const bool whole = WalkRecords(msg, [&](const Record& r) {
    if (r.section == Record::Authority) return;
    if (out.size() == kLoggedRecords) {
      ++more;
      return;
    }
    out.push_back(DescribeRecord(r, msg) + (r.section == Record::Additional ? " (additional)" : ""));
  });
  if (more) out.push_back("... and " + std::to_string(more) + " more record(s), not shown");
  if (!whole) out.push_back("(answer cut short)");
  return out;
}

// Why a socket cannot be opened when that is our own shortage of
// descriptors (EMFILE, ENFILE), else "". c-ares reports such a failure as
// "could not contact the DNS server", which would blame the server.
std::string DescriptorShortage() {
  if (os::UniqueSocket(os::OpenStreamSocket(AF_INET))) return {};
  const int err = os::LastSocketError();
  return os::Classify(err) == os::SocketError::NoDescriptors ? os::SocketErrorText(err) : std::string();
}

std::string FailureReason(int status) {
  if (status == ARES_ECONNREFUSED || status == ARES_EFILE || status == ARES_ENOMEM)
    if (std::string shortage = DescriptorShortage(); !shortage.empty()) return shortage;
  switch (status) {
    case ARES_ESERVFAIL: return "the DNS server failed (SERVFAIL)";
    case ARES_EREFUSED: return "the DNS server refused to answer (REFUSED)";
    case ARES_ETIMEOUT: return "no DNS server answered in time";
    case ARES_ECONNREFUSED: return "could not contact the DNS server";
    case ARES_EFORMERR: return "the DNS server did not understand the question (FORMERR)";
    case ARES_ENOTIMP: return "the DNS server does not implement the question (NOTIMP)";
  }
  return std::string("the DNS lookup failed: ") + ares_strerror(status);
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One c-ares channel driven by our own poll loop, so that the cancel
// signal and the check's deadline bound every wait.
class Resolver {
 public:
  Resolver(CheckLog& log, CheckMemory* memory) : log_(log), memory_(memory) {}
  ~Resolver() {
    if (channel_) ares_destroy(channel_);  // runs the pending callbacks, which free their state
  }

  // Returns "" or why the resolver cannot be used.
  std::string Init(const Settings& settings) {
    InitLibrary();
    ares_options options{};
    // See SERVFAIL/REFUSED as such; ask names as given; keep the UDP
    // socket for the next round of questions instead of opening a new one.
    options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH | ARES_FLAG_STAYOPEN;
    options.timeout = settings.dns_timeout_ms;
    options.tries = settings.dns_tries;
    options.ndomains = 0;
    options.domains = nullptr;
    int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS;
    char lookups[] = "b";
    if (!settings.dns_servers.empty()) {
      // Servers of our own: with every other option given too, c-ares
      // reads neither /etc/resolv.conf nor /etc/nsswitch.conf. The list
      // is set below (these options cannot carry ports); lookups and
      // sortlist only concern host-name lookups, which the probe does not use.
      options.nservers = 0;
      options.servers = nullptr;
      options.lookups = lookups;
      options.nsort = 0;
      options.sortlist = nullptr;
      options.ndots = 1;
      mask |= ARES_OPT_SERVERS | ARES_OPT_LOOKUPS | ARES_OPT_SORTLIST | ARES_OPT_NDOTS;
    }
    if (const int rc = ares_init_options(&channel_, &options, mask); rc != ARES_SUCCESS) {
      channel_ = nullptr;
      if (const std::string shortage = DescriptorShortage(); !shortage.empty()) return shortage;
      return std::string("cannot set up DNS lookups: ") + ares_strerror(rc);
    }
    if (!settings.dns_servers.empty())
      if (std::string error = SetServers(settings.dns_servers); !error.empty())
        return "the DNS server list \"" + settings.dns_servers + "\" is not valid: " + error;
    // c-ares opens a TCP socket only to ask again after a truncated UDP
    // answer (TC): the log says so.
    ares_set_socket_callback(channel_, &Resolver::OnSocket, this);
    log_.Line(settings.dns_servers.empty() ? std::string("DNS servers: the system's (") + os::SystemDnsSource() + ")"
                                           : "DNS servers: " + settings.dns_servers);
    return {};
  }

  int asked() const { return asked_; }

  // The list read as the settings reader reads it (ParseDnsServers).
  std::string SetServers(const std::string& list) {
    std::vector<DnsServer> servers;
    if (std::string error = ParseDnsServers(list, servers); !error.empty()) return error;
    std::vector<ares_addr_port_node> nodes(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ares_addr_port_node& node = nodes[i];
      node.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
      node.family = servers[i].ipv6 ? AF_INET6 : AF_INET;
      if (servers[i].ipv6)
        std::memcpy(&node.addr.addr6, servers[i].address, sizeof node.addr.addr6);
      else
        std::memcpy(&node.addr.addr4, servers[i].address, sizeof node.addr.addr4);
      node.udp_port = node.tcp_port = servers[i].port;
    }
    if (const int rc = ares_set_servers_ports(channel_, nodes.data()); rc != ARES_SUCCESS) return ares_strerror(rc);
    return {};
  }

  int pending() const { return pending_; }

  void Query(const std::string& name, int type, Answer& answer) {
    if (Recall(name, type, answer)) return;
    log_.Line("DNS ? " + name + " " + TypeName(type));
    answer.asked = true;
    ++asked_;
    auto* pending = new Pending{this, name, type, &answer};
    ++pending_;
    ares_query(channel_, name.c_str(), kClassIn, type, &Resolver::OnAnswer, pending);
  }

  // Runs until done() or until every question has its answer.
  WaitResult Run(Clock::time_point deadline, const CancelSignal& cancel, const std::function<bool()>& done) {
    while (pending_ > 0 && !done()) {
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      const int bits = ares_getsock(channel_, socks, ARES_GETSOCK_MAXNUM);
      std::vector<os::PollFd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
        if (events) fds.push_back({socks[i], events, 0});
      }
      timeval tv{};
      int retry_ms = -1;
      if (timeval* t = ares_timeout(channel_, nullptr, &tv))
        retry_ms = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
      const WaitResult w = WaitForFds(fds, deadline, cancel, retry_ms);
      if (w != WaitResult::Ready) {
        log_.Line(w == WaitResult::Cancelled ? "DNS: cancelled" : "DNS: out of time");
        ares_cancel(channel_);
        return w;
      }
      bool any = false;
      for (const auto& p : fds) {
        if (!p.revents) continue;
        any = true;
        const bool read = p.revents & (POLLIN | POLLERR | POLLHUP);
        ares_process_fd(channel_, read ? p.fd : ARES_SOCKET_BAD,
                        p.revents & POLLOUT ? p.fd : ARES_SOCKET_BAD);
      }
      if (!any) ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retry timers
    }
    return WaitResult::Ready;
  }

 private:
  struct Pending {
    Resolver* resolver;
    std::string name;
    int type;
    Answer* answer;
  };

  // Called by c-ares, from inside ares_process_fd or ares_destroy: nothing
  // may be thrown through its frames, which would leave the question in the
  // channel with its Pending freed. A failure here, which can only be want
  // of memory, is the answer's.
  static void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) noexcept {
    std::unique_ptr<Pending> p(static_cast<Pending*>(arg));
    --p->resolver->pending_;
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
    Answer& answer = *p->answer;
    answer.done = true;
    try {
      Take(*p, status, abuf, alen);
    } catch (...) {
      answer.status = ARES_ENOMEM;
      answer.data.clear();
      answer.addresses.clear();
      return;
    }
    try {
      p->resolver->Remember(*p);
    } catch (...) {
      // Not kept for later checks; this one has its answer.
    }
  }

  // An answer an earlier check kept, as if it had just come: "status:" then
  // the message. False when there is none (or it is unreadable).
  bool Recall(const std::string& name, int type, Answer& answer) {
    if (!memory_) return false;
    const std::optional<Remembered> kept = memory_->DnsAnswer(name, type);
    if (!kept) return false;
    const std::size_t colon = kept->value.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 4) return false;
    const int status = std::atoi(kept->value.substr(0, colon).c_str());
    if (status != ARES_SUCCESS && status != ARES_ENOTFOUND && status != ARES_ENODATA) return false;
    log_.Line("DNS ? " + name + " " + TypeName(type) + ": from the store, learnt " + WhenLearnt(kept->learnt));
    answer.asked = true;
    answer.done = true;
    const Pending p{this, name, type, &answer};
    const std::string& message = kept->value;
    Take(p, status, reinterpret_cast<const unsigned char*>(message.data()) + colon + 1,
         static_cast<int>(message.size() - colon - 1));
    return true;
  }

  // Keeps a definite answer (records, no such name, no such records) for
  // as long as its TTL allows; a failure is never kept.
  void Remember(const Pending& p) {
    const Answer& answer = *p.answer;
    if (!memory_ || answer.data.size() < 12) return;
    if (answer.status != ARES_SUCCESS && answer.status != ARES_ENOTFOUND && answer.status != ARES_ENODATA) return;
    const std::optional<unsigned long> ttl = CacheTtl(answer.data);
    if (!ttl || *ttl == 0) return;
    memory_->RememberDnsAnswer(p.name, p.type,
                               std::to_string(answer.status) + ":" +
                                   std::string(answer.data.begin(), answer.data.end()),
                               std::chrono::seconds(*ttl));
  }

  static void Take(const Pending& p, int status, const unsigned char* abuf, int alen) {
    Answer& answer = *p.answer;
    answer.status = status;
    if (abuf && alen > 0) answer.data.assign(abuf, abuf + alen);
    p.resolver->LogAnswer(p, status);
    if (status == ARES_SUCCESS && (p.type == kTypeA || p.type == kTypeAaaa)) {
      // Only records for the name asked (c-ares follows a CNAME for us).
      hostent* he = nullptr;
      const bool v4 = p.type == kTypeA;
      const int len = static_cast<int>(answer.data.size());
      const int rc = v4 ? ares_parse_a_reply(answer.data.data(), len, &he, nullptr, nullptr)
                        : ares_parse_aaaa_reply(answer.data.data(), len, &he, nullptr, nullptr);
      const std::unique_ptr<hostent, void (*)(hostent*)> owned(he, [](hostent* h) {
        if (h) ares_free_hostent(h);
      });
      if (rc == ARES_SUCCESS && he) {
        for (char** addr = he->h_addr_list; addr && *addr; ++addr) {
          IpAddress ip;
          ip.family = v4 ? AF_INET : AF_INET6;
          std::memcpy(ip.bytes.data(), *addr, v4 ? 4 : 16);
          answer.addresses.push_back(ip);
        }
      }
    }
  }

  void LogAnswer(const Pending& p, int status) {
    const auto& msg = p.answer->data;
    std::string head = "DNS = " + p.name + " " + TypeName(p.type) + ": ";
    if (msg.size() >= 12) {
      const int rcode = msg[3] & 0x0f;
      const char* name = RcodeName(rcode);
      head += name ? name : "RCODE " + std::to_string(rcode);
      head += ", " + std::to_string(msg[6] << 8 | msg[7]) + " answer record(s)";
      if (msg[2] & 0x04) head += ", authoritative";
    } else {
      head += std::string("no answer (") + ares_strerror(status) + ")";
    }
    log_.Line(head);
    for (const auto& line : DescribeAnswers(msg)) log_.Line("DNS   " + line);
  }

  // Called by c-ares: nothing may be thrown through it, and a line the log
  // has no memory for is not worth failing the question.
  static int OnSocket(ares_socket_t, int type, void* self) noexcept {
    if (type == SOCK_STREAM) {
      try {
        static_cast<Resolver*>(self)->log_.Line("DNS: an answer came truncated over UDP (TC): asking again over TCP");
      } catch (...) {
      }
    }
    return ARES_SUCCESS;
  }

  CheckLog& log_;
  CheckMemory* memory_;
  ares_channel channel_ = nullptr;
  int pending_ = 0;
  int asked_ = 0;
};

// A host's lookup from its A and AAAA answers.
void Settle(MailHost& host, const Answer& a, const Answer& aaaa) {
  host.addresses = a.addresses;
  host.addresses.insert(host.addresses.end(), aaaa.addresses.begin(), aaaa.addresses.end());
  if (!host.addresses.empty()) {
    host.lookup = MailHost::Lookup::Found;
    return;
  }
  if ((!a.asked && !a.done) || (!aaaa.asked && !aaaa.done)) {
    host.lookup = MailHost::Lookup::Failed;
    host.why = "not looked up: the check's limit of " + std::to_string(kDnsMaxQueries) + " DNS questions was reached";
    return;
  }
  const auto definite = [](int s) { return s == ARES_ENOTFOUND || s == ARES_ENODATA || s == ARES_SUCCESS; };
  if (definite(a.status) && definite(aaaa.status)) {
    host.lookup = MailHost::Lookup::NoAddress;
    host.nxdomain = a.status == ARES_ENOTFOUND || aaaa.status == ARES_ENOTFOUND;
    host.why = host.nxdomain ? "does not exist" : "has no A or AAAA records";
  } else {
    host.lookup = MailHost::Lookup::Failed;
    host.why = FailureReason(definite(a.status) ? aaaa.status : a.status);
  }
}

// The hosts an MX answer names, into route.hosts. Returns the route's end
// when the answer settles it (no such domain, a null MX, a failure), or
// nothing when the lookup goes on.
std::optional<RouteStatus> ReadMxHosts(const Answer& mx, MailRoute& route, CheckLog& log) {
  if (mx.status == ARES_ENOTFOUND) return RouteStatus::NoSuchDomain;
  if (mx.status == ARES_ENODATA) return std::nullopt;
  if (mx.status != ARES_SUCCESS) {
    route.why = FailureReason(mx.status);
    return RouteStatus::Failed;
  }
  ares_mx_reply* records = nullptr;
  const int rc = ares_parse_mx_reply(mx.data.data(), static_cast<int>(mx.data.size()), &records);
  // Freed however this function is left, a failed allocation included.
  const std::unique_ptr<ares_mx_reply, void (*)(void*)> owned(records, ares_free_data);
  if (rc == ARES_ENODATA) return std::nullopt;
  if (rc != ARES_SUCCESS) {
    route.why = FailureReason(rc);
    return RouteStatus::Failed;
  }
  int count = 0;
  for (auto* r = records; r; r = r->next) ++count;
  for (auto* r = records; r; r = r->next) {
    // c-ares gives the root name "." of a null MX as "".
    if (r->host[0] == '\0') {
      if (count == 1) return RouteStatus::NullMx;
      log.Line("ignoring a null MX record listed among other MX records");
      continue;
    }
    MailHost host;
    host.name = r->host;
    host.preference = r->priority;
    route.hosts.push_back(std::move(host));
  }
  return std::nullopt;
}

// Sorts the hosts by preference; a name listed twice is tried once, at its
// best preference: sorted by name (then by place), the first of each run is
// the one kept. O(n log n) for a hostile answer of thousands of names.
void OrderHosts(std::vector<MailHost>& hosts) {
  std::stable_sort(hosts.begin(), hosts.end(),
                   [](const MailHost& a, const MailHost& b) { return a.preference < b.preference; });
  std::vector<std::pair<std::string, std::size_t>> by_name;
  by_name.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) by_name.emplace_back(AsciiLower(hosts[i].name), i);
  std::sort(by_name.begin(), by_name.end());
  std::vector<bool> keep(hosts.size(), false);
  for (std::size_t k = 0; k < by_name.size(); ++k)
    if (k == 0 || by_name[k].first != by_name[k - 1].first) keep[by_name[k].second] = true;
  std::vector<MailHost> unique;
  for (std::size_t i = 0; i < hosts.size(); ++i)
    if (keep[i]) unique.push_back(std::move(hosts[i]));
  hosts = std::move(unique);
}

// The name a PTR question asks for address: "4.3.2.1.in-addr.arpa", or
// the nibbles of an IPv6 address under ip6.arpa (RFC 3596).
std::string ReverseName(const IpAddress& address) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  if (address.family == AF_INET) {
    for (int i = 3; i >= 0; --i) name += std::to_string(address.bytes[static_cast<std::size_t>(i)]) + ".";
    return name + "in-addr.arpa";
  }
  for (int i = 15; i >= 0; --i) {
    const std::uint8_t b = address.bytes[static_cast<std::size_t>(i)];
    name += kHex[b & 15];
    name += '.';
    name += kHex[b >> 4];
    name += '.';
  }
  return name + "ip6.arpa";
}

// Asks every question of (name, type) at once on a channel of its own and
// gathers the answers: addresses of A/AAAA, names of PTR.
NameAnswer Ask(const std::vector<std::pair<std::string, int>>& questions, const Settings& settings,
               Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log) {
  NameAnswer out;
  std::vector<Answer> answers(questions.size());  // the resolver points into it: sized once, outlives it
  Resolver resolver(log, nullptr);
  if (std::string error = resolver.Init(settings); !error.empty()) {
    log.Line(error);
    out.why = error;
    return out;
  }
  for (std::size_t i = 0; i < questions.size(); ++i)
    resolver.Query(questions[i].first, questions[i].second, answers[i]);
  if (const WaitResult w = resolver.Run(deadline, cancel, [] { return false; }); w != WaitResult::Ready) {
    out.why = w == WaitResult::Cancelled ? "cancelled" : "no time left to wait for the answer";
    return out;
  }
  std::string failure;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer& answer = answers[i];
    out.addresses.insert(out.addresses.end(), answer.addresses.begin(), answer.addresses.end());
    if (answer.status == ARES_SUCCESS && questions[i].second == kTypePtr) {
      WalkRecords(answer.data, [&](const Record& r) {
        const unsigned char* q = r.rdata;
        std::string target;
        if (r.section == Record::Answer && r.type == kTypePtr && r.klass == kClassIn && ReadName(q, answer.data, target))
          out.names.push_back(target);
      });
    }
    if (answer.status != ARES_SUCCESS && answer.status != ARES_ENOTFOUND && answer.status != ARES_ENODATA &&
        failure.empty())
      failure = FailureReason(answer.status);
  }
  if (!out.addresses.empty() || !out.names.empty()) {
    out.status = NameAnswer::Status::Found;
  } else if (!failure.empty()) {
    out.why = failure;
  } else {
    out.status = NameAnswer::Status::None;
  }
  return out;
}

}  // namespace

bool IsLocalhostName(const std::string& name) {
  const std::string n = AsciiLower(name);
  return n == "localhost" || (n.size() > 10 && n.compare(n.size() - 10, 10, ".localhost") == 0);
}

NameAnswer LookUpAddresses(const std::string& name, const Settings& settings, Clock::time_point deadline,
                           const CancelSignal& cancel, CheckLog& log) {
  return Ask({{name, kTypeA}, {name, kTypeAaaa}}, settings, deadline, cancel, log);
}

NameAnswer LookUpNames(const IpAddress& address, const Settings& settings, Clock::time_point deadline,
                       const CancelSignal& cancel, CheckLog& log) {
  return Ask({{ReverseName(address), kTypePtr}}, settings, deadline, cancel, log);
}

struct MailRouteLookup::State {
  State(const Settings& s, Clock::time_point d, const CancelSignal& c, CheckLog& l, CheckMemory* m)
      : settings(s), deadline(d), cancel(c), log(l), resolver(l, m) {}
  ~State() {
    // A destructor must not throw: out of memory, the line is left out.
    if (resolver.pending() == 0) return;
    try {
      log.Line("DNS: " + std::to_string(resolver.pending()) +
               " question(s) no longer needed, not waiting for their answers");
    } catch (const std::bad_alloc&) {
    }
  }

  struct Host {
    Answer a, aaaa;
  };

  void UseRecordsGivenWithMx(const Answer& mx, MailRoute& route);

  const Settings& settings;
  const Clock::time_point deadline;
  const CancelSignal& cancel;
  CheckLog& log;
  Resolver resolver;
  bool over_limit = false;  // a question was not asked for the limit
  std::vector<Host> hosts;  // beside route_.hosts; sized once, as queries point into it
};

MailRouteLookup::MailRouteLookup(const Settings& settings, Clock::time_point deadline, const CancelSignal& cancel,
                                 CheckLog& log, CheckMemory* memory)
    : state_(std::make_unique<State>(settings, deadline, cancel, log, memory)) {}

MailRouteLookup::~MailRouteLookup() = default;

// The A/AAAA records that came with the MX answer (an authoritative server
// adds those of the hosts it knows) spare a round of questions. An RRset
// comes whole or not at all, so each one found is the answer.
void MailRouteLookup::State::UseRecordsGivenWithMx(const Answer& mx, MailRoute& route) {
  std::map<std::string, std::vector<IpAddress>> given;
  if (!route.implicit) {
    WalkRecords(mx.data, [&](const Record& r) {
      IpAddress address;
      if (r.section == Record::Additional && AddressOf(r, address)) given[AsciiLower(r.name)].push_back(address);
    });
  }
  constexpr std::size_t kLoggedHosts = 5;
  std::size_t from_additional = 0;
  for (std::size_t i = 0; i < route.hosts.size(); ++i) {
    MailHost& host = route.hosts[i];
    if (IsLocalhostName(host.name)) {
      host.lookup = MailHost::Lookup::Localhost;
      log.Line("not looking up " + host.name + ": the name means this machine");
      continue;
    }
    const auto found = given.find(AsciiLower(host.name));
    if (found == given.end()) continue;
    for (Answer* answer : {&hosts[i].a, &hosts[i].aaaa}) {
      const int family = answer == &hosts[i].a ? AF_INET : AF_INET6;
      for (const IpAddress& address : found->second)
        if (address.family == family) answer->addresses.push_back(address);
      if (answer->addresses.empty()) continue;
      answer->status = ARES_SUCCESS;
      answer->done = true;
      if (++from_additional <= kLoggedHosts)
        log.Line(std::string("using the ") + (family == AF_INET ? "A" : "AAAA") + " record(s) of " + host.name +
                 " given with the MX answer");
    }
  }
  if (from_additional > kLoggedHosts)
    log.Line("and " + std::to_string(from_additional - kLoggedHosts) + " more address record set(s) given with the MX answer");
}

RouteStatus MailRouteLookup::Start(const std::string& domain) {
  State& st = *state_;
  MailRoute& route = route_;
  route.status = RouteStatus::Failed;
  if (std::string error = st.resolver.Init(st.settings); !error.empty()) {
    st.log.Line(error);
    route.why = error;
    return route.status;
  }

  Answer mx;
  st.resolver.Query(domain, kTypeMx, mx);
  if (WaitResult w = st.resolver.Run(st.deadline, st.cancel, [&] { return mx.done; }); w != WaitResult::Ready) {
    route.status = w == WaitResult::Cancelled ? RouteStatus::Cancelled : RouteStatus::OutOfTime;
    return route.status;
  }
  if (const std::optional<RouteStatus> settled = ReadMxHosts(mx, route, st.log)) {
    route.status = *settled;
    return route.status;
  }
  if (route.hosts.empty()) {
    // No MX: the domain itself is the mail host (RFC 5321 5.1).
    st.log.Line("no MX records: trying the domain's own addresses");
    route.implicit = true;
    MailHost self;
    self.name = domain;
    route.hosts.push_back(std::move(self));
  }
  OrderHosts(route.hosts);
  st.hosts.resize(route.hosts.size());
  st.UseRecordsGivenWithMx(mx, route);
  route.status = RouteStatus::Hosts;
  return route.status;
}

WaitResult MailRouteLookup::Resolve(std::size_t i, int family) {
  State& st = *state_;
  if (route_.hosts.at(i).lookup == MailHost::Lookup::Localhost) return WaitResult::Ready;
  const Answer& wanted = family == AF_INET ? st.hosts[i].a : st.hosts[i].aaaa;
  if (wanted.done) return WaitResult::Ready;
  // What is missing for this host and the next few goes out at once: a
  // host that fails sends the probe to the next, whose answers are then at
  // hand. No more than kDnsMaxQueries questions per check in all; a
  // question over the limit is never asked.
  constexpr std::size_t kAhead = 3;
  for (std::size_t j = i; j < route_.hosts.size() && j < i + kAhead; ++j) {
    if (route_.hosts[j].lookup == MailHost::Lookup::Localhost) continue;
    State::Host& h = st.hosts[j];
    for (auto [answer, type] : {std::pair{&h.a, kTypeA}, std::pair{&h.aaaa, kTypeAaaa}}) {
      if (answer->done || answer->asked) continue;
      if (st.resolver.asked() >= kDnsMaxQueries) {
        if (!st.over_limit)
          st.log.Line("DNS: not asking more: " + std::to_string(kDnsMaxQueries) + " questions is the limit per check");
        st.over_limit = true;
        break;
      }
      st.resolver.Query(route_.hosts[j].name, type, *answer);
    }
  }
  if (!wanted.asked) return WaitResult::Ready;  // over the limit: no addresses
  return st.resolver.Run(st.deadline, st.cancel, [&] { return wanted.done; });
}

std::vector<IpAddress> MailRouteLookup::Addresses(std::size_t i, int family) const {
  const State::Host& h = state_->hosts.at(i);
  return family == AF_INET ? h.a.addresses : h.aaaa.addresses;
}

RouteStatus MailRouteLookup::Finish() {
  if (route_.status != RouteStatus::Hosts) return route_.status;
  State& st = *state_;
  for (std::size_t i = 0; i < route_.hosts.size(); ++i) {
    for (const int family : {AF_INET, AF_INET6}) {
      if (WaitResult w = Resolve(i, family); w != WaitResult::Ready) {
        route_.status = w == WaitResult::Cancelled ? RouteStatus::Cancelled : RouteStatus::OutOfTime;
        return route_.status;
      }
    }
  }
  for (std::size_t i = 0; i < route_.hosts.size(); ++i)
    if (route_.hosts[i].lookup != MailHost::Lookup::Localhost) Settle(route_.hosts[i], st.hosts[i].a, st.hosts[i].aaaa);

  if (route_.implicit) {
    const MailHost& self = route_.hosts.front();
    if (self.lookup == MailHost::Lookup::NoAddress) {
      route_.status = self.nxdomain ? RouteStatus::NoSuchDomain : RouteStatus::NoMailHost;
    } else if (self.lookup == MailHost::Lookup::Failed) {
      route_.status = RouteStatus::Failed;
      route_.why = self.why;
    }
  }
  return route_.status;
}

}  // namespace verifier
