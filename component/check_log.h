// The account of one check that the component hands out through get_Log.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace verifier {

// Shows text that came from outside (the address as given, DNS names, server
// replies, settings values) so that it cannot act on a terminal or pass for
// something else. One way everywhere:
//   - C0 controls (line feed and carriage return included) and DEL: "\xHH";
//   - C1 controls (U+0080-U+009F), bidi embeddings, overrides and isolates
//     (U+202A-U+202E, U+2066-U+2069), line and paragraph separators and the
//     other invisible format characters (Unicode category Cf): "\u{HHHH}";
//   - bytes that are not UTF-8: "\xHH".
// Everything else is kept as it is, so already escaped text stays the same.
std::string EscapeText(std::string_view text);

// Collects timestamped lines. Lines come from the check's worker thread while
// the server thread may read the text at any time, so access is locked.
//
// Bounds: a line whose shown (escaped) text is longer than kLineLimit bytes
// is shown as its first and last kLineShown bytes at most, cut between
// characters, with the number of bytes of the text left out between them;
// once a line would take the log past kLogLimit bytes it and every later
// line are counted, not kept, and the count is said where they would have
// been, before the closing line.
class CheckLog {
 public:
  static constexpr std::size_t kLineLimit = 1024;
  static constexpr std::size_t kLineShown = 400;
  static constexpr std::size_t kLogLimit = 256 * 1024;

  CheckLog();

  // Adds one line, prefixed by the time since the check began ("+0.012s"),
  // with the text escaped (EscapeText): one call is one line.
  void Line(std::string_view text);

  // Every later line is added to follower too, at its own time, until
  // Unfollow: lines a group of checks shares (one DNS lookup, one SMTP
  // session) go to each check's log. Called only from the thread that
  // adds lines.
  void Follow(CheckLog* follower) { followers_.push_back(follower); }
  void Unfollow(CheckLog* follower);
  // While muted, lines stay in this log only: what concerns one follower
  // alone (its own RCPT among hundreds) is written to it by the caller.
  void MuteFollowers(bool muted) { followers_muted_ = muted; }

  // Adds the closing line and takes no more: later lines are dropped, so
  // the closing line stays the last. False (and nothing added) when the log
  // was already closed.
  bool Close(std::string_view text);

  // The whole log, every line ending in '\n'.
  std::string Text() const;

 private:
  std::string Format(std::string_view text) const;
  void Append(const std::string& line);  // with mutex_ held

  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::string text_;
  bool closed_ = false;
  bool full_ = false;
  std::size_t dropped_lines_ = 0;
  std::size_t dropped_bytes_ = 0;
  std::vector<CheckLog*> followers_;  // touched only by the thread that adds lines
  bool followers_muted_ = false;
};

}  // namespace verifier
