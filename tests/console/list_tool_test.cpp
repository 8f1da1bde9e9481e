// The list tool's parts without the component: reading lists, judging
// entries, the two record formats, input order and duplicates, and the
// output file that a crash must leave whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/list_input.h"
#include "console/list_output.h"
#include "console/list_progress.h"
#include "console/list_queue.h"
#include "console/list_record.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Every entry of text, read as lines or, with a column, as CSV.
std::vector<ListEntry> ReadAll(const std::string& text, const std::string& column = "") {
  // Empty text reads /dev/null instead, so the reader still gets an opened stream that is at its
  // end.
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (text.empty()) in = fopen("/dev/null", "rb");
  ListReader reader(in);
  std::vector<ListEntry> entries;
  std::string error;
  if (!column.empty()) {
    // UseColumn reads the header row; a failure fails the test showing its message.
    EXPECT_TRUE(reader.UseColumn(column, &error)) << error;
  }
  // Next returns 1 for each entry; any other value ends the list.
  ListEntry entry;
  while (reader.Next(&entry) == 1) entries.push_back(entry);
  fclose(in);
  return entries;
}

std::vector<std::string> Texts(const std::vector<ListEntry>& entries) {
  std::vector<std::string> texts;
  // A row lacking the column shows as "<no field>", so it differs from an empty field.
  for (const ListEntry& entry : entries) texts.push_back(entry.no_field ? "<no field>" : entry.text);
  return texts;
}

TEST(ListReader, ReadsLinesWithEitherLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"a@x.example\nb@x.example\n", {"a@x.example", "b@x.example"}},
      {"a@x.example\r\nb@x.example\r\n", {"a@x.example", "b@x.example"}},
      {"a@x.example\nb@x.example", {"a@x.example", "b@x.example"}},  // no final line end
      {"\xEF\xBB\xBF" "a@x.example\n", {"a@x.example"}},               // a byte order mark
      {"\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},                            // not one: kept
      {"a@x\n\n  \nb@x\n", {"a@x", "", "  ", "b@x"}},                  // blank lines are entries
      {"a\rb\n\r\n", {"a\rb", ""}},                                     // a lone CR is data
      {"", {}},
  };
  // The input text is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(Texts(ReadAll(c.text)), c.entries) << c.text;
}

TEST(ListReader, KeepsAtMostTheLimitOfAnOverlongLine) {
  // The 100000-byte line is cut to kMaxEntryBytes, while length keeps the full count and the CR LF
  // still ends the line, so the next entry is read whole.
  const std::string text = std::string(100000, 'a') + "\r\nnext@x.example\n";
  const std::vector<ListEntry> entries = ReadAll(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text.size(), kMaxEntryBytes);
  EXPECT_EQ(entries[0].length, 100000u);
  EXPECT_EQ(entries[1].text, "next@x.example");
  // At the limit exactly, the line is whole and its CR is the line end's.
  const std::vector<ListEntry> exact = ReadAll(std::string(kMaxEntryBytes, 'b') + "\r\n");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].text, std::string(kMaxEntryBytes, 'b'));
  EXPECT_EQ(exact[0].length, kMaxEntryBytes);
}

TEST(ListReader, ReadsOneColumnOfCsv) {
  const std::string csv =
      "name, Email ,note\r\n"
      "Ann,ann@x.example,plain\r\n"
      "\"Bo, Jr.\",\"bo@x.example\",\"said \"\"hi\"\"\"\r\n"
      "Cy,\"cy\"\"q\"\"@x.example\",\"two\nlines, and \"\"quotes\"\"\"\n"
      "\"Di\nna\",\"di\r\n@x\",x\n"
      "short\n"
      "\n"
      "Ed,ed@x.example";
  // The header cell " Email " is found by "Email", so blanks around a header name do not count;
  // quoted fields drop their quotes, undouble inner quotes and keep line breaks; "short" has one
  // field, so it has no Email field; the blank row gives an empty field; the last row is read
  // without a line end.
  EXPECT_EQ(Texts(ReadAll(csv, "Email")),
            (std::vector<std::string>{"ann@x.example", "bo@x.example", "cy\"q\"@x.example", "di\r\n@x",
                                      "<no field>", "", "ed@x.example"}));
  EXPECT_EQ(Texts(ReadAll(csv, "note")),
            (std::vector<std::string>{"plain", "said \"hi\"", "two\nlines, and \"quotes\"", "x", "<no field>", "",
                                      "<no field>"}));
}

