// How outside text is shown in the log and the comment, and the log's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "component/check_log.h"

namespace verifier {
namespace {

TEST(EscapeText, InvisibleAndControllingCharactersAreShownOneWay) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain alice@example.com", "plain alice@example.com"},
      {"j\xc3\xbcrgen@\xe4\xbe\x8b\xe5\xad\x90.test", "j\xc3\xbcrgen@\xe4\xbe\x8b\xe5\xad\x90.test"},  // text stays
      {"a\\x0ab \\u{202E}", "a\\x0ab \\u{202E}"},  // already escaped: unchanged
      {"line\nnext\r", "line\\x0anext\\x0d"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"\xc2\x80\xc2\x9b" "6n\xc2\x9f", "\\u{0080}\\u{009B}6n\\u{009F}"},                    // C1
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", "\\u{202A}\\u{202E}\\u{2066}\\u{2069}"},  // bidi
      {"a\xe2\x80\x8b" "b\xe2\x80\xa8" "c\xef\xbb\xbf" "d\xc2\xad", "a\\u{200B}b\\u{2028}c\\u{FEFF}d\\u{00AD}"},
      {"tag\xf3\xa0\x80\x81", "tag\\u{E0001}"},
      // Not UTF-8: each byte shown.
      {"\xff\xfe@x", "\\xff\\xfe@x"},
      {"\xc0\xaf", "\\xc0\\xaf"},          // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"cut\xe2\x80", "cut\\xe2\\x80"},     // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.text), c.shown) << c.text;
  EXPECT_EQ(EscapeText(std::string("nul\0x", 5)), "nul\\x00x");
}

TEST(CheckLog, OneCallIsOneLineAndALongOneIsCutInTheMiddle) {
  CheckLog log;
  log.Line("S: 250 ok\r\n+0.001s verdict: Valid");
  const std::string head(CheckLog::kLineShown, 'h'), tail(CheckLog::kLineShown, 't');
  // A multi-byte character across the cut is left out whole.
  log.Line(head + std::string(5000, 'm') + "\xc3\xa9" + tail.substr(1));
  const std::string text = log.Text();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("S: 250 ok\\x0d\\x0a+0.001s verdict: Valid\n"), std::string::npos) << text;
  EXPECT_NE(text.find(head + "...[5002 bytes left out]..." + tail.substr(1) + "\n"), std::string::npos)
      << text.substr(0, 2000);
}

std::string Times(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CheckLog, TheCapIsOnWhatIsShownEscapesIncluded) {
  const std::string tag = "\xf3\xa0\x80\x81", shown_tag = "\\u{E0001}";
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      // 1,020 control bytes: under the cap as bytes, four times it escaped.
      {"control bytes", std::string(1020, '\x1b'),
       Times(100, "\\x1b") + "...[820 bytes left out]..." + Times(100, "\\x1b")},
      // 9 bytes shown for each 4, and never cut inside an escape.
      {"tag characters", std::string(180, 'a') + Times(200, tag),
       std::string(180, 'a') + Times(24, shown_tag) + "...[528 bytes left out]..." + Times(44, shown_tag)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckLog log;
    log.Line(c.text);
    const std::string text = log.Text();
    EXPECT_EQ(text.substr(text.find(' ') + 1), c.shown + "\n");
  }
}

TEST(CheckLog, TheLogIsCappedAndItsClosingLineIsAlwaysLast) {
  CheckLog log;
  const std::string line(200, 'x');
  for (int i = 0; i < 5000; ++i) log.Line(line);
  EXPECT_TRUE(log.Close("verdict: Unknown - done"));
  log.Line("after the verdict");
  EXPECT_FALSE(log.Close("verdict: Valid - again"));
  const std::string text = log.Text();
  EXPECT_LE(text.size(), CheckLog::kLogLimit + 2 * CheckLog::kLineLimit);
  const auto note = text.find("log limit of 262144 bytes reached: ");
  ASSERT_NE(note, std::string::npos);
  EXPECT_NE(text.find(" line(s), ", note), std::string::npos);
  const auto last = text.rfind('\n', text.size() - 2);
  EXPECT_NE(text.find("verdict: Unknown - done\n", last), std::string::npos) << text.substr(last);
  EXPECT_EQ(text.find("after the verdict"), std::string::npos);
  EXPECT_EQ(text.find("again"), std::string::npos);
}

TEST(CheckLog, TheFirstLineOverTheCapEndsTheLogThere) {
  // A peer's long lines fill the log; a short one after them would still
  // fit, but a reader could not see the gap before it.
  CheckLog log;
  const std::string long_line(1000, 'x');
  std::size_t kept = 0;
  for (int i = 0; i < 300; ++i) {
    log.Line(long_line);
    if (log.Text().size() > kept) kept = log.Text().size();
  }
  log.Line("short, and late");
  EXPECT_TRUE(log.Close("verdict: Unknown - done"));
  const std::string text = log.Text();
  EXPECT_EQ(text.find("short, and late"), std::string::npos);
  const auto note = text.find("log limit of 262144 bytes reached: ");
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(text.rfind('\n', note) + 1, kept) << "the note stands where the gap is";
  const std::size_t lines_kept = std::count(text.begin(), text.begin() + kept, '\n');
  EXPECT_NE(text.find(": " + std::to_string(300 - lines_kept + 1) + " line(s), ", note), std::string::npos)
      << text.substr(note);
}

}  // namespace
}  // namespace verifier
