// The client's transcript, byte for byte, against the scripted component.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/client_runner.h"
#include "tests/support/client_report.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::kBanner;
using testing_support::kCommentLabel;
using testing_support::kEmailLabel;
using testing_support::kLogFrame;
using testing_support::kOkFrame;
using testing_support::kPrompt;
using testing_support::kResultLabel;
using testing_support::kTitle;
using testing_support::kWait;
using testing_support::Report;

#ifdef VERIFY_TRANSCRIPT_ON_WINE
// tests/wine runs this suite against the 32-bit Windows client under Wine.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The Windows client writes standard output in text mode: every line end,
// the component's own ones in the log included, reaches the pipe as CR LF.
std::string AsWritten(const std::string& text) { return kWindows ? WithCrLf(text) : text; }

// How put_Email records an address: its UTF-16 units in hex.
std::string Submitted(const std::u16string& units) {
  std::string text = "put_Email [";
  char hex[8];
  for (size_t i = 0; i < units.size(); ++i) {
    std::snprintf(hex, sizeof hex, i ? " %04x" : "%04x", static_cast<unsigned>(units[i]));
    text += hex;
  }
  return text + "]";
}

const char kGoodScenario[] =
    "status 1 2 3\n"
    "string get_CleanEmail \"alice@example.com\"\n"
    "string get_ResultString \"Valid\"\n"
    "string get_Comment \"the mail server accepted the mailbox\"\n"
    "string get_Log \"step one\\nstep two\\n\"\n";

const std::string kGoodReport =
    Report("alice@example.com", "Valid", "the mail server accepted the mailbox", "step one\nstep two\n");

struct TranscriptCase {
  const char* name;
  ClientRun run;
  std::string expected_out;
  int expected_exit;
  std::vector<std::string> expected_calls;  // the component's record, in order
};

