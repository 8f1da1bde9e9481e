// verifylist as a user runs it: the real program, the real component and the
// loopback DNS and mail servers. What it writes, in what order, what a kill
// or Ctrl-C leaves, and how it agrees with mailverify2 about one address.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/class_registry.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"
#include "tests/support/scratch.h"
#include "verifier/email_verifier.h"

namespace {

using testing_support::ReadFile;
using testing_support::ServersNet;
using testing_support::TempDir;
using testing_support::WriteFile;

// What a run showed: its standard output and error, and its exit status
// (-1 when it did not end by itself in time).
struct Shown {
  std::string out, err;
  int exit_code = -1;
};

// A scratch directory with a class registry naming the real component for
// both classes, and its settings (the loopback servers').
class ListTool : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = ServersNet();
    ASSERT_FALSE(net_.empty()) << "the loopback servers are not running";
    const std::filesystem::path registry = dir_.path / "registry";
    std::filesystem::create_directories(registry);
    for (const CLSID* clsid : {&CLSID_EmailVerifier, &CLSID_EmailVerifierBatch})
      WriteFile(registry / com::GuidToString(*clsid), std::string("LocalServer32 = ") + VERIFIER_SERVER_PATH + "\n");
    Settings("");
  }

  // The loopback settings and more.
  void Settings(const std::string& more) {
    WriteFile(dir_.path / "verifier.conf", testing_support::LoopbackSettings(net_) + more);
  }

  std::string Path(const std::string& name) const { return (dir_.path / name).string(); }

  // Runs program with args and standard input from stdin_text. While it
  // runs, watch is called every 20 ms with its pid until it returns true.
  // With own_group the program leads a process group of its own, which the
  // component it starts joins, as at a terminal.
  Shown Run(const std::string& program, const std::vector<std::string>& args, const std::string& stdin_text = "",
            const std::function<bool(pid_t)>& watch = nullptr, bool own_group = false) {
    WriteFile(Path("stdin"), stdin_text);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::map<std::string, std::string> env = {{"COM_REGISTRY_PATH", Path("registry")},
                                                    {"VERIFIER_CONFIG", Path("verifier.conf")},
                                                    {"LC_ALL", "C.UTF-8"}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Path("stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    testing_support::CStrings cargs(argv), environment(testing_support::EnvironmentWith(env));
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, cargs.get(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Shown shown;
    if (error != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << strerror(error);
      return shown;
    }
    bool watching = static_cast<bool>(watch);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << program << " did not end within 120 s";
        break;
      }
      if (watching && watch(pid)) watching = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shown.out = ReadFile(Path("stdout"));
    shown.err = ReadFile(Path("stderr"));
    shown.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
  }

  Shown List(const std::vector<std::string>& args, const std::string& stdin_text = "",
             const std::function<bool(pid_t)>& watch = nullptr, bool own_group = false) {
    return Run(VERIFYLIST_PATH, args, stdin_text, watch, own_group);
  }

  std::string net_;
  TempDir dir_{"verifylist"};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One JSON record's field as written: a string's JSON form (quotes
// included) or a number or flag. The records' keys are fixed and their
// strings escape every quote, so a search for "key": finds the field.
std::string Field(const std::string& record, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const size_t at = record.find(name);
  if (at == std::string::npos) return "<none>";
  size_t end = at + name.size();
  if (record[end] == '"') {
    for (++end; record[end] != '"'; ++end)
      if (record[end] == '\\') ++end;
    ++end;
  } else {
    end = record.find_first_of(",}", end);
  }
  return record.substr(at + name.size(), end - at - name.size());
}

// "input result reason" of each record: what a run decided, without times.
std::vector<std::string> Verdicts(const std::string& records) {
  std::vector<std::string> verdicts;
  for (const std::string& record : Lines(records))
    verdicts.push_back(Field(record, "input") + " " + Field(record, "result") + " " + Field(record, "reason"));
  return verdicts;
}

// Lines that are each a whole record.
bool AllWhole(const std::string& records) {
  if (!records.empty() && records.back() != '\n') return false;
  for (const std::string& record : Lines(records))
    if (record.rfind("{\"input\":", 0) != 0 || record.back() != '}' || Field(record, "comment") == "<none>")
      return false;
  return true;
}

// Standard error without the component's warning about this machine (a
// HELO name the loopback settings leave as "localhost", say), which a run
// says once at its start.
std::string WithoutHostWarning(const std::string& err) {
  return std::regex_replace(err, std::regex("^verifylist: warning: [^\n]*\n"), "");
}

// Counts records in a file now.
size_t RecordsIn(const std::string& path) { return Lines(ReadFile(path)).size(); }

TEST_F(ListTool, ReadsEachInputForm) {
  const std::vector<std::string> expected = {"\"alice@two-mx.test\" \"Valid\" \"MailboxAccepted\"",
                                             "\"zed@two-mx.test\" \"Invalid\" \"MailboxUnknown\"",
                                             "\"full@two-mx.test\" \"Risky\" \"MailboxFull\""};
  WriteFile(Path("list.txt"), "alice@two-mx.test\nzed@two-mx.test\nfull@two-mx.test\n");
  WriteFile(Path("list-crlf.txt"), "alice@two-mx.test\r\nzed@two-mx.test\r\nfull@two-mx.test");
  WriteFile(Path("list.csv"),
            "name,\"e-mail\",note\r\n"
            "Alice,alice@two-mx.test,\"first, of \"\"three\"\"\"\r\n"
            "\"Zed\nZ.\",\"zed@two-mx.test\",\"two\r\nlines\"\r\n"
            "Full,full@two-mx.test,\r\n");
  struct Form {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
  } forms[] = {
      {"lines", {Path("list.txt")}, ""},
      {"CRLF, no last line end", {Path("list-crlf.txt")}, ""},
      {"a CSV column", {"--column", "e-mail", Path("list.csv")}, ""},
      {"standard input", {}, ReadFile(Path("list.txt"))},
      {"standard input as -", {"-"}, ReadFile(Path("list-crlf.txt"))},
  };
  for (const Form& form : forms) {
    const Shown shown = List(form.args, form.stdin_text);
    EXPECT_EQ(shown.exit_code, 0) << form.name << "\n" << shown.err;
    EXPECT_EQ(Verdicts(shown.out), expected) << form.name;
    EXPECT_TRUE(AllWhole(shown.out)) << shown.out;
    // Not a terminal: no progress line, only the summary.
    EXPECT_EQ(WithoutHostWarning(shown.err),
              "verifylist: 3 records: Valid 1, Invalid 1, Risky 1, Unknown 0\n"
              "verifylist: reasons: MailboxAccepted 1, MailboxUnknown 1, MailboxFull 1\n")
        << form.name;
  }
}

// mailverify2's report as "Label : value" pairs.
std::map<std::string, std::string> Report(const std::string& out) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(out)) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string label = line.substr(0, colon);
    label.erase(label.find_last_not_of(' ') + 1);
    fields[label] = line.substr(colon + 3);
  }
  return fields;
}

