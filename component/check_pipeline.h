// One check of one address, stage by stage: clean and judge the syntax, then
// ask DNS and the mail server, then give the verdict.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/lists/domain_lists.h"
#include "component/probe/deliverability.h"
#include "component/settings.h"
#include "component/syntax/address.h"
#include "component/verdict.h"

namespace verifier {

struct CheckOutcome {
  Verdict verdict = Verdict::Unknown;
  VerifyReason reason = vrNone;  // why, for a program: every path that gives a verdict sets one
  std::string cleaned;  // the mailbox a mail system would use ("" when none)
  std::string comment;  // one sentence for a user
  DecidingReply reply;  // the SMTP reply that decided, when one did
  std::chrono::seconds retry_after{0};  // for a temporary refusal: when asking again makes sense
  // What the lists say about the address.
  bool disposable = false;
  bool free_provider = false;
  bool role_account = false;
  std::string suggestion;  // "alice@gmail.com" for a likely typo, else ""
  bool from_store = false;  // the verdict was remembered, not asked for now
};

// The longest input a check takes, in bytes of UTF-8: far beyond any real
// address with its display name and comments (an address is at most 254
// bytes, a header line 998). Longer input is refused as Invalid before the
// syntax is looked at, so memory and the log stay bounded.
constexpr std::size_t kMaxInputBytes = 16 * 1024;

// What the lists and the lookalike check say about a name.
struct Findings {
  ListFindings lists;
  std::string lookalike;  // "gmаil.com mixes scripts (Latin and Cyrillic) and resembles gmail.com", or ""
};

// A check up to the probe: the syntax, the lists, the names never asked
// about, probing switched off. Either it is finished (outcome is the
// verdict) or target is what the probe must ask, and the rest is what the
// verdict is composed from once the probe has answered.
struct PreparedCheck {
  bool finished = false;
  CheckOutcome outcome;  // when not finished: the cleaned address alone so far
  ProbeTarget target;
  AddressCheck address;
  Findings findings;
};

// The stage before the probe; address is UTF-8 as the user gave it.
PreparedCheck PrepareCheck(std::string_view address, const Settings& settings, CheckLog& log,
                           const std::function<void(CheckStatus)>& on_stage);

// The stage after it: the verdict from what the probe found, with what the
// lists say and a typo suggestion.
CheckOutcome FinishCheck(PreparedCheck& prepared, ProbeResult probed, CheckLog& log);

// settings.max_age_s as the store's memory takes it.
std::optional<std::chrono::seconds> MaxAge(const Settings& settings);

// Both stages with the probe between them. address is UTF-8 as the user gave it. A negative answer is an outcome, not
// an error; the check never runs past deadline.
CheckOutcome RunCheck(std::string_view address, const Settings& settings,
                      std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                      CheckLog& log, const std::function<void(CheckStatus)>& on_stage);

}  // namespace verifier