std::vector<TranscriptCase> Cases() {
  const std::vector<std::string> kGoodCalls = {
      Submitted(u"alice@example.com"), "get_Status", "get_Status", "get_Status", "get_CleanEmail",
      "get_ResultString", "get_Comment", "get_Log", "Release", "exit"};
  auto run_with = [](std::vector<std::string> args, std::string scenario) {
    ClientRun run;
    run.args = std::move(args);
    run.scenario = std::move(scenario);
    return run;
  };
  auto typed = [](std::string input, std::string scenario) {
    ClientRun run;
    run.input = std::move(input);
    run.scenario = std::move(scenario);
    return run;
  };
  const std::string after_banner = kTitle + kWait + ".\n" + kBanner;
  return {
      {"MainRoadFromArgument", run_with({"alice@example.com"}, kGoodScenario),
       kTitle + kWait + "...\n" + kBanner + kGoodReport, 0, kGoodCalls},
      {"FurtherArgumentsIgnored", run_with({"alice@example.com", "bob@example.com", "-x"}, kGoodScenario),
       kTitle + kWait + "...\n" + kBanner + kGoodReport, 0, kGoodCalls},
      {"PromptReadsFirstWordSkippingBlankLines",
       typed("\n\n  \t alice@example.com  bob@example.com\nmore\n", kGoodScenario),
       kTitle + kPrompt + kWait + "...\n" + kBanner + kGoodReport, 0, kGoodCalls},
      {"PromptAtEndOfInputSubmitsEmpty", typed("", "status 3"),
       kTitle + kPrompt + kWait + ".\n" + kBanner + Report("", "", "", ""), 0,
       {Submitted(u""), "get_Status", "get_CleanEmail", "get_ResultString", "get_Comment", "get_Log",
        "Release", "exit"}},
      {"EmptyArgumentSubmitsEmpty", run_with({""}, "status 3"),
       after_banner + Report("", "", "", ""), 0,
       {Submitted(u""), "get_Status", "get_CleanEmail", "get_ResultString", "get_Comment", "get_Log",
        "Release", "exit"}},
      {"CompleteAtFirstPollGivesOneDot", run_with({"a@b.example"}, "status 3\nstring get_Log \"x\\n\""),
       after_banner + Report("a@b.example", "", "", "x\n"), 0, {}},
      {"OtherStatusValuesAreNotInterpreted", run_with({"a@b.example"}, "status 7 -1 0 4 3"),
       kTitle + kWait + ".....\n" + kBanner + Report("a@b.example", "", "", ""), 0, {}},
      {"PutEmailFalseIsAFailure", run_with({"a@b.example"}, "result put_Email 1"),
       kTitle + "ERROR: failure on IEmailVerifier::put_Email (1)\n", 1,
       {Submitted(u"a@b.example"), "Release", "exit"}},
      {"PutEmailNegativeCode", run_with({"a@b.example"}, "result put_Email 80070057"),
       kTitle + "ERROR: failure on IEmailVerifier::put_Email (80070057)\n", 1, {}},
      {"GetStatusFailsAtFirstPoll", run_with({"a@b.example"}, "result get_Status 8000ffff"),
       kTitle + kWait + ".\nERROR: failure on IEmailVerifier::get_Status (8000ffff)\n", 1,
       {Submitted(u"a@b.example"), "get_Status", "Release", "exit"}},
      {"GetStatusFailsAtLaterPoll", run_with({"a@b.example"}, "status 1\nresult get_Status@3 80004005"),
       kTitle + kWait + "...\nERROR: failure on IEmailVerifier::get_Status (80004005)\n", 1, {}},
      {"GetStatusPositiveCodeIsSuccess", run_with({"a@b.example"}, "status 3\nresult get_Status 1"),
       after_banner + Report("a@b.example", "", "", ""), 0, {}},
      {"CleanEmailFails", run_with({"a@b.example"}, "status 3\nresult get_CleanEmail 80004005"),
       after_banner + "ERROR: failure on IEmailVerifier::get_CleanEmail (80004005)\n", 1,
       {Submitted(u"a@b.example"), "get_Status", "get_CleanEmail", "Release", "exit"}},
      {"ResultStringFails", run_with({"a@b.example"}, "status 3\nresult get_ResultString 80004001"),
       after_banner + kEmailLabel + "a@b.example\nERROR: failure on IEmailVerifier::get_ResultString (80004001)\n", 1,
       {Submitted(u"a@b.example"), "get_Status", "get_CleanEmail", "get_ResultString", "Release", "exit"}},
      {"CommentFailsAndLogIsNeverRead",
       run_with({"a@b.example"}, "status 3\nstring get_ResultString \"Unknown\"\nresult get_Comment 8007000e"),
       after_banner + kEmailLabel + "a@b.example\n" + kResultLabel + "Unknown\n"
                      "ERROR: failure on IEmailVerifier::get_Comment (8007000e)\n", 1,
       {Submitted(u"a@b.example"), "get_Status", "get_CleanEmail", "get_ResultString", "get_Comment",
        "Release", "exit"}},
      {"LogFails", run_with({"a@b.example"}, "status 3\nresult get_Log 80000001"),
       after_banner + kEmailLabel + "a@b.example\n" + kResultLabel + "\n" + kCommentLabel + "\n"
                      "ERROR: failure on IEmailVerifier::get_Log (80000001)\n", 1, {}},
      {"PositiveAccessorCodesAreSuccess", run_with({"a@b.example"}, "status 3\nresult get_Comment 1\n"
                                                   "string get_Comment \"ok\""),
       after_banner + Report("a@b.example", "", "ok", ""), 0, {}},
      {"LogWithoutFinalLineEnd", run_with({"a@b.example"}, "status 3\nstring get_Log \"one\\ntwo\""),
       after_banner + Report("a@b.example", "", "", "one\ntwo"), 0, {}},
      {"NullStringsPrintEmpty",
       run_with({"a@b.example"}, "status 3\nstring get_CleanEmail NULL\nstring get_ResultString NULL\n"
                                 "string get_Comment NULL\nstring get_Log NULL"),
       after_banner + Report("", "", "", ""), 0, {}},
      {"EmbeddedNulEndsText", run_with({"a@b.example"}, "status 3\nstring get_Comment \"before\\0after\""),
       after_banner + Report("a@b.example", "", "before", ""), 0, {}},
      {"NonAsciiWidenedUnderUtf8",
       run_with({"a@b.example"}, "status 3\nstring get_Comment \"caf\\u00e9 \\u0142\\u20ac \\ud83d\\ude00!\""),
       after_banner + Report("a@b.example", "", "caf\xc3\xa9 \xc5\x82\xe2\x82\xac \xf0\x9f\x98\x80!", ""), 0, {}},
      {"LoneSurrogateUnderUtf8", run_with({"a@b.example"}, "status 3\nstring get_Comment \"a\\ud800b\""),
       after_banner + Report("a@b.example", "", "a\xef\xbf\xbd" "b", ""), 0, {}},
      {"UnrepresentableReplacedAndRestPrinted", [&] {
         ClientRun run = run_with({"a@b.example"},
                                  "status 3\nstring get_Log \"caf\\u00e9 \\u0142\\u20ac \\ud83d\\ude00 end\\n\"");
         run.env["LC_ALL"] = "C";
         return run;
       }(),
       after_banner + Report("a@b.example", "", "", "caf? ?? ? end\n"), 0, {}},
      {"NonAsciiArgumentReachesComponent", run_with({"za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87@example.com"}, "status 3"),
       after_banner + Report("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87@example.com", "", "", ""), 0,
       {Submitted(u"za\u017c\u00f3\u0142\u0107@example.com"), "get_Status", "get_CleanEmail",
        "get_ResultString", "get_Comment", "get_Log", "Release", "exit"}},
      // On Windows the ANSI argument list would have "??@example.jp", which
      // is valid syntax: the address must arrive as given or not at all.
      {"JapaneseArgumentReachesComponent", run_with({"\u5c71\u7530@example.jp"}, "status 3"),
       after_banner + Report("\u5c71\u7530@example.jp", "", "", ""), 0,
       {Submitted(u"\u5c71\u7530@example.jp"), "get_Status", "get_CleanEmail", "get_ResultString",
        "get_Comment", "get_Log", "Release", "exit"}},
      {"InvalidUtf8ArgumentBecomesReplacement", run_with({"a\xff@b.example"}, "status 3\nstring get_CleanEmail \"x\""),
       after_banner + Report("x", "", "", ""), 0,
       {Submitted(u"a\ufffd@b.example"), "get_Status", "get_CleanEmail", "get_ResultString",
        "get_Comment", "get_Log", "Release", "exit"}},
      // Nothing reaches the user, so the exit status must say so; the check
      // itself runs as on a working stream.
      {"FullOutputIsAFailure", [&] {
         ClientRun run = run_with({"alice@example.com"}, kGoodScenario);
         run.stdout_file = "/dev/full";
         return run;
       }(),
       "", 1, kGoodCalls},
      {"ClosedOutputIsAFailure", [&] {
         ClientRun run = run_with({"alice@example.com"}, kGoodScenario);
         run.stdout_closed = true;
         return run;
       }(),
       "", 1, kGoodCalls},
      // The component judges a NUL; the client neither cuts nor drops it.
      {"TypedWordWithNulSubmittedWhole",
       typed(std::string("a\0b@example.com\n", 16), "status 3\nstring get_CleanEmail \"x\""),
       kTitle + kPrompt + kWait + ".\n" + kBanner + Report("x", "", "", ""), 0,
       {Submitted(std::u16string(u"a\0b@example.com", 15)), "get_Status", "get_CleanEmail", "get_ResultString",
        "get_Comment", "get_Log", "Release", "exit"}},
      {"TypedNonAsciiWordFromPipe",
       typed("jos\xc3\xa9@b\xc3\xbc" "cher.example\n", "status 3\nstring get_CleanEmail \"x\""),
       kTitle + kPrompt + kWait + ".\n" + kBanner + Report("x", "", "", ""), 0,
       {Submitted(u"jos\u00e9@b\u00fccher.example"), "get_Status", "get_CleanEmail", "get_ResultString",
        "get_Comment", "get_Log", "Release", "exit"}},
      {"ClassNotRegistered", [&] {
         ClientRun run = run_with({"a@b.example"}, "");
         run.registered = false;
         return run;
       }(),
       kTitle + "ERROR: can't create object (80040154)\n", 1, {}},
      {"ServerCannotStart", [&] {
         ClientRun run = run_with({"a@b.example"}, "");
         run.server_path = "/nonexistent/verifier-server";
         return run;
       }(),
       kTitle + "ERROR: can't create object (80080005)\n", 1, {}},
      {"ServerEndsBeforeHandingOutObject", [&] {
         ClientRun run = run_with({"a@b.example"}, "");
         run.server_path = "/bin/false";
         return run;
       }(),
       kTitle + "ERROR: can't create object (80080005)\n", 1, {}},
      {"ServerDiesAsItIsActivated", run_with({"a@b.example"}, "crash CreateInstance@1"),
       kTitle + "ERROR: can't create object (80080005)\n", 1, {"crash"}},
      {"ServerDiesDuringPoll", run_with({"a@b.example"}, "status 0\ncrash get_Status@2"),
       kTitle + kWait + "..\nERROR: failure on IEmailVerifier::get_Status (80010108)\n", 1,
       {Submitted(u"a@b.example"), "get_Status", "get_Status", "crash"}},
      {"ServerDiesDuringReport", run_with({"a@b.example"}, "status 3\ncrash get_Comment@1"),
       after_banner + kEmailLabel + "a@b.example\n" + kResultLabel + "\nERROR: failure on IEmailVerifier::get_Comment (80010108)\n", 1, {}},
  };
}

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