// A JSON string field as plain text (the addresses and replies here are
// ASCII, their only escapes quotes and backslashes).
std::string Text(const std::string& json) {
  std::string text;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] == '\\') ++i;
    text += json[i];
  }
  return text;
}

TEST_F(ListTool, RecordsAgreeWithTheSingleAddressClient) {
  const std::vector<std::string> addresses = {"alice@two-mx.test", "zed@two-mx.test", "full@two-mx.test",
                                              "greylisted@two-mx.test", "info@mailinator.com", "bob@gmial.com"};
  std::string list;
  for (const std::string& address : addresses) list += address + "\n";
  const Shown shown = List({"--quiet"}, list);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(WithoutHostWarning(shown.err), "");
  const std::vector<std::string> records = Lines(shown.out);
  ASSERT_EQ(records.size(), addresses.size()) << shown.out;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& r = records[i];
    const Shown single = Run(MAILVERIFY2_PATH, {addresses[i]});
    std::map<std::string, std::string> m = Report(single.out);
    ASSERT_EQ(m.count("Result"), 1u) << single.out;
    const auto flag = [](const std::string& yes_no) { return std::string(yes_no == "yes" ? "true" : "false"); };
    SCOPED_TRACE(addresses[i]);
    EXPECT_EQ(Text(Field(r, "input")), addresses[i]);
    EXPECT_EQ(Text(Field(r, "email")), m["Email"]);
    EXPECT_EQ(Text(Field(r, "result")), m["Result"]);
    EXPECT_EQ(Field(r, "result_code"), std::to_string(single.exit_code));
    EXPECT_EQ(Text(Field(r, "reason")) + " (" + Field(r, "reason_code") + ")", m["Reason"]);
    EXPECT_EQ(Field(r, "smtp_code"), m["SMTP code"]);
    EXPECT_EQ(Text(Field(r, "enhanced_code")), m["Enhanced code"]);
    EXPECT_EQ(Text(Field(r, "smtp_reply")), m["SMTP reply"]);
    EXPECT_EQ(Text(Field(r, "mail_host")), m["Mail host"]);
    EXPECT_EQ(Field(r, "disposable"), flag(m["Disposable"]));
    EXPECT_EQ(Field(r, "free_provider"), flag(m["Free provider"]));
    EXPECT_EQ(Field(r, "role_account"), flag(m["Role account"]));
    EXPECT_EQ(Text(Field(r, "suggestion")), m["Suggestion"]);
    EXPECT_EQ(Field(r, "retry_after") + " s", m["Retry after"]);
    EXPECT_EQ(Text(Field(r, "comment")), m["Comment"]);
    EXPECT_EQ(Field(r, "from_store"), "false");  // the loopback settings keep no store
  }
}

