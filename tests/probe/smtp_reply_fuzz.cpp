// The SMTP reply reader and classifier on arbitrary server bytes, fed from
// memory (memory_transport.h) as a mail server's socket would deliver them.
//
// Input: byte 0 picks how the bytes are cut into reads; byte 1 the reader's
// bounds: 0 the probe's own (2048-byte lines, 65536-byte replies), any
// other value small ones (lines of 4 to 512 bytes, replies of 1 to 128
// lines' worth), so that a short input crosses them and each run stays
// cheap; the rest is what the server sends. The stream ends with the
// server closing its side. Each read takes exactly one piece, so the reader
// sees the same pieces on every run.
//
// Beyond crashes and sanitizer findings it checks what the probe relies on:
//  - every reply handed out is well formed and within the bounds;
//  - the reading ends (closed, too long or not SMTP), never by a timeout:
//    the peer has closed, so a wait would mean the reader lost track;
//  - a detail for a user holds no control character;
//  - reading stops within the bounds: after the last good reply it takes no
//    more than one reply's worth of bytes plus one line and one read;
//  - a line refused at its first bytes would have been refused whole.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "component/check_log.h"
#include "component/probe/smtp_connection.h"
#include "component/probe/smtp_reply.h"
#include "tests/probe/memory_transport.h"

namespace {

using verifier::IoStatus;

constexpr std::size_t kRead = 4096;  // the most one socket read gives

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void Check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) Fail(what, detail);
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool WellFormedEnhanced(const std::string& ec, int code) {
  if (ec.empty()) return true;
  if (ec[0] != static_cast<char>('0' + code / 100)) return false;
  std::size_t i = 1;
  for (int part = 0; part < 2; ++part) {
    if (i >= ec.size() || ec[i] != '.') return false;
    const std::size_t start = ++i;
    while (i < ec.size() && ec[i] >= '0' && ec[i] <= '9') ++i;
    if (i == start || i - start > 3) return false;
  }
  return i == ec.size();
}

// What the server sends, cut into the pieces it sends it in, and the
// bounds the reader keeps to.
struct Script {
  std::string stream;
  std::size_t piece = 1;
  verifier::ReplyBounds bounds;
};

Script MakeScript(const std::uint8_t* data, std::size_t size) {
  static const std::size_t kPieces[] = {1, 2, 3, 4, 5, 7, 13, 64, 100, 511, 1024, 2047, 2049, 2050, 4095, 4096};
  Script s;
  if (size < 2) return s;
  s.piece = kPieces[data[0] & 15];
  if (const std::uint8_t b = data[1]; b != 0) {
    s.bounds.line = std::size_t{4} << (b & 7);
    s.bounds.reply = std::min(s.bounds.line << ((b >> 3) & 7), verifier::kMaxReplyBytes);
  }
  s.stream.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  return s;
}

// The early refusal agrees with the whole-line check: no start of a line
// that parses (as it arrives, with its CR) is refused.
void CheckEarlyRefusal(std::string_view stream) {
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t eol = stream.find('\n', at);
    const std::string_view raw = stream.substr(at, eol == std::string_view::npos ? eol : eol - at);
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int code = 0;
    bool more = false;
    if (verifier::ParseReplyLine(line, code, more))
      for (std::size_t n = 0; n <= raw.size() && n <= 5; ++n)
        Check(verifier::CouldStartReplyLine(raw.substr(0, n)), "the start of a good line is refused",
              std::string(raw));
    if (eol == std::string_view::npos) break;
    at = eol + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Script script = MakeScript(data, size);
  if (size > 2) CheckEarlyRefusal(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  std::deque<probe_fuzz::Event> events;
  for (std::size_t at = 0; at < script.stream.size(); at += script.piece)
    events.push_back({probe_fuzz::Event::Bytes, script.stream.substr(at, script.piece)});
  events.push_back({probe_fuzz::Event::Close, {}});
  auto owned = std::make_unique<probe_fuzz::MemoryTransport>(std::move(events));
  const probe_fuzz::MemoryTransport& transport = *owned;

  verifier::CheckLog log;
  verifier::SmtpConnection conn(std::move(owned), log, script.bounds);
  const auto deadline = conn.Now() + std::chrono::seconds(20);
  std::size_t good_bytes = 0;  // bytes the complete replies took, at most
  verifier::IoResult end;
  for (;;) {
    verifier::SmtpReply reply;
    end = conn.ReadReply(deadline, reply);
    if (!end.ok()) break;
    Check(!reply.lines.empty(), "a reply without lines");
    Check(reply.code >= 200 && reply.code <= 599, "reply code out of range", std::to_string(reply.code));
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < reply.lines.size(); ++i) {
      const std::string& line = reply.lines[i];
      int code = 0;
      bool more = false;
      Check(line.find('\n') == std::string::npos, "a line holds LF", line);
      Check(line.size() <= script.bounds.line, "a line over the bound", std::to_string(line.size()));
      Check(verifier::ParseReplyLine(line, code, more), "a line that does not parse", line);
      Check(more == (i + 1 < reply.lines.size()), "continuation marks do not match the lines", line);
      bytes += line.size() + 2;
    }
    Check(bytes <= script.bounds.reply, "a reply over the bound", std::to_string(bytes));
    good_bytes += bytes;
    Check(WellFormedEnhanced(reply.enhanced, reply.code), "odd enhanced code", reply.enhanced);
    Check(!HasControl(reply.Text()), "reply text holds a control character", reply.Text());
    using verifier::ReplyMeaning;
    const verifier::ReplyRule& rule = verifier::ClassifyReply(verifier::SmtpStep::Rcpt, reply);
    if (reply.code / 100 == 2) Check(rule.meaning == ReplyMeaning::Accepted, "2xx not accepted");
    if (reply.code == 421) Check(rule.meaning == ReplyMeaning::Closing, "421 not closing");
    // A permanent refusal is never a yes; only 552 with an enhanced code
    // other than x.2.2 counts as temporary. Invalid needs a 5xx.
    if (reply.code / 100 == 5) {
      Check(rule.meaning != ReplyMeaning::Accepted && rule.meaning != ReplyMeaning::Closing,
            "5xx taken as accepted", reply.Text());
      Check(rule.meaning != ReplyMeaning::Temporary || reply.code == 552, "5xx taken as temporary", reply.Text());
    }
    if (rule.verdict == verifier::Verdict::Invalid)
      Check(reply.code / 100 == 5, "Invalid from a reply that is not permanent", reply.Text());
  }
  Check(end.status == IoStatus::Closed || end.status == IoStatus::TooLong || end.status == IoStatus::Malformed,
        "reading ended by something other than the peer's bytes", end.detail);
  Check(!end.detail.empty() && !HasControl(end.detail), "bad detail", end.detail);

  const std::size_t taken = transport.delivered();
  const std::size_t bound = good_bytes + script.bounds.reply + 2 * (script.bounds.line + 1 + kRead);
  Check(taken <= bound, "read on past the bounds",
        std::to_string(taken) + " bytes taken, bound " + std::to_string(bound));
  return 0;
}