// Rows whose bytes differ on Windows for a reason of the platform, not of
// the client, measured on Wine 8.0 in the en-US locale (ANSI code page 1252,
// OEM 437): the console's code page is OEM 437, not UTF-8, so the report
// shows best fits and "?" for what 437 lacks; typed text from a pipe is
// read in the ANSI code page; and Wine's COM reports a failed server start
// and a dead server with codes of its own.
struct WindowsBytes {
  std::string out;                  // before the CR LF of AsWritten
  std::vector<std::string> calls;   // empty: as on POSIX
  const char* skipped = nullptr;    // why the row does not run on Windows
};

const WindowsBytes* OnWindows(const std::string& row) {
  const std::string after_banner = kTitle + kWait + ".\n" + kBanner;
  static const std::map<std::string, WindowsBytes> rows = {
      // "\u00e9" is 0x82 in 437; best fit turns "\u0142" into "l"; the rest
      // has no form in 437 and each UTF-16 unit becomes "?".
      {"NonAsciiWidenedUnderUtf8", {after_banner + Report("a@b.example", "", "caf\x82 l? ?" "?!", ""), {}}},
      {"LoneSurrogateUnderUtf8", {after_banner + Report("a@b.example", "", "a?b", ""), {}}},
      {"UnrepresentableReplacedAndRestPrinted", {after_banner + Report("a@b.example", "", "", "caf\x82 l? ?" "? end\n"), {}}},
      // The address arrives whole; 437 shows it with best fits and 0xa2 for ó.
      {"NonAsciiArgumentReachesComponent", {after_banner + Report("zaz\xa2lc@example.com", "", "", ""), {}}},
      {"JapaneseArgumentReachesComponent", {after_banner + Report("??@example.jp", "", "", ""), {}}},
      // Typed text that does not come from a console is read in the ANSI
      // code page (1252), byte for byte.
      {"TypedNonAsciiWordFromPipe",
       {kTitle + kPrompt + kWait + ".\n" + kBanner + Report("x", "", "", ""),
        {Submitted(u"jos\u00c3\u00a9@b\u00c3\u00bccher.example"), "get_Status", "get_CleanEmail",
         "get_ResultString", "get_Comment", "get_Log", "Release", "exit"}}},
      // REGDB_E_KEYMISSING for a server program that is not there.
      {"ServerCannotStart", {kTitle + "ERROR: can't create object (80040152)\n", {}}},
      // Wine does not watch the server it started and gives up only after
      // its own fixed 30 s (E_NOINTERFACE); ServerDiesAsItIsActivated shows
      // the client's side of a server gone before handing out its object.
      {"ServerEndsBeforeHandingOutObject",
       {"", {}, "Wine waits a fixed 30 s for a server that is gone; see ServerDiesAsItIsActivated"}},
      {"ServerDiesAsItIsActivated", {kTitle + "ERROR: can't create object (800706be)\n", {}}},
      // RPC_S_CALL_FAILED for a server that died during the call.
      {"ServerDiesDuringPoll",
       {kTitle + kWait + "..\nERROR: failure on IEmailVerifier::get_Status (800706be)\n", {}}},
      {"ServerDiesDuringReport",
       {after_banner + kEmailLabel + "a@b.example\n" + kResultLabel + "\nERROR: failure on IEmailVerifier::get_Comment (800706be)\n", {}}},
  };
  const auto it = rows.find(row);
  return kWindows && it != rows.end() ? &it->second : nullptr;
}

