// The client's report as a user sees it (console/mailverify.cpp prints the
// frame, console/result_report.cpp the fields and the log), spelt once for
// the tests and benchmarks that expect or read one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace testing_support {

inline const std::string kTitle = "C++ Sample #1 for Quorvane (vtbl implementation)\n";
inline const std::string kPrompt = "Enter email for verify: ";
inline const std::string kWait = "Please, wait...";  // then a dot a poll, then a line end
inline const std::string kBanner = "------------------ CHECK COMPLETE ------------------\n";
inline const std::string kEmailLabel = "Email   : ";
inline const std::string kResultLabel = "Result  : ";
inline const std::string kCommentLabel = "Comment : ";
inline const std::string kLogFrame = "------------------------ LOG -----------------------\n";
inline const std::string kOkFrame = "------------------------ OK ------------------------\n";

// The report after the banner for four texts: the three fields and the log
// in its frame.
inline std::string Report(const std::string& email, const std::string& result, const std::string& comment,
                          const std::string& log) {
  return kEmailLabel + email + "\n" + kResultLabel + result + "\n" + kCommentLabel + comment + "\n" + kLogFrame +
         log + kOkFrame;
}

// A whole transcript, read back.
struct ShownReport {
  bool prompted = false;  // the client asked for the address
  std::size_t dots = 0;   // one a status poll
  std::string email, result, comment, log;
};

// `out` read as the title, the prompt if any, the wait notice with its dots,
// the banner and the report, whose log ends with a line end so that the
// closing frame stands on a line of its own; nullopt when `out` is not
// exactly that.
inline std::optional<ShownReport> ReadReport(const std::string& out) {
  std::size_t at = 0;
  const auto take = [&](const std::string& text) {
    if (out.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  const auto line = [&](std::string& into) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) return false;
    into = out.substr(at, end - at);
    at = end + 1;
    return true;
  };
  ShownReport shown;
  if (!take(kTitle)) return std::nullopt;
  shown.prompted = take(kPrompt);
  if (!take(kWait)) return std::nullopt;
  for (; at < out.size() && out[at] == '.'; ++at) ++shown.dots;
  if (shown.dots == 0 || !take("\n") || !take(kBanner)) return std::nullopt;
  if (!take(kEmailLabel) || !line(shown.email) || !take(kResultLabel) || !line(shown.result) ||
      !take(kCommentLabel) || !line(shown.comment) || !take(kLogFrame))
    return std::nullopt;
  if (out.size() < at + kOkFrame.size()) return std::nullopt;
  const std::size_t end = out.size() - kOkFrame.size();
  if (out.compare(end, kOkFrame.size(), kOkFrame) != 0 || out[end - 1] != '\n') return std::nullopt;
  shown.log = out.substr(at, end - at);
  return shown;
}

}  // namespace testing_support
