#include "component/probe/dns.h"

#include <ares.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace verifier {
namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypeCname = 5;
constexpr int kTypeMx = 15;
constexpr int kTypeAaaa = 28;

const char* TypeName(int type) {
  switch (type) {
    case kTypeA: return "A";
    case kTypeCname: return "CNAME";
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
};

// Reads a (possibly compressed) name at p; advances p past it.
bool ReadName(const unsigned char*& p, const std::vector<unsigned char>& msg, std::string& name) {
  char* text = nullptr;
  long len = 0;
  if (ares_expand_name(p, msg.data(), static_cast<int>(msg.size()), &text, &len) != ARES_SUCCESS) return false;
  name = text;
  ares_free_string(text);
  p += len;
  return true;
}

// The answer section as dig-like lines ("two-mx.test. 300 MX 10 mail1.two-mx.test."),
// so the log shows the TTLs that the parse functions drop.
std::vector<std::string> DescribeAnswers(const std::vector<unsigned char>& msg) {
  std::vector<std::string> out;
  if (msg.size() < 12) return out;
  const unsigned char* p = msg.data() + 12;
  const unsigned char* end = msg.data() + msg.size();
  const int questions = msg[4] << 8 | msg[5];
  const int answers = msg[6] << 8 | msg[7];
  std::string name;
  for (int i = 0; i < questions; ++i) {
    if (!ReadName(p, msg, name) || end - p < 4) return out;
    p += 4;
  }
  for (int i = 0; i < answers; ++i) {
    if (!ReadName(p, msg, name) || end - p < 10) {
      out.push_back("(answer cut short)");
      return out;
    }
    const int type = p[0] << 8 | p[1];
    const int klass = p[2] << 8 | p[3];
    const unsigned long ttl = static_cast<unsigned long>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    const int rdlength = p[8] << 8 | p[9];
    p += 10;
    if (end - p < rdlength) {
      out.push_back("(answer cut short)");
      return out;
    }
    const unsigned char* rdata = p;
    p += rdlength;
    std::string line = name + ". " + std::to_string(ttl) + " ";
    if (klass != kClassIn) line += "CLASS" + std::to_string(klass) + " ";
    const char* type_name = TypeName(type);
    line += type_name ? type_name : "TYPE" + std::to_string(type);
    line += ' ';
    std::string target;
    const unsigned char* q = rdata;
    if (type == kTypeA && rdlength == 4) {
      IpAddress a;
      a.family = AF_INET;
      std::memcpy(a.bytes.data(), rdata, 4);
      line += a.Text();
    } else if (type == kTypeAaaa && rdlength == 16) {
      IpAddress a;
      a.family = AF_INET6;
      std::memcpy(a.bytes.data(), rdata, 16);
      line += a.Text();
    } else if (type == kTypeMx && rdlength >= 3 && (q += 2, ReadName(q, msg, target))) {
      line += std::to_string(rdata[0] << 8 | rdata[1]) + " " + target + ".";
    } else if (type == kTypeCname && ReadName(q, msg, target)) {
      line += target + ".";
    } else {
      line += "(" + std::to_string(rdlength) + " bytes)";
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string FailureReason(int status) {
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
  Resolver(CheckLog& log) : log_(log) {}
  ~Resolver() {
    if (channel_) ares_destroy(channel_);  // runs the pending callbacks, which free their state
  }

  // Returns "" or why the resolver cannot be used.
  std::string Init(const Settings& settings) {
    InitLibrary();
    ares_options options{};
    options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH;  // see SERVFAIL/REFUSED as such; ask names as given
    options.timeout = settings.dns_timeout_ms;
    options.tries = settings.dns_tries;
    options.ndomains = 0;
    options.domains = nullptr;
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS;
    if (const int rc = ares_init_options(&channel_, &options, mask); rc != ARES_SUCCESS) {
      channel_ = nullptr;
      return std::string("cannot set up DNS lookups: ") + ares_strerror(rc);
    }
    if (!settings.dns_servers.empty()) {
      if (ares_set_servers_ports_csv(channel_, settings.dns_servers.c_str()) != ARES_SUCCESS)
        return "the DNS server list \"" + settings.dns_servers + "\" is not valid";
      log_.Line("DNS servers: " + settings.dns_servers);
    } else {
      log_.Line("DNS servers: the system's (/etc/resolv.conf)");
    }
    return {};
  }

  void Query(const std::string& name, int type, Answer& answer) {
    log_.Line("DNS ? " + name + " " + TypeName(type));
    auto* pending = new Pending{this, name, type, &answer};
    ++pending_;
    ares_query(channel_, name.c_str(), kClassIn, type, &Resolver::OnAnswer, pending);
  }

  // Runs until every question has its answer.
  WaitResult Run(Clock::time_point deadline, const CancelSignal& cancel) {
    while (pending_ > 0) {
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      const int bits = ares_getsock(channel_, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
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

  static void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(arg));
    --p->resolver->pending_;
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
    p->answer->status = status;
    if (abuf && alen > 0) p->answer->data.assign(abuf, abuf + alen);
    p->resolver->LogAnswer(*p, status);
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

  CheckLog& log_;
  ares_channel channel_ = nullptr;
  int pending_ = 0;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsLocalhostName(const std::string& name) {
  const std::string n = Lower(name);
  return n == "localhost" || (n.size() > 10 && n.compare(n.size() - 10, 10, ".localhost") == 0);
}

// Addresses of one host from its A and AAAA answers.
void TakeAddresses(MailHost& host, const Answer& a, const Answer& aaaa) {
  const Answer* answers[] = {&a, &aaaa};
  for (const Answer* ans : answers) {
    if (ans->status != ARES_SUCCESS) continue;
    hostent* he = nullptr;
    const bool v4 = ans == &a;
    const int len = static_cast<int>(ans->data.size());
    const int rc = v4 ? ares_parse_a_reply(ans->data.data(), len, &he, nullptr, nullptr)
                      : ares_parse_aaaa_reply(ans->data.data(), len, &he, nullptr, nullptr);
    if (rc != ARES_SUCCESS || !he) continue;
    for (char** addr = he->h_addr_list; addr && *addr; ++addr) {
      IpAddress ip;
      ip.family = v4 ? AF_INET : AF_INET6;
      std::memcpy(ip.bytes.data(), *addr, v4 ? 4 : 16);
      host.addresses.push_back(ip);
    }
    ares_free_hostent(he);
  }
  if (!host.addresses.empty()) {
    host.lookup = MailHost::Lookup::Found;
    return;
  }
  const auto definite = [](int s) { return s == ARES_ENOTFOUND || s == ARES_ENODATA || s == ARES_SUCCESS; };
  if (definite(a.status) && definite(aaaa.status)) {
    host.lookup = MailHost::Lookup::NoAddress;
    host.why = a.status == ARES_ENOTFOUND || aaaa.status == ARES_ENOTFOUND ? "does not exist"
                                                                          : "has no A or AAAA records";
  } else {
    host.lookup = MailHost::Lookup::Failed;
    host.why = FailureReason(definite(a.status) ? aaaa.status : a.status);
  }
}

}  // namespace

MailRoute LookUpMailRoute(const std::string& domain, const Settings& settings, Clock::time_point deadline,
                          const CancelSignal& cancel, CheckLog& log) {
  MailRoute route;
  Resolver resolver(log);
  if (std::string error = resolver.Init(settings); !error.empty()) {
    log.Line(error);
    route.why = error;
    return route;
  }
  const auto finish_wait = [&route](WaitResult w) {
    route.status = w == WaitResult::Cancelled ? RouteStatus::Cancelled : RouteStatus::OutOfTime;
    return route;
  };

  Answer mx;
  resolver.Query(domain, kTypeMx, mx);
  if (WaitResult w = resolver.Run(deadline, cancel); w != WaitResult::Ready) return finish_wait(w);

  if (mx.status == ARES_ENOTFOUND) {
    route.status = RouteStatus::NoSuchDomain;
    return route;
  }
  if (mx.status == ARES_SUCCESS) {
    ares_mx_reply* records = nullptr;
    const int rc = ares_parse_mx_reply(mx.data.data(), static_cast<int>(mx.data.size()), &records);
    if (rc == ARES_SUCCESS) {
      int count = 0;
      for (auto* r = records; r; r = r->next) ++count;
      for (auto* r = records; r; r = r->next) {
        // c-ares gives the root name "." of a null MX as "".
        if (r->host[0] == '\0') {
          if (count == 1) {
            ares_free_data(records);
            route.status = RouteStatus::NullMx;
            return route;
          }
          log.Line("ignoring a null MX record listed among other MX records");
          continue;
        }
        MailHost host;
        host.name = r->host;
        host.preference = r->priority;
        route.hosts.push_back(std::move(host));
      }
      ares_free_data(records);
    } else if (rc != ARES_ENODATA) {
      route.why = FailureReason(rc);
      return route;
    }
  } else if (mx.status != ARES_ENODATA) {
    route.why = FailureReason(mx.status);
    return route;
  }

  if (route.hosts.empty()) {
    // No MX: the domain itself is the mail host (RFC 5321 5.1).
    log.Line("no MX records: trying the domain's own addresses");
    route.implicit = true;
    MailHost self;
    self.name = domain;
    route.hosts.push_back(std::move(self));
  }
  std::stable_sort(route.hosts.begin(), route.hosts.end(),
                   [](const MailHost& a, const MailHost& b) { return a.preference < b.preference; });
  // A name listed twice is tried once, at its best preference.
  std::vector<MailHost> unique;
  for (auto& h : route.hosts) {
    const bool seen = std::any_of(unique.begin(), unique.end(),
                                  [&](const MailHost& u) { return Lower(u.name) == Lower(h.name); });
    if (!seen) unique.push_back(std::move(h));
  }
  route.hosts = std::move(unique);

  std::vector<Answer> answers(route.hosts.size() * 2);
  for (std::size_t i = 0; i < route.hosts.size(); ++i) {
    MailHost& host = route.hosts[i];
    if (IsLocalhostName(host.name)) {
      host.lookup = MailHost::Lookup::Localhost;
      log.Line("not looking up " + host.name + ": the name means this machine");
      continue;
    }
    resolver.Query(host.name, kTypeA, answers[2 * i]);
    resolver.Query(host.name, kTypeAaaa, answers[2 * i + 1]);
  }
  if (WaitResult w = resolver.Run(deadline, cancel); w != WaitResult::Ready) return finish_wait(w);
  for (std::size_t i = 0; i < route.hosts.size(); ++i)
    if (route.hosts[i].lookup != MailHost::Lookup::Localhost)
      TakeAddresses(route.hosts[i], answers[2 * i], answers[2 * i + 1]);

  route.status = RouteStatus::Hosts;
  if (route.implicit) {
    const MailHost& self = route.hosts.front();
    if (self.lookup == MailHost::Lookup::NoAddress) {
      route.status = self.why == "does not exist" ? RouteStatus::NoSuchDomain : RouteStatus::NoMailHost;
    } else if (self.lookup == MailHost::Lookup::Failed) {
      route.status = RouteStatus::Failed;
      route.why = self.why;
    }
  }
  return route;
}

}  // namespace verifier
