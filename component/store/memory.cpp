/*
 * CheckMemory sits between a check and a Store. It turns each fact into a versioned record of
 * fields joined by the separator, stored under a key that starts with its kind ("a:", "g:", "c:",
 * "s:", "h:", "n:"), and it parses records back, dropping any of another shape. Every store call
 * goes through Use, which turns a StoreError into one logged line and drops the store, so later
 * lookups find nothing. Fresh applies the caller's max age, but Deferred and Host read past it,
 * and every write goes through Put.
 */
#include "component/store/memory.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "component/ascii.h"

namespace verifier {
namespace {

// Records are fields joined by the unit separator, after a version field:
// text from servers reaches here escaped, so it never holds the separator.
constexpr char kSeparator = '\x1f';
// Split rejects any record whose first field differs from this, so a change to a record's layout
// needs a new value here.
constexpr std::string_view kVersion = "1";

// A separator inside a field becomes a space, so no field can ever split in two: Join({"a", "b"})
// gives "1", separator, "a", separator, "b".
std::string Join(std::initializer_list<std::string> fields) {
  std::string out(kVersion);
  for (const std::string& field : fields) {
    out += kSeparator;
    for (const char c : field) out += c == kSeparator ? ' ' : c;
  }
  return out;
}

// The fields after the version, or nothing for a record of another version
// or shape (a later release's, or damaged): it is then not used.
std::optional<std::vector<std::string>> Split(const std::string& record, std::size_t count) {
  // Each pass takes the text up to the next separator, and the last field takes the rest: "1",
  // sep, "x", sep gives ["1", "x", ""], three fields.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = record.find(kSeparator, start);
    fields.push_back(record.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // count + 1 because the version field is counted here and then dropped.
  if (fields.size() != count + 1 || fields[0] != kVersion) return std::nullopt;
  fields.erase(fields.begin());
  return fields;
}

bool ToLong(const std::string& text, long long& value) {
  // For an empty string strtoll leaves end at the terminator and would report 0 as a number, so
  // empty text is refused first.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be read: for "12x", end points at 'x' and the read fails.
  return end && *end == '\0';
}

long long Seconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
WallClock::time_point FromSeconds(long long s) { return WallClock::time_point(std::chrono::seconds(s)); }

std::vector<std::string> ReplyFields(const DecidingReply& r) {
  return {std::to_string(r.code), r.enhanced, r.text, r.host};
}
// Reads the four fields in the order ReplyFields writes them: code, enhanced, text, host. The
// caller's Split count must leave at + 3 in range.
bool ReadReply(const std::vector<std::string>& f, std::size_t at, DecidingReply& r) {
  long long code;
  if (!ToLong(f[at], code)) return false;
  r = {static_cast<int>(code), f[at + 1], f[at + 2], f[at + 3]};
  return true;
}

// Keys: a kind, then the name. An address keeps its local part as given
// (a server may tell case apart); domains and DNS names are lower case.
std::string AddressKey(const char* kind, const std::string& address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos) return std::string(kind) + address;
  return std::string(kind) + address.substr(0, at + 1) + AsciiLower(address.substr(at + 1));
}
std::string DomainKey(const char* kind, const std::string& domain) { return std::string(kind) + AsciiLower(domain); }

// Verdicts a later check may give without asking: definite answers about
// the mailbox itself.
bool Keepable(const KnownVerdict& v) {
  // This is checked when writing and again when reading, so dropping a reason from this list also
  // stops older records with it from being given.
  if (v.verdict == Verdict::Unknown) return false;
  switch (v.reason) {
    case vrMailboxAccepted:
    case vrMailboxUnknown:
    case vrMailboxDisabled:
    case vrMailboxFull:
    case vrCatchAll:
    case vrCatchAllInconclusive:
    case vrAddressRefused:
    case vrDomainNotFound:
    case vrNullMx:
    case vrNoMailHost:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string WhenLearnt(WallClock::time_point learnt, WallClock::time_point now) {
  const std::time_t t = WallClock::to_time_t(learnt);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
  // The age is clamped to 0 when learnt lies ahead of now. 90 s shows "90 s", 150 s shows "2 min",
  // and 7200 s shows "2 h".
  const long long ago = std::max<long long>(0, Seconds(now) - Seconds(learnt));
  std::string age = ago < 120 ? std::to_string(ago) + " s" : ago < 7200 ? std::to_string(ago / 60) + " min"
                                                                       : std::to_string(ago / 3600) + " h";
  return std::string(stamp) + " (" + age + " ago)";
}

CheckMemory::CheckMemory(Store* store, std::string store_error, const Settings& settings, CheckLog& log,
                         std::optional<std::chrono::seconds> max_age)
    : store_(store), store_error_(std::move(store_error)), settings_(settings), log_(log), max_age_(max_age) {
  if (store_) {
    log_.Line("store: " + store_->Describe());
  } else if (!store_error_.empty()) {
    log_.Line("store: not used: " + store_error_);
  }
}

template <typename Call>
auto CheckMemory::Use(Call&& call) -> decltype(call()) {
  using Result = decltype(call());
  // Result() is an empty optional, or a default SlotAnswer. Once store_ is null, later calls
  // return here without logging again.
  if (!store_) return Result();
  try {
    return call();
  } catch (const StoreError& error) {
    log_.Line(std::string("store: failed, so this check goes on without it: ") + error.what());
    store_ = nullptr;
  }
  return Result();
}

std::optional<Remembered> CheckMemory::Fresh(const std::string& key) {
  std::optional<Remembered> found = Use([&] { return store_->Get(key); });
  // An answer exactly max_age old is still used. A max age of 0 turns away anything learnt before
  // now.
  if (found && max_age_ && WallClock::now() - found->learnt > *max_age_) return std::nullopt;
  return found;
}

void CheckMemory::Put(const std::string& key, const std::string& value, int ttl_s) {
  // Both stores throw on a TTL under a second, so a zero or negative setting means that nothing is
  // kept, not that a store failure is logged.
  if (ttl_s <= 0) return;
  Use([&] { store_->Put(key, value, std::chrono::seconds(ttl_s)); });
}

std::optional<KnownVerdict> CheckMemory::Verdict(const std::string& address) {
  const std::optional<Remembered> found = Fresh(AddressKey("a:", address));
  if (!found) return std::nullopt;
  // Seven fields: verdict, reason, comment, and then the reply at 3 to 6.
  const auto f = Split(found->value, 7);
  long long verdict, reason;
  KnownVerdict v;
  // A verdict outside 0 to 3 is refused before the cast, so a damaged record cannot make an enum
  // value that does not exist.
  if (!f || !ToLong((*f)[0], verdict) || !ToLong((*f)[1], reason) || !ReadReply(*f, 3, v.reply) || verdict < 0 ||
      verdict > 3)
    return std::nullopt;
  v.verdict = static_cast<verifier::Verdict>(verdict);
  v.reason = static_cast<VerifyReason>(reason);
  v.comment = (*f)[2];
  v.learnt = found->learnt;
  if (!Keepable(v)) return std::nullopt;
  return v;
}

void CheckMemory::RememberVerdict(const std::string& address, const KnownVerdict& v) {
  if (!Keepable(v)) return;
  std::vector<std::string> reply = ReplyFields(v.reply);
  // Valid and Risky share remember_valid_s, and only Invalid has its own time.
  const int ttl = v.verdict == Verdict::Invalid ? settings_.remember_invalid_s : settings_.remember_valid_s;
  Put(AddressKey("a:", address),
      Join({std::to_string(static_cast<int>(v.verdict)), std::to_string(v.reason), v.comment, reply[0], reply[1],
            reply[2], reply[3]}),
      ttl);
}

std::optional<Deferral> CheckMemory::Deferred(const std::string& address) {
  // A schedule, not an answer: it holds whatever the caller's max age.
  const std::optional<Remembered> found = Use([&] { return store_->Get(AddressKey("g:", address)); });
  if (!found) return std::nullopt;
  const auto f = Split(found->value, 7);
  long long retry_at, reason;
  Deferral d;
  if (!f || !ToLong((*f)[0], retry_at) || !ToLong((*f)[1], reason) || !ReadReply(*f, 3, d.reply))
    return std::nullopt;
  d.reason = static_cast<VerifyReason>(reason);
  d.comment = (*f)[2];
  d.learnt = found->learnt;
  d.retry_at = FromSeconds(retry_at);
  // A retry time already past means the server may be asked again, so the schedule is treated as
  // absent.
  if (d.retry_at <= WallClock::now()) return std::nullopt;
  return d;
}

void CheckMemory::RememberDeferral(const std::string& address, const Deferral& d) {
  // The record lives until retry_at: a retry 300 s off is kept 300 s, and one a week off is kept
  // 86400 s.
  const long long ttl = Seconds(d.retry_at) - Seconds(WallClock::now());
  if (ttl <= 0) return;
  std::vector<std::string> reply = ReplyFields(d.reply);
  Put(AddressKey("g:", address),
      Join({std::to_string(Seconds(d.retry_at)), std::to_string(d.reason), d.comment, reply[0], reply[1], reply[2],
            reply[3]}),
      static_cast<int>(std::min<long long>(ttl, 86400)));
}

std::optional<CatchAllFact> CheckMemory::CatchAll(const std::string& domain) {
  const std::optional<Remembered> found = Fresh(DomainKey("c:", domain));
  if (!found) return std::nullopt;
  const auto f = Split(found->value, 2);
  // Only these two words are valid; any other first field is read as a damaged record.
  if (!f || ((*f)[0] != "any" && (*f)[0] != "refuses")) return std::nullopt;
  return CatchAllFact{(*f)[0] == "any", (*f)[1], found->learnt};
}

void CheckMemory::RememberCatchAll(const std::string& domain, const CatchAllFact& fact) {
  Put(DomainKey("c:", domain), Join({fact.accepts_any ? "any" : "refuses", fact.host}), settings_.remember_domain_s);
}

std::optional<SenderFact> CheckMemory::Sender(const std::string& domain) {
  const std::optional<Remembered> found = Fresh(DomainKey("s:", domain));
  if (!found) return std::nullopt;
  const auto f = Split(found->value, 8);
  SenderFact s;
  // Eight fields: refused, working_known, working, comment, and then the reply at 4 to 7.
  if (!f || !ReadReply(*f, 4, s.reply)) return std::nullopt;
  s.refused = (*f)[0];
  // Any text but "1", including a damaged one, reads as false.
  s.working_known = (*f)[1] == "1";
  s.working = (*f)[2];
  s.comment = (*f)[3];
  s.learnt = found->learnt;
  return s;
}

void CheckMemory::RememberSender(const std::string& domain, const SenderFact& s) {
  std::vector<std::string> reply = ReplyFields(s.reply);
  // A sender that works is a domain fact like any; a refusal with nothing
  // that worked is a negative one, kept shorter.
  Put(DomainKey("s:", domain),
      Join({s.refused, s.working_known ? "1" : "0", s.working, s.comment, reply[0], reply[1], reply[2], reply[3]}),
      s.working_known ? settings_.remember_domain_s : settings_.remember_refusal_s);
}

std::optional<HostFact> CheckMemory::Host(const std::string& key) {
  // Not through Fresh: a host finding is used whatever the max age.
  const std::optional<Remembered> found = Use([&] { return store_->Get("h:" + key); });
  if (!found) return std::nullopt;
  const auto f = Split(found->value, 2);
  if (!f || ((*f)[0] != "1" && (*f)[0] != "0")) return std::nullopt;
  return HostFact{(*f)[0] == "1", (*f)[1], found->learnt};
}

void CheckMemory::RememberHost(const std::string& key, const HostFact& fact) {
  Put("h:" + key, Join({fact.can_verify ? "1" : "0", fact.finding}), static_cast<int>(kRememberHost.count()));
}

std::optional<Remembered> CheckMemory::DnsAnswer(const std::string& name, int type) {
  // The type is part of the key, and the name is lower-cased, so "Example.COM" and "example.com"
  // share one answer.
  return Fresh("n:" + std::to_string(type) + ":" + AsciiLower(name));
}

void CheckMemory::RememberDnsAnswer(const std::string& name, int type, const std::string& message,
                                    std::chrono::seconds ttl) {
  // A 86400 s TTL with remember_domain_s at 3600 is kept 3600 s. A TTL of 0 reaches Put and is not
  // kept.
  const long long capped = std::min<long long>(ttl.count(), settings_.remember_domain_s);
  Put("n:" + std::to_string(type) + ":" + AsciiLower(name), message, static_cast<int>(capped));
}

SlotAnswer CheckMemory::TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                                     std::chrono::seconds lease) {
  // No store means no shared bound: the slot is granted and nothing is recorded, so the matching
  // release does nothing.
  if (!store_) return SlotAnswer{true, {}, 0, 0};
  SlotAnswer answer = Use([&] { return store_->TryTakeSlots(limits, holder, lease); });
  if (!store_) answer.taken = true;  // the store failed just now: no bound to keep
  return answer;
}

void CheckMemory::ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) {
  // If the store failed after the slots were taken, this does nothing, and the leases end by
  // themselves when their lease time runs out.
  Use([&] { store_->ReleaseSlots(limits, holder); });
}

}  // namespace verifier
