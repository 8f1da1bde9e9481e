/*
 * Implements CheckState's locked stage and verdict, where the first Complete wins and closes the
 * log. Also builds the outcomes a check gets when it is stopped or fails: deadline, cancellation,
 * unusable settings or an exception. Each of these sets only a reason and a comment, leaving the
 * verdict at its default.
 */
#include "component/check_state.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace verifier {

void CheckState::SetStage(CheckStatus stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only Complete sets kStatusComplete. A complete stage passed here is ignored, as is any stage
  // once the check is complete.
  if (stage_ != kStatusComplete && stage != kStatusComplete) stage_ = stage;
}

CheckStatus CheckState::Stage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stage_;
}

bool CheckState::Complete(CheckOutcome outcome, std::string_view log_prefix) {
  outcome.comment = EscapeText(outcome.comment);
  outcome.cleaned = EscapeText(outcome.cleaned);
  outcome.reply.text = EscapeText(outcome.reply.text);
  outcome.reply.host = EscapeText(outcome.reply.host);
  const std::string line =
      std::string(log_prefix) + VerdictWord(outcome.verdict) + " - " + outcome.comment;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first call wins; any later one returns false, leaving the log and the outcome untouched.
  if (outcome_) return false;
  // Under the same mutex_, the log closes before stage_ says complete, so Stage() never shows
  // complete while the log is still open.
  log_.Close(line);
  outcome_ = std::move(outcome);
  completed_at_ = std::chrono::steady_clock::now();
  stage_ = kStatusComplete;
  return true;
}

std::optional<CheckOutcome> CheckState::Outcome() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcome_;
}

std::chrono::steady_clock::time_point CheckState::CompletedAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_at_;
}

namespace {

// "1.5 seconds", "60 seconds".
std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  if (ms.count() % 1000 == 0)
    std::snprintf(text, sizeof text, "%lld seconds", static_cast<long long>(ms.count() / 1000));
  else
    std::snprintf(text, sizeof text, "%.3g seconds", static_cast<double>(ms.count()) / 1000);
  return text;
}

CheckOutcome Failure(std::string comment) {
  CheckOutcome failed;
  failed.reason = vrComponentFailure;
  failed.comment = std::move(comment);
  return failed;
}

}  // namespace

CheckOutcome OverrunOutcome(std::chrono::milliseconds allowed) {
  CheckOutcome overrun;
  overrun.reason = vrDeadlineReached;
  overrun.comment = "The check did not finish within its deadline of " + Seconds(allowed) + ".";
  return overrun;
}

CheckOutcome CancelledOutcome() {
  CheckOutcome cancelled;
  cancelled.reason = vrCancelled;
  cancelled.comment = "The check was cancelled by its caller.";
  return cancelled;
}

CheckOutcome UnusableSettingsOutcome(const std::string& error, CheckLog& log) {
  log.Line("settings: " + error);
  return Failure("The component's settings are unusable: " + error + ".");
}

CheckOutcome FailureOfCurrentException(CheckLog& log) {
  try {
    // This must run inside a catch block, where the bare throw rethrows the exception being
    // handled. bad_alloc derives from std::exception, so it has to be caught first.
    throw;
  } catch (const std::bad_alloc&) {
    return Failure("The component ran out of memory during the check.");
  } catch (const std::exception& error) {
    log.Line(std::string("internal error: ") + error.what());
    return Failure("The check failed inside the component: " + std::string(error.what()) + ".");
  } catch (...) {
    return Failure("The check failed inside the component.");
  }
}

}  // namespace verifier
