#include "component/check_state.h"

#include <string>
#include <utility>

namespace verifier {

void CheckState::SetStage(CheckStatus stage) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  if (outcome_) return false;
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

}  // namespace verifier