TEST_F(ListTool, ChecksDuplicatesOnceAndRecordsMalformedEntries) {
  // Each run introduces itself by a name of its own, and Exim's log counts
  // the RCPTs it saw under that name.
  Settings("helo_name = dups-list.example\n");
  const std::string list = std::string("alice@group.test\n  alice@group.test \nAlice@group.test\n\n   \n") +
                           std::string("a\0b@crowd.test\n", 15) + "jos\xE9@crowd.test\n" +
                           std::string(70000, 'x') + "@crowd.test\nalice@group.test\n";
  const Shown shown = List({"--quiet"}, list);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const std::vector<std::string> records = Lines(shown.out);
  ASSERT_EQ(records.size(), 9u) << shown.out;
  EXPECT_EQ(Verdicts(shown.out)[0], "\"alice@group.test\" \"Valid\" \"MailboxAccepted\"");
  for (size_t copy : {1u, 8u}) {  // the same after trimming: the same record but its input
    EXPECT_EQ(records[copy].substr(records[copy].find(",\"email\"")), records[0].substr(records[0].find(",\"email\"")));
  }
  EXPECT_EQ(Field(records[1], "input"), "\"  alice@group.test \"");
  EXPECT_EQ(Field(records[2], "email"), "\"Alice@group.test\"");  // another mailbox: never lowered
  struct Malformed {
    size_t at;
    std::string result, reason, comment;
  } malformed[] = {
      {3, "Invalid", "SyntaxInvalid", "the entry is empty"},
      {4, "Invalid", "SyntaxInvalid", "the entry holds only white space"},
      {5, "Invalid", "SyntaxInvalid", "the entry holds a NUL byte (binary data, not text)"},
      {6, "Unknown", "NotProbed",
       "not checked: the entry is not UTF-8 text (byte 0xE9 at offset 3); save the list as UTF-8"},
      {7, "Invalid", "SyntaxInvalid", "the entry is 70011 bytes long, over the 16384-byte limit of an address"},
  };
  for (const Malformed& m : malformed) {
    EXPECT_EQ(Field(records[m.at], "result"), "\"" + m.result + "\"") << m.at;
    EXPECT_EQ(Field(records[m.at], "reason"), "\"" + m.reason + "\"") << m.at;
    EXPECT_EQ(Field(records[m.at], "comment"), "\"" + m.comment + "\"") << m.at;
  }
  EXPECT_EQ(Field(records[5], "input"), "\"a\\u0000b@crowd.test\"");
  EXPECT_EQ(Field(records[6], "input"), "\"jos\\ufffd@crowd.test\"");
  EXPECT_EQ(Field(records[7], "input").size(), 16384u + 2);
  // The same list without its copies asks the server about as many
  // mailboxes (the made-up one of the catch-all test goes once per session,
  // and how the mailboxes fall into sessions is the component's to choose).
  const testing_support::EximCounts with_copies = testing_support::ReadEximCounts(PROBE_SERVERS_DIR, "dups-list.example");
  Settings("helo_name = once-list.example\n");
  ASSERT_EQ(List({"--quiet"}, "alice@group.test\nAlice@group.test\n").exit_code, 0);
  const testing_support::EximCounts once = testing_support::ReadEximCounts(PROBE_SERVERS_DIR, "once-list.example");
  EXPECT_EQ(once.rcpts - once.made_up, 2);
  EXPECT_EQ(with_copies.rcpts - with_copies.made_up, once.rcpts - once.made_up);
}