TEST(ListReader, RefusesAMissingColumnNamingIt) {
  const std::string csv = "name,mail\nAnn,a@x\n";
  FILE* in = fmemopen(const_cast<char*>(csv.data()), csv.size(), "rb");
  ListReader reader(in);
  std::string error;
  EXPECT_FALSE(reader.UseColumn("email", &error));
  // The message names the column asked for and how many columns the header has.
  EXPECT_EQ(error, "the header row has no column named \"email\" (2 columns)");
  fclose(in);
  FILE* empty = fopen("/dev/null", "rb");
  ListReader none(empty);
  EXPECT_FALSE(none.UseColumn("email", &error));
  EXPECT_EQ(error, "the input is empty: no header row");
  fclose(empty);
}

// White space around an address is cut but case is kept, and a fault message quotes the first bad
// byte and its offset.
TEST(ListEntries, JudgesWhatIsNoAddress) {
  struct Case {
    std::string text;
    uint64_t length;
    EntryFault fault;
    std::string address_or_why;
  } cases[] = {
      {"  ann@x.example\t", 16, EntryFault::kNone, "ann@x.example"},
      {"Ann@X.example", 13, EntryFault::kNone, "Ann@X.example"},  // never lowered
      {"", 0, EntryFault::kEmpty, "the entry is empty"},
      {" \t ", 3, EntryFault::kEmpty, "the entry holds only white space"},
      {std::string("a\0b@x", 5), 5, EntryFault::kNul, "the entry holds a NUL byte (binary data, not text)"},
      {"jos\xE9@x.example", 14, EntryFault::kNotUtf8,
       "not checked: the entry is not UTF-8 text (byte 0xE9 at offset 3); save the list as UTF-8"},
      {"\xC0\xAF@x", 4, EntryFault::kNotUtf8,  // an overlong form
       "not checked: the entry is not UTF-8 text (byte 0xC0 at offset 0); save the list as UTF-8"},
      {"\xED\xA0\x80@x", 5, EntryFault::kNotUtf8,  // a surrogate
       "not checked: the entry is not UTF-8 text (byte 0xED at offset 0); save the list as UTF-8"},
      {std::string(kMaxEntryBytes, 'a'), 20000, EntryFault::kTooLong,
       "the entry is 20000 bytes long, over the 16384-byte limit of an address"},
  };
  for (const Case& c : cases) {
    ListEntry entry;
    entry.text = c.text;
    entry.length = c.length;
    std::string address;
    std::string why;
    EXPECT_EQ(JudgeEntry(entry, &address, &why), c.fault) << c.text;
    // A good entry is checked by its address, a faulty one by its reason.
    EXPECT_EQ(c.fault == EntryFault::kNone ? address : why, c.address_or_why);
  }
}

TEST(ListRecords, JsonStringsAreAsciiAndValidForAnyBytes) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain@x.example", "\"plain@x.example\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {std::string("\n\r\t\x01\x7f\0", 6), "\"\\u000a\\u000d\\u0009\\u0001\\u007f\\u0000\""},
      {"\xC3\xA9\xE5\xB1\xB1", "\"\\u00e9\\u5c71\""},       // é 山
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},             // past U+FFFF: a pair
      {"a\xFF" "b\xE5\xB1", "\"a\\ufffdb\\ufffd\\ufffd\""},   // not UTF-8, a cut sequence
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},          // an encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json);
}