class Transcript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, ShowsExactly) {
  const TranscriptCase& c = GetParam();
  const WindowsBytes* windows = OnWindows(c.name);
  if (windows && windows->skipped) GTEST_SKIP() << windows->skipped;
  const ClientResult result = RunClient(c.run);
  EXPECT_EQ(result.out, AsWritten(windows ? windows->out : c.expected_out));
  EXPECT_EQ(result.exit_code, c.expected_exit);
  const auto& expected_calls = windows && !windows->calls.empty() ? windows->calls : c.expected_calls;
  if (!expected_calls.empty()) {
    EXPECT_EQ(result.record, expected_calls);
  }
  if (result.server_pid > 0) {
    EXPECT_FALSE(ProcessAlive(result.server_pid)) << "server outlived its client";
  }
}

INSTANTIATE_TEST_SUITE_P(Client, Transcript, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TranscriptCase>& info) { return info.param.name; });

TEST(TranscriptLong, AddressLongerThanNinetyNineIsPassedWhole) {
  const std::string local(300, 'x');
  const std::string address = local + "@example.com";
  const std::u16string units(address.begin(), address.end());
  for (const bool at_prompt : {false, true}) {
    ClientRun run;
    run.scenario = "status 3";
    if (at_prompt)
      run.input = address + "\n";
    else
      run.args = {address};
    const ClientResult result = RunClient(run);
    ASSERT_FALSE(result.record.empty());
    EXPECT_EQ(result.record[0], Submitted(units)) << (at_prompt ? "typed" : "argument");
    EXPECT_NE(result.out.find(AsWritten(kEmailLabel + address + "\n")), std::string::npos);
  }
}