// The CSV header as a user's program reads it.
std::string RecordHeaderRow() {
  return "input,email,result,result_code,reason,reason_code,smtp_code,enhanced_code,smtp_reply,mail_host,"
         "disposable,free_provider,role_account,suggestion,retry_after,elapsed_ms,from_store,comment\n";
}

TEST_F(ListTool, CsvOutputIsQuotedAndDefused) {
  const Shown shown = List({"--csv", "--quiet"}, "alice@two-mx.test\n=cmd()@two-mx.test\n");
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const std::vector<std::string> rows = Lines(shown.out);
  ASSERT_EQ(rows.size(), 3u) << shown.out;
  EXPECT_EQ(rows[0] + "\n", RecordHeaderRow());
  EXPECT_EQ(rows[1].rfind("alice@two-mx.test,alice@two-mx.test,Valid,0,MailboxAccepted,6,250,", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("'=cmd()@two-mx.test,", 0), 0u) << rows[2];
}

// A list slow enough to stop part-way: every RCPT at crowd.test is held
// 75 ms, and one session at a time.
std::string SlowList(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += "user" + std::to_string(i) + "@crowd.test\n";
  return list;
}

TEST_F(ListTool, ResumesAfterAKillWithOnlyWholeRecords) {
  Settings("sessions_per_host = 1\nsessions_per_domain = 1\n");
  WriteFile(Path("list.txt"), SlowList(40));
  const Shown clean = List({"--jobs", "2", Path("list.txt")});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;

  const std::string out = Path("out.jsonl");
  const Shown killed = List({"--jobs", "2", "--output", out, Path("list.txt")}, "", [&](pid_t pid) {
    if (RecordsIn(out) < 5) return false;
    kill(pid, SIGKILL);
    return true;
  });
  EXPECT_EQ(killed.exit_code, -1);
  const std::string left = ReadFile(out);
  const size_t kept = Lines(left).size();
  ASSERT_GE(kept, 5u);
  ASSERT_LT(kept, 40u) << "the run ended before the kill";
  EXPECT_TRUE(AllWhole(left)) << left;  // whole records; a torn last one is cut by --resume
  // Without --resume the file is refused and kept.
  const Shown refused = List({"--output", out, Path("list.txt")});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "verifylist: " + out + " already holds records; give --resume to go on with it, or another file\n");
  EXPECT_EQ(ReadFile(out), left);

  const Shown resumed = List({"--jobs", "2", "--output", out, "--resume", Path("list.txt")});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("(and " + std::to_string(kept) + " written by an earlier run)"), std::string::npos)
      << resumed.err;
  EXPECT_EQ(Verdicts(ReadFile(out)), Verdicts(clean.out));
  EXPECT_TRUE(AllWhole(ReadFile(out)));
}