// A field is quoted when it holds a comma, quote or line break, and one starting with =, +, -, @
// or a tab gets a leading apostrophe, inside the quotes when both apply; '=' further in is left
// alone; NUL and invalid bytes become the UTF-8 replacement character.
TEST(ListRecords, CsvFieldsAreQuotedAndDefused) {
  struct Case {
    std::string text;
    std::string field;
  } cases[] = {
      {"ann@x.example", "ann@x.example"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"a=b", "a=b"},
      {std::string("a\0\xFF", 3), "a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

CheckFields SampleFields() {
  CheckFields f;
  f.email = "ann@x.example";
  f.result = "Valid";
  f.result_code = 0;
  f.reason = vrMailboxAccepted;
  f.smtp_code = 250;
  f.enhanced_code = "2.1.5";
  f.smtp_reply = "250 2.1.5 Ok, \"fine\"";
  f.mail_host = "mx.x.example [127.0.0.1]";
  f.free_provider = true;
  f.elapsed_ms = 123;
  f.comment = "accepted";
  return f;
}

TEST(ListRecords, FormatsAWholeRecordInEachFormat) {
  // The input field keeps the entry as read, leading blank included, while email holds the judged
  // address; fields follow the same order in both formats.
  EXPECT_EQ(FormatRecord(RecordFormat::kJsonLines, " ann@x.example", SampleFields()),
            "{\"input\":\" ann@x.example\",\"email\":\"ann@x.example\",\"result\":\"Valid\",\"result_code\":0,"
            "\"reason\":\"MailboxAccepted\",\"reason_code\":6,\"smtp_code\":250,\"enhanced_code\":\"2.1.5\","
            "\"smtp_reply\":\"250 2.1.5 Ok, \\\"fine\\\"\",\"mail_host\":\"mx.x.example [127.0.0.1]\","
            "\"disposable\":false,\"free_provider\":true,\"role_account\":false,\"suggestion\":\"\","
            "\"retry_after\":0,\"elapsed_ms\":123,\"from_store\":false,\"comment\":\"accepted\"}\n");
  EXPECT_EQ(RecordHeader(RecordFormat::kCsv),
            "input,email,result,result_code,reason,reason_code,smtp_code,enhanced_code,smtp_reply,mail_host,"
            "disposable,free_provider,role_account,suggestion,retry_after,elapsed_ms,from_store,comment\n");
  // The input starts with '-', so its CSV field gets the apostrophe.
  EXPECT_EQ(FormatRecord(RecordFormat::kCsv, "-ann@x.example", SampleFields()),
            "'-ann@x.example,ann@x.example,Valid,0,MailboxAccepted,6,250,2.1.5,\"250 2.1.5 Ok, \"\"fine\"\"\","
            "mx.x.example [127.0.0.1],false,true,false,,0,123,false,accepted\n");
  // A reason newer than this program: its number.
  CheckFields newer = SampleFields();
  newer.reason = 99;
  EXPECT_NE(FormatRecord(RecordFormat::kJsonLines, "a", newer).find("\"reason\":\"Reason99\",\"reason_code\":99"),
            std::string::npos);
  // JSON Lines has no header, so a JSON Lines file starts straight with records.
  EXPECT_EQ(RecordHeader(RecordFormat::kJsonLines), "");
}

// Only result is set; every other field keeps its default.
CheckFields Verdict(const std::string& result) {
  CheckFields f;
  f.result = result;
  return f;
}

// Pops every ready record as "input=result".
std::vector<std::string> PopAll(ListQueue& queue) {
  std::vector<std::string> out;
  std::string input;
  // PopReady stops at the first record in input order whose check has not finished, even if later
  // ones are ready.
  CheckFields fields;
  while (queue.PopReady(&input, &fields)) out.push_back(input + "=" + fields.result);
  return out;
}

// Traced: "a" runs as 0, the empty entry is finished at once, "b" runs and finishes as 1; nothing
// pops while "a" runs, then all three come out in input order and the queue is empty.
TEST(ListQueue, WritesInInputOrderWhateverOrderChecksFinish) {
  ListQueue queue(100);
  ASSERT_TRUE(queue.PutAddress("a", "a"));
  queue.Started(0);
  queue.PutFinished("", EntryFields(1, vrSyntaxInvalid, "empty"));
  ASSERT_TRUE(queue.PutAddress("b", "b"));
  queue.Started(1);
  queue.Finished(1, Verdict("Invalid"));
  EXPECT_TRUE(PopAll(queue).empty());  // "a" still runs
  queue.Finished(0, Verdict("Valid"));
  EXPECT_EQ(PopAll(queue), (std::vector<std::string>{"a=Valid", "=Invalid", "b=Invalid"}));
  EXPECT_EQ(queue.size(), 0u);
}

// Entries are keyed by the second argument, the address: " a@x " joins the running check 7, and a
// later "a@x" copies its finished verdict; false means no new check is needed. The numbers passed
// to Started and Finished are the caller's ids.
TEST(ListQueue, ChecksEachAddressOnceAndCopiesItsRecord) {
  ListQueue queue(100);
  ASSERT_TRUE(queue.PutAddress("a@x", "a@x"));
  queue.Started(7);
  EXPECT_FALSE(queue.PutAddress(" a@x ", "a@x"));  // joins the running check
  ASSERT_TRUE(queue.PutAddress("A@x", "A@x"));     // another address: the local part is not lowered
  queue.Started(8);
  queue.Finished(7, Verdict("Valid"));
  EXPECT_FALSE(queue.PutAddress("a@x", "a@x"));    // copied from the finished one
  queue.Finished(8, Verdict("Unknown"));
  EXPECT_EQ(PopAll(queue), (std::vector<std::string>{"a@x=Valid", " a@x =Valid", "A@x=Unknown", "a@x=Valid"}));
}

// With a bound of 2, the third finished check pushes out "m0", so it is checked again while "m2"
// is still answered.
TEST(ListQueue, ForgetsTheOldestAnswersPastItsBound) {
  ListQueue queue(2);
  for (long i = 0; i < 3; ++i) {
    const std::string address = "m" + std::to_string(i);
    ASSERT_TRUE(queue.PutAddress(address, address));
    queue.Started(i);
    queue.Finished(i, Verdict("Valid"));
  }
  PopAll(queue);
  EXPECT_TRUE(queue.PutAddress("m0", "m0"));   // forgotten: checked again
  queue.Started(3);
  EXPECT_FALSE(queue.PutAddress("m2", "m2"));  // still known
}

class OutputFile : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder; the same file name serves for CSV too.
  TempDir dir{"list-output"};
  std::string path = (dir.path / "out.jsonl").string();

  // Opens path as a run does, matching records against inputs in order.
  RecordOutput::Outcome Open(RecordOutput& output, bool resume, RecordFormat format,
                             const std::vector<std::string>& inputs, uint64_t* done, std::string* error) {
    // Records are matched in order, each against the next input by the start RecordStart gives it;
    // with inputs used up the match fails, so a file with more records than inputs is refused. The
    // first argument is not used.
    size_t next = 0;
    auto matches = [&](uint64_t, const std::string& record) {
      if (next >= inputs.size()) return false;
      const std::string start = RecordStart(format, inputs[next++]);
      return record.compare(0, start.size(), start) == 0;
    };
    return output.Open(path, resume, format, matches, done, error);
  }
};

TEST_F(OutputFile, RefusesAFileWithRecordsUnlessResuming) {
  const std::string old = FormatRecord(RecordFormat::kJsonLines, "a", Verdict("Valid"));
  WriteFile(path, old);
  RecordOutput output;
  uint64_t done = 0;
  std::string error;
  // The refused file is left exactly as it was.
  EXPECT_EQ(Open(output, false, RecordFormat::kJsonLines, {"a"}, &done, &error), RecordOutput::kRefused);
  EXPECT_EQ(error, path + " already holds records; give --resume to go on with it, or another file");
  EXPECT_EQ(ReadFile(path), old);
  // An empty file is taken.
  WriteFile(path, "");
  RecordOutput fresh;
  EXPECT_EQ(Open(fresh, false, RecordFormat::kJsonLines, {"a"}, &done, &error), RecordOutput::kOpened);
}

TEST_F(OutputFile, ResumingCutsAPartialRecordAndCountsTheWholeOnes) {
  const std::string a = FormatRecord(RecordFormat::kJsonLines, "a", Verdict("Valid"));
  const std::string b = FormatRecord(RecordFormat::kJsonLines, "b", Verdict("Invalid"));
  const std::string c = FormatRecord(RecordFormat::kJsonLines, "c", Verdict("Risky"));
  // The third record is cut 20 bytes in: resuming truncates it, counts two whole records, and the
  // next write appends after them.
  WriteFile(path, a + b + c.substr(0, 20));
  RecordOutput output;
  uint64_t done = 0;
  std::string error;
  ASSERT_EQ(Open(output, true, RecordFormat::kJsonLines, {"a", "b", "c"}, &done, &error), RecordOutput::kOpened)
      << error;
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(ReadFile(path), a + b);
  ASSERT_TRUE(output.Write(c, &error));
  EXPECT_EQ(ReadFile(path), a + b + c);
}

TEST_F(OutputFile, ResumingRefusesRecordsOfAnotherList) {
  const std::string a = FormatRecord(RecordFormat::kJsonLines, "a", Verdict("Valid"));
  const std::string b = FormatRecord(RecordFormat::kJsonLines, "b", Verdict("Valid"));
  WriteFile(path, a + b);
  struct Case {
    std::vector<std::string> inputs;
  } cases[] = {{{"a", "x"}}, {{"a"}}, {{"ab", "b"}}};
  // Refused in turn: "b" where "x" is expected, two records for one input, and a record of "a"
  // that does not start the way a record of "ab" does; the file is never changed.
  for (const Case& c : cases) {
    RecordOutput output;
    uint64_t done = 0;
    std::string error;
    EXPECT_EQ(Open(output, true, RecordFormat::kJsonLines, c.inputs, &done, &error), RecordOutput::kRefused);
    EXPECT_NE(error.find("is not the record of the input's entry"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), a + b);
  }
  // JSON Lines records resumed as CSV: no header.
  RecordOutput output;
  uint64_t done = 0;
  std::string error;
  EXPECT_EQ(Open(output, true, RecordFormat::kCsv, {"a", "b"}, &done, &error), RecordOutput::kRefused);
}

TEST_F(OutputFile, CsvRecordsSpanningLinesResumeWhole) {
  const std::string header = RecordHeader(RecordFormat::kCsv);
  const std::string a = FormatRecord(RecordFormat::kCsv, "a\nb", Verdict("Valid"));  // a quoted line break
  const std::string c = FormatRecord(RecordFormat::kCsv, "c", Verdict("Risky"));
  {
    RecordOutput output;
    uint64_t done = 0;
    std::string error;
    // A fresh file writes the CSV header first, as the next check shows; no inputs are needed
    // because nothing is matched.
    ASSERT_EQ(Open(output, false, RecordFormat::kCsv, {}, &done, &error), RecordOutput::kOpened) << error;
    ASSERT_TRUE(output.Write(a, &error));
  }
  EXPECT_EQ(ReadFile(path), header + a);
  WriteFile(path, header + a + c.substr(0, 3));
  RecordOutput output;
  uint64_t done = 0;
  std::string error;
  // The first record holds a quoted line break, so it spans two lines yet counts as one record;
  // the three cut bytes of the second are dropped.
  ASSERT_EQ(Open(output, true, RecordFormat::kCsv, {"a\nb", "c"}, &done, &error), RecordOutput::kOpened) << error;
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(ReadFile(path), header + a);
}

TEST(ListProgress, CountsPerResultAndReason) {
  // Four records were written by an earlier run; results 0 to 3 count as Valid, Invalid, Risky and
  // Unknown, and reason 77, having no name, counts under "other".
  ListProgress progress(false, 10, 4);
  progress.Count(0, vrMailboxAccepted);
  progress.Count(1, vrMailboxUnknown);
  progress.Count(1, vrMailboxUnknown);
  progress.Count(3, 77);
  EXPECT_EQ(progress.Summary(),
            "verifylist: 4 records: Valid 1, Invalid 2, Risky 0, Unknown 1 (and 4 written by an earlier run)\n"
            "verifylist: reasons: MailboxAccepted 1, MailboxUnknown 2, other 1\n");
  // The progress line adds the earlier four to the four counted here: 8 of 10.
  EXPECT_EQ(progress.Line().substr(0, 17), "verifylist: 8/10,");
}

}  // namespace
