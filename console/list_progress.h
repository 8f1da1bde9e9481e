// What a run tells on standard error while it works and when it ends: a
// progress line kept up to date on a terminal, and the counts per result
// and per reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "verifier/verify_reason.h"

// True when standard error is a terminal (a console on Windows).
bool ErrorIsTerminal();

class ListProgress {
 public:
  // shown: keep a line up to date on standard error. total: the entries of
  // the whole input, 0 when not known; earlier: records an earlier run wrote.
  ListProgress(bool shown, uint64_t total, uint64_t earlier);

  // One record written.
  void Count(long result_code, int32_t reason);
  // Redraws the line, at most four times a second.
  void Tick();
  // Takes the line away (before anything else goes to standard error).
  void Erase();

  // The line as drawn now.
  std::string Line() const;
  // "N records: Valid n, Invalid n, Risky n, Unknown n" and a line of the
  // reasons seen with their counts, each "\n" ended.
  std::string Summary() const;

 private:
  bool shown_;
  uint64_t total_;
  uint64_t earlier_;
  uint64_t written_ = 0;
  uint64_t results_[4] = {0, 0, 0, 0};
  uint64_t reasons_[kLastVerifyReason + 2] = {};  // the last one: reasons this program does not know
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
  size_t drawn_width_ = 0;
};
