// What one check remembers and looks up: the rules of what is kept, for how
// long, and what never is, over whichever store the settings name. A store
// that fails never fails the check: the first failure is logged once and
// the check goes on as if there were no store.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "component/check_log.h"
#include "component/settings.h"
#include "component/store/store.h"
#include "component/verdict.h"

namespace verifier {

// A definite answer about one address, as the probe gave it.
struct KnownVerdict {
  Verdict verdict = Verdict::Unknown;
  VerifyReason reason = vrNone;
  std::string comment;  // the probe's comment when it was learnt
  DecidingReply reply;
  WallClock::time_point learnt;
};

// A temporary refusal of one address, and when asking again makes sense.
struct Deferral {
  VerifyReason reason = vrTemporaryRefusal;
  std::string comment;
  DecidingReply reply;
  WallClock::time_point learnt;
  WallClock::time_point retry_at;
};

// Whether a domain's mail servers accept a made-up mailbox.
struct CatchAllFact {
  bool accepts_any = false;
  std::string host;  // the server that answered, "H [ip]"
  WallClock::time_point learnt;
};

// A domain whose servers refused our envelope sender.
struct SenderFact {
  std::string refused;       // the sender refused ("" is the null sender)
  std::string working;       // a sender that was taken instead, or "" when none was
  bool working_known = false;
  std::string comment;       // the refusal, for a check that answers from it
  DecidingReply reply;
  WallClock::time_point learnt;
};

// What the check of this host found (host_check.h), under the settings it
// ran with.
struct HostFact {
  bool can_verify = true;
  std::string finding;
  WallClock::time_point learnt;
};

// How long a host finding is given again: a machine's network changes
// seldom, and the check costs a few seconds.
constexpr std::chrono::seconds kRememberHost{3600};

// "2026-12-17 14:20:01 UTC (3 min ago)", for the log.
std::string WhenLearnt(WallClock::time_point learnt, WallClock::time_point now = WallClock::now());

class CheckMemory {
 public:
  // store may be null (no store, or it could not be opened: store_error
  // says why, and is logged once if the check would have used it).
  // max_age, when set, is the oldest a remembered answer may be to be
  // used (0: check afresh); remembering goes on either way.
  CheckMemory(Store* store, std::string store_error, const Settings& settings, CheckLog& log,
              std::optional<std::chrono::seconds> max_age = std::nullopt);

  bool usable() const { return store_ != nullptr; }

  std::optional<KnownVerdict> Verdict(const std::string& address);
  // Keeps a definite verdict (Valid and Risky for remember_valid_s, Invalid
  // for remember_invalid_s). Unknown, and any answer that is about our
  // sender or a moment (a temporary refusal, a timeout, a DNS failure), is
  // never kept as an answer about the mailbox.
  void RememberVerdict(const std::string& address, const KnownVerdict& verdict);

  // A greylisting that is still running: no server is asked before retry_at.
  std::optional<Deferral> Deferred(const std::string& address);
  void RememberDeferral(const std::string& address, const Deferral& deferral);

  std::optional<CatchAllFact> CatchAll(const std::string& domain);
  void RememberCatchAll(const std::string& domain, const CatchAllFact& fact);

  std::optional<SenderFact> Sender(const std::string& domain);
  void RememberSender(const std::string& domain, const SenderFact& fact);

  // The finding of the host check run under key (the machine and the
  // settings it depends on), kept for kRememberHost. It is about this
  // machine, not an answer about an address: the max age does not apply.
  std::optional<HostFact> Host(const std::string& key);
  void RememberHost(const std::string& key, const HostFact& fact);

  // A DNS answer (the whole message) for name and type, kept no longer
  // than its TTL (and remember_domain_s).
  std::optional<Remembered> DnsAnswer(const std::string& name, int type);
  void RememberDnsAnswer(const std::string& name, int type, const std::string& message, std::chrono::seconds ttl);

  // Session slots towards one mail server address and its domain: see
  // Store::TryTakeSlots. Never fails: without a usable store every slot is
  // free.
  SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                          std::chrono::seconds lease);
  void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder);

 private:
  // Runs a store call; on StoreError logs why once and stops using the store.
  template <typename Call>
  auto Use(Call&& call) -> decltype(call());
  std::optional<Remembered> Fresh(const std::string& key);
  void Put(const std::string& key, const std::string& value, int ttl_s);

  Store* store_;
  std::string store_error_;
  const Settings& settings_;
  CheckLog& log_;
  const std::optional<std::chrono::seconds> max_age_;
};

}  // namespace verifier