TEST(TranscriptLong, LongMultiLineLogArrivesIntact) {
  std::string scripted, expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a long account of the check";
    scripted += line + "\\n";
    expected += line + "\n";
  }
  ClientRun run;
  run.args = {"a@b.example"};
  run.scenario = "status 3\nstring get_Log \"" + scripted + "\"";
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.out, AsWritten(kTitle + kWait + ".\n" + kBanner + Report("a@b.example", "", "", expected)));
}

// A component that never completes keeps the client polling, one dot per
// poll; when the client is killed its server goes too.
TEST(TranscriptLong, NeverCompletingCheckPollsUntilKilled) {
  ClientRun run;
  run.args = {"a@b.example"};
  run.scenario = "status 0";
  // Under Wine on an emulated CPU the client and its server take seconds to
  // start, more on a busy machine.
  run.kill_after_ms = kWindows ? 20000 : 1000;
  const ClientResult result = RunClient(run);
  ASSERT_EQ(result.out.rfind(AsWritten(kTitle) + kWait + ".", 0), 0u) << result.out;
  const size_t dots = std::count(result.out.begin(), result.out.end(), '.') - 3;
  const size_t polls = std::count(result.record.begin(), result.record.end(), "get_Status");
  // Each poll follows its dot after a 100 ms pause, so a second holds at most ten.
  EXPECT_GE(dots, 1u);
  EXPECT_LE(dots, static_cast<size_t>(run.kill_after_ms / 100 + 1));
  EXPECT_TRUE(polls == dots || polls + 1 == dots) << polls << " polls, " << dots << " dots";
  // COM on Windows tells a server nothing when its client is killed: the
  // object is run down only after minutes of missed pings (never, on Wine).
  if (kWindows) return;
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = result.server_pid > 0 && !ProcessAlive(result.server_pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the server outlived its killed client";
}

}  // namespace