TEST_F(ListTool, ResumeCutsATornRecordAndRefusesAnotherList) {
  WriteFile(Path("list.txt"), "alice@two-mx.test\nzed@two-mx.test\n");
  const Shown clean = List({"--quiet", Path("list.txt")});
  ASSERT_EQ(clean.exit_code, 0);
  const std::vector<std::string> records = Lines(clean.out);
  ASSERT_EQ(records.size(), 2u);
  const std::string out = Path("out.jsonl");
  // A crash in the middle of the second record's write.
  WriteFile(out, records[0] + "\n" + records[1].substr(0, 30));
  const Shown resumed = List({"--quiet", "--output", out, "--resume", Path("list.txt")});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(Verdicts(ReadFile(out)), Verdicts(clean.out));
  // Records of another list are refused, the file left as it was.
  WriteFile(Path("other.txt"), "bob@two-mx.test\nzed@two-mx.test\n");
  const Shown other = List({"--output", out, "--resume", Path("other.txt")});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_EQ(other.err, "verifylist: " + out +
                           ": record 1 is not the record of the input's entry 1: it holds another list, or was "
                           "written with other options\n");
  EXPECT_EQ(Verdicts(ReadFile(out)), Verdicts(clean.out));
}

TEST_F(ListTool, CtrlCWritesTheCompleteRecordsAndExits130) {
  Settings("sessions_per_host = 1\nsessions_per_domain = 1\n");
  WriteFile(Path("list.txt"), SlowList(40));
  // SIGINT to the tool alone (kill -INT), and to its process group, the
  // component included, as a terminal's Ctrl-C sends it.
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "the process group" : "the tool alone");
    const std::string out = Path(group ? "group.jsonl" : "tool.jsonl");
    const Shown stopped = List(
        {"--jobs", "2", "--output", out, Path("list.txt")}, "",
        [&](pid_t pid) {
          if (RecordsIn(out) < 3) return false;
          kill(group ? -pid : pid, SIGINT);
          return true;
        },
        group);
    EXPECT_EQ(stopped.exit_code, 130) << stopped.err;
    const std::string written = ReadFile(out);
    EXPECT_TRUE(AllWhole(written)) << written;
    const std::vector<std::string> verdicts = Verdicts(written);
    ASSERT_GE(verdicts.size(), 3u);
    ASSERT_LT(verdicts.size(), 40u);
    // The first entries in order, each really checked: no cancelled check.
    for (size_t i = 0; i < verdicts.size(); ++i)
      EXPECT_EQ(verdicts[i], "\"user" + std::to_string(i) + "@crowd.test\" \"Valid\" \"MailboxAccepted\"");
    EXPECT_NE(stopped.err.find("verifylist: " + std::to_string(verdicts.size()) + " records:"), std::string::npos)
        << stopped.err;
  }
}

