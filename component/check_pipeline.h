// One check of one address, stage by stage: clean and judge the syntax, then
// ask DNS and the mail server, then give the verdict.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/settings.h"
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

// address is UTF-8 as the user gave it. A negative answer is an outcome, not
// an error; the check never runs past deadline.
CheckOutcome RunCheck(std::string_view address, const Settings& settings,
                      std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                      CheckLog& log, const std::function<void(CheckStatus)>& on_stage);

}  // namespace verifier
