// The account of one check that the component hands out through get_Log.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace verifier {

// Collects timestamped lines. Lines come from the check's worker thread while
// the server thread may read the text at any time, so access is locked.
class CheckLog {
 public:
  CheckLog();

  // Adds one line, prefixed by the time since the check began ("+0.012s").
  // Line ends inside text are turned into separate lines with the same stamp;
  // CR, NUL and other control characters are shown escaped, so the log stays
  // one readable line per event whatever a peer sent.
  void Line(std::string_view text);

  // The whole log, every line ending in '\n'.
  std::string Text() const;

 private:
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace verifier
