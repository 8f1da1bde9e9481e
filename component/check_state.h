// The one owner of a running check's state: its stage, its verdict and its
// log. The check's worker and the deadline both go through it, so whichever
// gives the verdict first gives the only one, and nothing moves afterwards.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "component/check_log.h"
#include "component/check_pipeline.h"
#include "component/verdict.h"

namespace verifier {

class CheckState {
 public:
  // What the check writes its log lines to.
  CheckLog& log() { return log_; }
  const CheckLog& log() const { return log_; }

  // Records the stage the check has reached. Ignored once the check is
  // complete: complete is final.
  void SetStage(CheckStatus stage);
  CheckStatus Stage() const;

  // Gives the verdict unless one was given already (then false, nothing
  // changes). The verdict line closes the log before the stage says
  // complete, so a client that sees 3 reads the whole log. The comment and
  // the cleaned address (and the deciding reply) are escaped here, once, as
  // they may quote outside text.
  bool Complete(CheckOutcome outcome, std::string_view log_prefix);

  // The verdict, once given.
  std::optional<CheckOutcome> Outcome() const;
  // When the verdict was given (meaningful once Outcome() has one).
  std::chrono::steady_clock::time_point CompletedAt() const;

 private:
  mutable std::mutex mutex_;
  CheckStatus stage_ = kStatusIdle;
  std::optional<CheckOutcome> outcome_;
  std::chrono::steady_clock::time_point completed_at_;
  CheckLog log_;  // locks itself; closed under mutex_ by Complete
};

// The verdicts an object gives a check itself, rather than the check.
// The deadline passed (allowed is the deadline the check had).
CheckOutcome OverrunOutcome(std::chrono::milliseconds allowed);
// Its caller cancelled it.
CheckOutcome CancelledOutcome();
// The settings could not be read (error says why); logs it.
CheckOutcome UnusableSettingsOutcome(const std::string& error, CheckLog& log);
// Called inside a catch block: what the exception being handled makes of
// the check (no memory, an internal error, which is logged).
CheckOutcome FailureOfCurrentException(CheckLog& log);

}  // namespace verifier
