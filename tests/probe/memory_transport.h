// A Transport that is a buffer, for the fuzz targets: the server's side is
// a list of events played in order, with no socket, thread or real wait, so
// a whole dialogue runs in microseconds and the same way on every run.
//
// Its clock starts at the real time and moves only when a silence is
// played: a read that meets one ends at its deadline, as a socket's would
// after waiting, so deadlines pass in memory too. Everything written is kept
// with the time it was written at.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "component/probe/transport.h"

namespace probe_fuzz {

using verifier::Clock;
using verifier::IoResult;
using verifier::IoStatus;

struct Event {
  enum Kind {
    Bytes,       // the next read gets these bytes
    Silence,     // the next read (or handshake) waits until its deadline
    Close,       // the server closes: this and every later read ends so
    TlsUp,       // the next TLS handshake succeeds (otherwise it fails)
    WriteFails,  // the next write finds the connection reset
  } kind;
  std::string bytes;
};

struct Written {
  Clock::time_point at;
  std::string bytes;
};

class MemoryTransport final : public verifier::Transport {
 public:
  explicit MemoryTransport(std::deque<Event> events) : events_(std::move(events)) {}

  IoResult Write(std::string_view bytes, Clock::time_point) override {
    if (!events_.empty() && events_.front().kind == Event::WriteFails) {
      events_.pop_front();
      return {IoStatus::Closed, "the server closed the connection"};
    }
    written_.push_back({now_, std::string(bytes)});
    return {};
  }

  IoResult Read(std::string& out, Clock::time_point deadline) override {
    // An event meant for a write or a handshake is passed: the server went on.
    while (!events_.empty() && (events_.front().kind == Event::TlsUp || events_.front().kind == Event::WriteFails))
      events_.pop_front();
    if (events_.empty() || events_.front().kind == Event::Close)
      return {IoStatus::Closed, "the server closed the connection"};
    Event next = std::move(events_.front());
    events_.pop_front();
    if (next.kind == Event::Silence) {
      now_ = std::max(now_, deadline);
      return {IoStatus::TimedOut, "timed out waiting for a reply"};
    }
    out += next.bytes;
    delivered_ += next.bytes.size();
    return {};
  }

  IoResult StartTls(const std::string&, Clock::time_point deadline, verifier::TlsFacts& facts) override {
    if (!events_.empty() && events_.front().kind == Event::TlsUp) {
      events_.pop_front();
      tls_ = true;
      facts = {"TLSv1.3", "TLS_IN_MEMORY", ""};
      return {};
    }
    if (!events_.empty() && events_.front().kind == Event::Silence) {
      events_.pop_front();
      now_ = std::max(now_, deadline);
      return {IoStatus::TimedOut, "timed out"};
    }
    return {IoStatus::Failed, "the TLS handshake failed: no TLS in memory"};
  }

  bool tls() const override { return tls_; }
  Clock::time_point Now() const override { return now_; }

  const std::vector<Written>& written() const { return written_; }
  std::size_t delivered() const { return delivered_; }

 private:
  std::deque<Event> events_;
  std::vector<Written> written_;
  std::size_t delivered_ = 0;  // bytes handed to the reader
  Clock::time_point now_ = Clock::now();
  bool tls_ = false;
};

}  // namespace probe_fuzz
