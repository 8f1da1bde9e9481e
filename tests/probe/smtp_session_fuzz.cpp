// A whole SMTP session (the probe's own machine, smtp_session.h) played
// against a server whose every move comes from the fuzzer's bytes, in
// memory (memory_transport.h): greeting, EHLO or HELO, STARTTLS offered,
// refused or taken, pipelined replies, a flight left unanswered, silences
// that run into the check's deadline, a connection that closes or resets.
//
// Input: byte 0 sets the scene (bits 0-1 the tls setting: opportunistic,
// required, off, opportunistic; bit 2 a mailbox that needs SMTPUTF8; bit 3
// a reply timeout of 1000 ms instead of 30000; bit 7 a session shared by
// three mailboxes, the second the one that may need SMTPUTF8). The rest is what the server
// does, in order: bytes it sends, and after a NUL one move:
//   \0|  the bytes so far arrive in one read
//   \0s  silence: the next read waits until its deadline
//   \0c  the server closes the connection
//   \0t  the next TLS handshake succeeds (otherwise it fails)
//   \0w  the next write finds the connection reset
//   \0\0 a NUL byte
// Bytes arrive in reads of at most 4096, as from a socket.
//
// Beyond crashes and sanitizer findings it checks what a user relies on:
//  - the session ends, after a bounded number of commands;
//  - nothing is sent once the check's deadline has passed, nor after QUIT;
//  - replies are read one per command, in order;
//  - Invalid comes only from a 5xx to the RCPT of the mailbox asked about,
//    and Valid only from a 2xx to it and a 5xx to the made-up one;
//  - in a shared session, each mailbox is settled at most once, by its own
//    RCPT's reply as above, and what ends the session for all of them is
//    never a definite verdict;
//  - the comment holds no control character.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/check_log.h"
#include "component/probe/smtp_session.h"
#include "tests/probe/memory_transport.h"

namespace {

using probe_fuzz::Event;
using verifier::Clock;

constexpr std::size_t kRead = 4096;
constexpr std::size_t kMaxCommands = 32;         // far above what any session sends
constexpr std::size_t kMaxSharedCommands = 128;  // three mailboxes, a transaction each at worst, twice over
const char* const kLocals[] = {"alice", "bob", "carol"};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void Check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) Fail(what, detail);
}

std::deque<Event> Script(std::string_view in) {
  std::deque<Event> events;
  std::string bytes;
  const auto flush = [&] {
    for (std::size_t at = 0; at < bytes.size(); at += kRead) events.push_back({Event::Bytes, bytes.substr(at, kRead)});
    bytes.clear();
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\0' || i + 1 == in.size()) {
      bytes += in[i];
      continue;
    }
    const char op = in[++i];
    if (op == '\0') {
      bytes += '\0';
      continue;
    }
    flush();
    switch (op) {
      case 's': events.push_back({Event::Silence, {}}); break;
      case 'c': events.push_back({Event::Close, {}}); break;
      case 't': events.push_back({Event::TlsUp, {}}); break;
      case 'w': events.push_back({Event::WriteFails, {}}); break;
      default: break;  // '|' and anything else: only the read boundary
    }
  }
  flush();
  return events;
}

// One reply as the log shows it, and the command the session read it for.
struct Exchange {
  std::string command;
  int code = 0;
};

// The log's "C:" and "S:" lines, paired as the session pairs them: the
// first reply is the greeting, each later one answers the oldest command
// not yet answered. When a flight is given up on, its unanswered commands
// are taken as dropped: the session sends them again.
std::vector<Exchange> Pair(const std::string& log) {
  std::vector<Exchange> pairs;
  std::deque<std::string> waiting;
  bool greeted = false;
  bool in_reply = false;  // a line ending in '-' came: the reply goes on
  int code = 0;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    at = end + 1;
    const std::size_t text = line.find("s ");  // after "+0.000s "
    if (text == std::string_view::npos) continue;
    line.remove_prefix(text + 2);
    if (line.substr(0, 3) == "C: ") {
      waiting.emplace_back(line.substr(3));
    } else if (line.substr(0, 27) == "no reply to the pipelined f") {
      waiting.clear();
    } else if (line.substr(0, 3) == "S: " && line.size() >= 6) {
      // The last of these may be a piece of a line or a line refused as
      // too long or not SMTP: read failures, after which the session ends
      // without a verdict these pairs are checked for.
      const std::string_view reply = line.substr(3);
      // A reply's code is its first line's.
      if (!in_reply) code = (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
      in_reply = reply.size() > 3 && reply[3] == '-';
      if (in_reply) continue;  // more lines follow
      if (!greeted) {
        greeted = true;
        continue;
      }
      Check(!waiting.empty(), "a reply read with no command waiting for one", log);
      pairs.push_back({waiting.front(), code});
      waiting.pop_front();
    }
  }
  return pairs;
}

