// ReadReport, which the component suite and the benchmarks trust to tell a
// whole report from a broken one.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/client_report.h"

namespace testing_support {
namespace {

// Each case builds a transcript from the shared constants and checks only whether ReadReport
// accepts it. Each rejected case breaks one rule: no dot after the wait notice, no title, an error
// line where the Result field belongs, no OK frame, a log without its final line end, or text
// after the frame, which fails because the frame is sought at the very end.
TEST(ReadReport, TakesAWholeReportAndNothingLess) {
  const std::string report = Report("a@b.example", "Valid", "accepted", "one\ntwo\n");
  const struct {
    const char* name;
    std::string out;
    bool whole;
  } cases[] = {
      {"whole", kTitle + kWait + "..\n" + kBanner + report, true},
      {"after the prompt", kTitle + kPrompt + kWait + ".\n" + kBanner + report, true},
      {"empty log", kTitle + kWait + ".\n" + kBanner + Report("", "", "", ""), true},
      {"no poll", kTitle + kWait + "\n" + kBanner + report, false},
      {"no title", kWait + ".\n" + kBanner + report, false},
      {"an error in place of the result",
       kTitle + kWait + ".\n" + kBanner + kEmailLabel + "a@b.example\nERROR: failure on IEmailVerifier::get_ResultString (80004001)\n",
       false},
      {"no closing frame", kTitle + kWait + ".\n" + kBanner + report.substr(0, report.size() - kOkFrame.size()), false},
      {"log without its last line end", kTitle + kWait + ".\n" + kBanner + Report("a@b.example", "", "", "one"),
       false},
      {"text after the closing frame", kTitle + kWait + ".\n" + kBanner + report + "more\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadReport(c.out).has_value(), c.whole);
  }
  // The prompt and three dots here show that every field is read back, and that the log keeps its
  // final line end.
  const auto shown = ReadReport(kTitle + kPrompt + kWait + "...\n" + kBanner + report);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->prompted);
  EXPECT_EQ(shown->dots, 3u);
  EXPECT_EQ(shown->email, "a@b.example");
  EXPECT_EQ(shown->result, "Valid");
  EXPECT_EQ(shown->comment, "accepted");
  EXPECT_EQ(shown->log, "one\ntwo\n");
}

}  // namespace
}  // namespace testing_support