namespace {

// A person types the address at the prompt: the terminal echoes it, so the
// wait notice starts on the next line.
TEST(TranscriptTerminal, AddressTypedAtThePrompt) {
  if (kWindows) GTEST_SKIP() << "a Windows console is a screen: see TranscriptConsole";
  ClientRun run;
  run.terminal = true;
  run.input.emplace("carol@example.com\n");
  run.scenario = "status 3\nstring get_ResultString \"Valid\"";
  const ClientResult result = RunClient(run);
  // The terminal turns each line end into CR LF.
  EXPECT_EQ(result.out, WithCrLf(kTitle + kPrompt + "carol@example.com\n" + kWait + ".\n" + kBanner +
                                 Report("carol@example.com", "Valid", "", "")));
  EXPECT_EQ(result.exit_code, 0);
}

// On a Windows console, whatever its code page: the report shows whole (a
// double-byte code page once ended it at its first such character), every
// character the code page has shows as itself, and a word typed at the
// prompt reaches the component as typed (it comes in the console's input
// code page, not the ANSI one). A long log goes over in many pieces.
struct ConsoleCase {
  const char* name;
  unsigned code_page;
  std::string typed;         // UTF-8, as keys pressed
  std::u16string submitted;  // what the component must get
  std::string comment;       // UTF-8, as the screen shows it
  std::string nihon;         // "\u65e5\u672c" as the screen shows it
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class TranscriptConsole : public testing::TestWithParam<ConsoleCase> {};

// text as the console runner gives a screen: each row without its trailing
// blanks.
std::string ScreenRows(const std::string& text) {
  std::string rows;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string row = text.substr(at, end - at);
    row.erase(row.find_last_not_of(' ') + 1);
    rows += row;
    if (end < text.size()) rows += '\n';
    at = end + 1;
  }
  return rows;
}

TEST_P(TranscriptConsole, ShowsWholeReportAndReadsTypedWord) {
  if (!kWindows) GTEST_SKIP() << "Windows consoles only; a POSIX terminal is TranscriptTerminal";
  const ConsoleCase& c = GetParam();
  // 300 lines of 10 to 13 units and a CR LF: more than one 4096-unit piece.
  std::string log_scripted, log_shown;
  for (int i = 0; i < 300; ++i) {
    const std::string number = std::to_string(i);
    log_scripted += "\\u65e5\\u672c\\u65e5\\u672c\\u65e5\\u672c\\u65e5\\u672c " + number + "\\n";
    log_shown += c.nihon + c.nihon + c.nihon + c.nihon + " " + number + "\n";
  }
  ClientRun run;
  run.terminal = true;
  run.console_code_page = c.code_page;
  run.input = c.typed + "\n";
  run.scenario = "status 3\nstring get_CleanEmail \"ok\"\n"
                 "string get_Comment \"caf\\u00e9 \\u65e5\\u672c \\u0142\\u20ac \\ud83d\\ude00!\"\n"
                 "string get_Log \"" + log_scripted + "\"";
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.out, ScreenRows(kTitle + kPrompt + c.typed + "\n" + kWait + ".\n" + kBanner +
                                   Report("ok", "", c.comment, log_shown)));
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_FALSE(result.record.empty());
  EXPECT_EQ(result.record[0], Submitted(c.submitted));
}