// The last reply the session read for a command that starts with prefix, or 0.
int LastCode(const std::vector<Exchange>& pairs, std::string_view prefix) {
  int code = 0;
  for (const Exchange& e : pairs)
    if (std::string_view(e.command).substr(0, prefix.size()) == prefix) code = e.code;
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t scene = data[0];
  verifier::Settings settings;
  settings.helo_name = "probe.test";
  const verifier::TlsMode modes[] = {verifier::TlsMode::Opportunistic, verifier::TlsMode::Required,
                                     verifier::TlsMode::Off, verifier::TlsMode::Opportunistic};
  settings.tls = modes[scene & 3];
  settings.reply_timeout_ms = scene & 8 ? 1000 : 30000;
  const bool shared = (scene & 128) != 0;
  std::vector<verifier::ProbeTarget> targets;
  for (int i = 0; i < 3; ++i)
    targets.push_back({kLocals[i], "fuzz.test", false, (scene & 4) != 0 && (i == 1) == shared});

  auto owned = std::make_unique<probe_fuzz::MemoryTransport>(
      Script(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)));
  const probe_fuzz::MemoryTransport& transport = *owned;
  verifier::CheckLog log;
  verifier::SmtpConnection conn(std::move(owned), log);
  const Clock::time_point deadline = conn.Now() + std::chrono::seconds(60);
  // Bit 4: a fallback sender to try when the first is refused; bit 5: a
  // remembered catch-all answer (bit 6: which), so no made-up mailbox.
  std::optional<verifier::CatchAllFact> catch_all;
  if (scene & 32) catch_all = verifier::CatchAllFact{(scene & 64) != 0, "mx.fuzz.test [192.0.2.25]", {}};
  const verifier::SessionPlan plan{"mx.fuzz.test", "mx.fuzz.test [192.0.2.25]", targets[0], "fuzz.test", settings,
                                   deadline, "probe@fuzz.test", scene & 16 ? "fallback@fuzz.test" : "", catch_all};
  verifier::SharedRecipients recipients;
  std::vector<std::optional<verifier::SessionEnd>> settled(targets.size());
  std::optional<verifier::SmtpReply> made_up;
  for (const verifier::ProbeTarget& t : targets) recipients.mailboxes.push_back(&t);
  recipients.made_up_reply = &made_up;
  recipients.settled = [&](std::size_t i, verifier::SessionEnd e) {
    Check(!settled.at(i), "a mailbox settled twice", log.Text());
    settled[i] = std::move(e);
  };
  const verifier::SessionEnd end = shared ? verifier::HoldSharedSmtpSession(conn, plan, recipients, log)
                                          : verifier::HoldSmtpSession(conn, plan, log);
  const std::string text = log.Text();

  std::size_t commands = 0;
  bool quit = false;
  for (const probe_fuzz::Written& w : transport.written()) {
    Check(!quit, "a command after QUIT", text);
    Check(w.at < deadline, "a command after the check's deadline", text);
    for (std::size_t at = 0; (at = w.bytes.find("\r\n", at)) != std::string::npos; at += 2) ++commands;
    quit = w.bytes == "QUIT\r\n";
  }
  Check(commands <= (shared ? kMaxSharedCommands : kMaxCommands), "no end to the commands", text);

  const std::string& comment = end.kind == verifier::SessionEnd::Answer ? end.result.comment : end.failure;
  for (const char c : comment) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a control character in the comment", comment);
  const std::vector<Exchange> pairs = Pair(text);
  if (catch_all) {
    for (const probe_fuzz::Written& w : transport.written())
      Check(w.bytes.find("RCPT TO:<x") == std::string::npos, "a made-up mailbox asked about though its answer was known",
            text);
  }
  // A verdict about mailbox i holds only what its own RCPT's reply allows.
  const auto check_verdict = [&](const verifier::ProbeResult& result, std::size_t i) {
    const std::string mailbox = std::string("RCPT TO:<") + kLocals[i] + "@fuzz.test>";
    if (result.verdict == verifier::Verdict::Invalid)
      Check(LastCode(pairs, mailbox) / 100 == 5, "Invalid without a permanent refusal of the mailbox", text);
    if (result.verdict == verifier::Verdict::Valid) {
      Check(LastCode(pairs, mailbox) / 100 == 2, "Valid without the mailbox accepted", text);
      if (catch_all && !made_up)
        Check(!catch_all->accepts_any, "Valid at a domain known to accept any mailbox", text);
      else
        Check(LastCode(pairs, "RCPT TO:<x") / 100 == 5, "Valid without the made-up mailbox refused", text);
    }
  };
  if (shared) {
    for (std::size_t i = 0; i < settled.size(); ++i) {
      if (!settled[i] || settled[i]->kind != verifier::SessionEnd::Answer) continue;
      Check(settled[i]->result.reason != vrNone, "an answer without a reason", text);
      check_verdict(settled[i]->result, i);
    }
    if (end.kind == verifier::SessionEnd::Answer)
      Check(end.result.verdict == verifier::Verdict::Unknown, "a definite verdict for every mailbox at once", text);
    return 0;
  }
  if (end.kind != verifier::SessionEnd::Answer) return 0;
  Check(end.result.reason != vrNone, "an answer without a reason", text);
  check_verdict(end.result, 0);
  return 0;
}
