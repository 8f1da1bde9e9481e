/*
 * Counts written records by result and by reason, and shows the counts on standard error. Tick
 * redraws a carriage-return line at most every 250 ms, Erase blanks it, and Summary gives the
 * closing lines. Count must be called once per record, since written_ drives both the position and
 * the rate. earlier_ moves the position and the ETA but not the rate or the counts. drawn_width_
 * is shared by Tick and Erase so each covers what was last drawn.
 */
#include "console/list_progress.h"

#include <cstdio>

#include "platform/windows_api.h"

#ifndef _WIN32
#include <unistd.h>
#endif

bool ErrorIsTerminal() {
#ifdef _WIN32
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

namespace {

const char* const kResultNames[] = {"Valid", "Invalid", "Risky", "Unknown"};

// Rounds to whole seconds: 3725.4 gives "1:02:05" and 95 gives "1:35".
std::string Duration(double seconds) {
  const unsigned long whole = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ListProgress::ListProgress(bool shown, uint64_t total, uint64_t earlier)
    : shown_(shown), total_(total), earlier_(earlier), drawn_(start_) {}

void ListProgress::Count(long result_code, int32_t reason) {
  ++written_;
  // A result code outside 0..3 counts only in written_. A reason out of range goes to the extra
  // last slot.
  if (result_code >= 0 && result_code <= 3) ++results_[result_code];
  ++reasons_[reason >= 0 && reason <= kLastVerifyReason ? reason : kLastVerifyReason + 1];
}

std::string ListProgress::Line() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The rate counts only this run. With total 1000, earlier 200 and 300 written in 60 s, the line
  // shows 500/1000 at 5.0/s with an ETA of 100 s, shown as 1:40.
  const double rate = seconds > 0 ? static_cast<double>(written_) / seconds : 0;
  const uint64_t done = earlier_ + written_;
  char text[256];
  std::string line;
  if (total_ > 0) {
    snprintf(text, sizeof text, "verifylist: %llu/%llu, %.1f/s", static_cast<unsigned long long>(done),
             static_cast<unsigned long long>(total_), rate);
    line = text;
    // total_ >= done keeps the unsigned subtraction from wrapping when more entries were done than
    // the total.
    if (rate > 0 && total_ >= done) line += ", ETA " + Duration(static_cast<double>(total_ - done) / rate);
  } else {
    snprintf(text, sizeof text, "verifylist: %llu done so far, %.1f/s", static_cast<unsigned long long>(done), rate);
    line = text;
  }
  snprintf(text, sizeof text, " | Valid %llu, Invalid %llu, Risky %llu, Unknown %llu",
           static_cast<unsigned long long>(results_[0]), static_cast<unsigned long long>(results_[1]),
           static_cast<unsigned long long>(results_[2]), static_cast<unsigned long long>(results_[3]));
  return line + text;
}

void ListProgress::Tick() {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_width_ > 0 && now - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = now;
  std::string line = Line();
  // Blanks over what a longer line before left.
  if (line.size() < drawn_width_) line.append(drawn_width_ - line.size(), ' ');
  drawn_width_ = line.size();
  fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
}

void ListProgress::Erase() {
  if (!shown_ || drawn_width_ == 0) return;
  // Blanks the line and returns to its start, so the next text on standard error begins at column
  // 0.
  fprintf(stderr, "\r%s\r", std::string(drawn_width_, ' ').c_str());
  fflush(stderr);
  drawn_width_ = 0;
}

std::string ListProgress::Summary() const {
  char text[160];
  snprintf(text, sizeof text, "verifylist: %llu %s: Valid %llu, Invalid %llu, Risky %llu, Unknown %llu",
           static_cast<unsigned long long>(written_), written_ == 1 ? "record" : "records",
           static_cast<unsigned long long>(results_[0]),
           static_cast<unsigned long long>(results_[1]), static_cast<unsigned long long>(results_[2]),
           static_cast<unsigned long long>(results_[3]));
  std::string summary = text;
  if (earlier_ > 0) summary += " (and " + std::to_string(earlier_) + " written by an earlier run)";
  summary += "\n";
  std::string reasons;
  // The counts are this run's. A reason with an empty name, and the extra slot, show as "other".
  for (int32_t reason = 0; reason <= kLastVerifyReason + 1; ++reason) {
    if (reasons_[reason] == 0) continue;
    const char* name = reason <= kLastVerifyReason ? VerifyReasonName(reason) : "";
    reasons += reasons.empty() ? "" : ", ";
    reasons += (*name ? std::string(name) : std::string("other")) + " " + std::to_string(reasons_[reason]);
  }
  if (!reasons.empty()) summary += "verifylist: reasons: " + reasons + "\n";
  return summary;
}