INSTANTIATE_TEST_SUITE_P(
    Client, TranscriptConsole,
    testing::Values(
        // "\u0142" best fits to "l"; the rest 437 lacks shows as "?" per unit.
        ConsoleCase{"Oem437", 437, "jos\u00e9@b\u00fccher.example", u"jos\u00e9@b\u00fccher.example",
                    "caf\u00e9 ?? l? ?" "?!", "??"},
        // 437 lacks these: read in the console's code page they were "??".
        ConsoleCase{"Oem437Japanese", 437, "\u5c71\u7530@example.jp", u"\u5c71\u7530@example.jp",
                    "caf\u00e9 ?? l? ?" "?!", "??"},
        // 932 has no "\u00e9": best fit "e".
        ConsoleCase{"Japanese932", 932, "\u65e5\u672c@\u4f8b\u3048.jp", u"\u65e5\u672c@\u4f8b\u3048.jp",
                    "cafe \u65e5\u672c ?? ?" "?!", "\u65e5\u672c"},
        ConsoleCase{"Utf8_65001", 65001, "jos\u00e9@\u65e5\u672c.jp", u"jos\u00e9@\u65e5\u672c.jp",
                    "caf\u00e9 \u65e5\u672c \u0142\u20ac \U0001F600!", "\u65e5\u672c"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

// The README's lines at a command prompt, in the client's folder. cmd.exe
// runs some names as its own commands whatever the folder holds ("verify",
// and "verify.exe" as its VERIFY followed by ".exe"): these must reach the
// client.
TEST(TranscriptPrompt, ReadmeLinesReachTheClient) {
  if (!kWindows) GTEST_SKIP() << "cmd.exe is Windows' command prompt";
  for (const char* name : {"mailverify.exe", "mailverify"}) {
    SCOPED_TRACE(name);
    ClientRun run;
    run.prompt_name = name;
    run.args = {"alice@example.com"};
    run.scenario = kGoodScenario;
    const ClientResult result = RunClient(run);
    EXPECT_EQ(result.out, AsWritten(kTitle + kWait + "...\n" + kBanner + kGoodReport));
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_FALSE(result.record.empty());
    EXPECT_EQ(result.record[0], Submitted(u"alice@example.com"));
  }
}

}  // namespace

namespace {

#ifndef VERIFY_TRANSCRIPT_ON_WINE
// What a user sees when the process around the client misbehaves, and that
// no server is ever left behind.
class Faults : public testing::Test {
 protected:
  static void ExpectServerGone(const ClientResult& result) {
    ASSERT_GT(result.server_pid, 0);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = !ProcessAlive(result.server_pid);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "server " << result.server_pid << " outlived its client";
  }
};

TEST_F(Faults, ServerHangingAtActivationIsGivenUp) {
  ClientRun run;
  run.args = {"a@b.example"};
  // A server that starts, stays silent for 3 s and then refuses (E_ABORT):
  // a client that ignored the 300 ms bound would print 80004004.
  const std::string hang = testing::TempDir() + "hang-server.sh";
  testing_support::WriteScript(
      hang, "#!/bin/sh\nsleep 3\nprintf '\\004\\000\\000\\000\\004\\100\\000\\200' >&3\nexec sleep 30\n");
  run.server_path = hang;
  run.env["COM_ACTIVATION_TIMEOUT_MS"] = "300";
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.out, kTitle + "ERROR: can't create object (80080005)\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(Faults, NoDescriptorsLeftForTheConnection) {
  ClientRun run;
  run.args = {"a@b.example"};
#ifdef VERIFY_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own as it checks";
#endif
  // Room to start but not for both ends of the connection above the
  // standard descriptors.
  run.wrapper = {"/bin/sh", "-c", "ulimit -n 5 && exec \"$0\" \"$@\""};
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.out, kTitle + "ERROR: can't create object (80080005)\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(Faults, ClosedStandardOutputNeverReachesTheConnection) {
  ClientRun run;
  run.args = {"a@b.example"};
  run.scenario = "status 1 3";
  run.stdout_closed = true;
  const ClientResult result = RunClient(run);
  const std::vector<std::string> calls = {Submitted(u"a@b.example"), "get_Status", "get_Status", "get_CleanEmail",
                                          "get_ResultString", "get_Comment", "get_Log", "Release", "exit"};
  EXPECT_EQ(result.record, calls);
  EXPECT_EQ(result.exit_code, 1) << "nothing was written";
  ExpectServerGone(result);
}

TEST_F(Faults, ServerGetsOnlyItsOwnDescriptors) {
  ClientRun run;
  run.args = {"a@b.example"};
  run.scenario = "status 3";
  run.stray_descriptor = true;
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.server_fds, "fds 0 1 2 3") << "standard streams and the connection, nothing inherited";
}

TEST_F(Faults, ClosedStandardInputSubmitsEmpty) {
  ClientRun run;
  run.scenario = "status 3";
  run.stdin_closed = true;
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.out, kTitle + kPrompt + kWait + ".\n" + kBanner + Report("", "", "", ""));
  ASSERT_FALSE(result.record.empty());
  EXPECT_EQ(result.record[0], Submitted(u""));
}

TEST_F(Faults, ReaderGoneMidPollEndsClientAndServer) {
  ClientRun run;
  run.args = {"a@b.example"};
  run.scenario = "status 0";
  run.hang_up_after = kTitle.size() + kWait.size() + 1;
  const ClientResult result = RunClient(run);
  EXPECT_EQ(result.exit_code, -1) << "the next dot meets a pipe with no reader";
  ExpectServerGone(result);
}

// The kernel takes no single argument over 128 KiB, so a megabyte address
// can only be typed; the longest argument it takes goes through whole.
TEST_F(Faults, LongestPossibleArgumentIsSubmittedWhole) {
  ClientRun run;
  const size_t length = 128 * 1024 - 1;
  run.args = {std::string(length - 12, 'y') + "@example.com"};
  run.scenario = "status 3\nstring get_CleanEmail \"cleaned\"";
  const ClientResult result = RunClient(run);
  ASSERT_FALSE(result.record.empty());
  EXPECT_EQ(result.record[0].size(), 11 + length * 5 - 1 + 1);
  EXPECT_EQ(result.out, kTitle + kWait + ".\n" + kBanner + Report("cleaned", "", "", ""));
  ExpectServerGone(result);
}

// A typed word is kept up to the longest argument the kernel passes, and
// the rest of it is read and dropped; what follows the word stays unread.
TEST_F(Faults, TypedWordIsKeptUpToTheLongestArgument) {
  const struct {
    size_t typed;
    size_t submitted;
  } cases[] = {{128 * 1024, 128 * 1024}, {128 * 1024 + 1, 128 * 1024}, {16u << 20, 128 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ClientRun run;
    run.input = std::string(c.typed - 12, 'x') + "@example.com\n";
    run.scenario = "status 3\nstring get_CleanEmail \"cleaned\"";
    const ClientResult result = RunClient(run);
    ASSERT_FALSE(result.record.empty());
    // "put_Email [" + one "0078 " per unit, the last without its blank, + "]"
    EXPECT_EQ(result.record[0].size(), 11 + c.submitted * 5 - 1 + 1);
    EXPECT_EQ(result.out, kTitle + kPrompt + kWait + ".\n" + kBanner + Report("cleaned", "", "", ""));
  }
}

#endif  // VERIFY_TRANSCRIPT_ON_WINE

}  // namespace