// A machine from which no mail server's port 25 can be reached: the tool
// says so once, before the records, and each address that needed a mail
// server says why it got no answer; a verdict of the syntax alone stands.
// (Both mail hosts of unreachable.test refuse connections.)
TEST_F(ListTool, SaysOnceWhenThisMachineCannotVerify) {
  Settings("host_check_domains = unreachable.test\n");
  const Shown shown = List({"--quiet"}, "alice@two-mx.test\nzed@two-mx.test\nnot an address\n");
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  const std::vector<std::string> said = Lines(shown.err);
  ASSERT_EQ(said.size(), 1u) << shown.err;
  EXPECT_EQ(said[0].rfind("verifylist: cannot verify from this machine: no mail server's port 25 could be reached", 0),
            0u)
      << said[0];
  EXPECT_EQ(Verdicts(shown.out), (std::vector<std::string>{
                                     "\"alice@two-mx.test\" \"Unknown\" \"CannotVerifyHere\"",
                                     "\"zed@two-mx.test\" \"Unknown\" \"CannotVerifyHere\"",
                                     "\"not an address\" \"Invalid\" \"SyntaxInvalid\"",
                                 }));
  const std::vector<std::string> records = Lines(shown.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(Field(records[0], "comment").find("annot verify from this machine"), std::string::npos) << records[0];
}

// The session limit towards one mail server holds across a list's
// workers even without a store: 32 checks at once, ten domains, one server
// (the counting peer, which holds each RCPT), at most 2 sessions there.
TEST_F(ListTool, KeepsTheSessionLimitWithoutAStore) {
  Settings("helo_name = limits-list.example\n");
  std::string list;
  for (int domain = 1; domain <= 10; ++domain)
    for (int user = 1; user <= 3; ++user)
      list += "user" + std::to_string(user) + "@d" + std::to_string(domain) + ".slow.example.com\n";
  const Shown shown = List({"--quiet", "--jobs", "32"}, list);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const std::vector<std::string> records = Lines(shown.out);
  ASSERT_EQ(records.size(), 30u) << shown.out;
  for (const std::string& record : records) EXPECT_NE(Field(record, "result"), "\"Unknown\"") << record;
  const testing_support::CrowdCounts seen = testing_support::ReadCrowdCounts(PROBE_SERVERS_DIR, "limits-list.example");
  EXPECT_GE(seen.sessions, 5);
  EXPECT_LE(seen.most_at_once, 2) << seen.sessions << " sessions";
}

TEST_F(ListTool, UsageErrorsExit2) {
  WriteFile(Path("list.csv"), "name,mail\nAnn,a@two-mx.test\n");
  const std::string usage =
      "usage: verifylist [--column NAME] [--csv] [--output FILE [--resume]] [--jobs N] [--timeout S] [--quiet] "
      "[FILE|-]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--jobs", "0"}, "verifylist: --jobs takes a number from 1 to 64, not \"0\"\n" + usage},
      {{"--timeout", "3601"}, "verifylist: --timeout takes seconds from 1 to 3600, not \"3601\"\n" + usage},
      {{"--timeout"}, "verifylist: --timeout needs a value\n" + usage},
      {{"--resume"}, "verifylist: --resume goes on with an --output FILE\n" + usage},
      {{"--fast"}, "verifylist: unknown option --fast\n" + usage},
      {{"a.txt", "b.txt"}, "verifylist: one list at a time: \"b.txt\" after \"a.txt\"\n" + usage},
      {{"--column", "email", Path("list.csv")}, "verifylist: the header row has no column named \"email\" (2 columns)\n"},
  };
  for (const Case& c : cases) {
    const Shown shown = List(c.args);
    EXPECT_EQ(shown.exit_code, 2);
    EXPECT_EQ(shown.err, c.err);
    EXPECT_EQ(shown.out, "");
  }
}

TEST_F(ListTool, ToolFailuresExit1WithTheirCause) {
  std::filesystem::remove(dir_.path / "registry" / com::GuidToString(CLSID_EmailVerifierBatch));
  const Shown unregistered = List({}, "alice@two-mx.test\n");
  EXPECT_EQ(unregistered.exit_code, 1);
  EXPECT_EQ(unregistered.err, "verifylist: cannot create the list checker: CoCreateInstance failed (80040154)\n");
  const Shown missing = List({Path("nosuch.txt")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "verifylist: cannot open " + Path("nosuch.txt") + ": No such file or directory\n");
}

}  // namespace
