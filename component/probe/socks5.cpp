#include "component/probe/socks5.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "component/probe/io.h"

namespace verifier {
namespace {

// RFC 1928 section 6.
const char* ReplyText(std::uint8_t code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unassigned reply code";
  }
}

std::string Hex(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// The handshake's bytes, each wait bounded by until, the connection's end.
// until_is_timeout: the connection's own timeout, not the check's
// deadline, set until, so a proxy that stays silent to it has failed.
class Handshake {
 public:
  Handshake(os::Socket fd, std::string proxy, Clock::time_point until, bool until_is_timeout, int timeout_ms,
            const CancelSignal& cancel)
      : fd_(fd), proxy_(std::move(proxy)), until_(until), until_is_timeout_(until_is_timeout),
        timeout_ms_(timeout_ms), cancel_(cancel) {}

  IoResult Send(const std::vector<std::uint8_t>& bytes) {
    const IoResult r = SendAll(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, until_, cancel_);
    if (r.ok() || r.status == IoStatus::Cancelled) return r;
    if (r.status == IoStatus::TimedOut) return {IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy " + proxy_};
    return Fail("closed the connection during the handshake");
  }

  // Reads exactly n bytes. proxy_owes_it: only the proxy stands between
  // us and these bytes (its method choice, its login verdict), so silence
  // is its own failure; the reply to CONNECT waits on the mail host too.
  IoResult Receive(std::size_t n, std::vector<std::uint8_t>& out, bool proxy_owes_it) {
    out.assign(n, 0);
    std::size_t got = 0;
    while (got < n) {
      const long r = os::Receive(fd_, reinterpret_cast<char*>(out.data()) + got, n - got);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
      const int err = os::LastSocketError();
      if (r < 0 && os::Interrupted(err)) continue;
      if (r < 0 && os::WouldBlock(err)) {
        if (IoResult w = Wait(proxy_owes_it); !w.ok()) return w;
        continue;
      }
      return Fail("closed the connection during the handshake");
    }
    return {};
  }

  IoResult Fail(const std::string& what) const {
    return {IoStatus::ProxyFailed, "the SOCKS5 proxy " + proxy_ + " " + what};
  }

 private:
  IoResult Wait(bool proxy_owes_it) {
    std::vector<os::PollFd> fds{{fd_, POLLIN, 0}};
    const WaitResult w = WaitForFds(fds, until_, cancel_);
    if (w == WaitResult::Cancelled) return {IoStatus::Cancelled, "the check was cancelled"};
    if (w != WaitResult::TimedOut) return {};
    if (proxy_owes_it && until_is_timeout_)
      return Fail("took the connection but did not answer within " + std::to_string(timeout_ms_) + " ms");
    return {IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy " + proxy_};
  }

  os::Socket fd_;
  std::string proxy_;
  Clock::time_point until_;
  bool until_is_timeout_;
  int timeout_ms_;
  const CancelSignal& cancel_;
};

// Method selection: the login when the settings give one, none otherwise.
IoResult ChooseMethod(Handshake& h, bool login) {
  const std::uint8_t method = login ? 0x02 : 0x00;
  std::vector<std::uint8_t> in;
  if (IoResult r = h.Send({0x05, 0x01, method}); !r.ok()) return r;
  if (IoResult r = h.Receive(2, in, true); !r.ok()) return r;
  if (in[0] != 0x05) return h.Fail("sent something that is not a SOCKS5 reply (first byte " + Hex(in[0]) + ")");
  if (in[1] == method) return {};
  if (in[1] == 0xFF)
    return h.Fail(login ? "does not take a user name and password"
                        : "wants a login; give one as socks5://user:password@host:port");
  return h.Fail("chose login method " + Hex(in[1]) + ", which was not offered");
}

// RFC 1929: version 1, then the user name and password, each 1 to 255
// octets (the settings reader has checked their lengths).
IoResult LogIn(Handshake& h, const Settings::Proxy& proxy) {
  std::vector<std::uint8_t> auth{0x01, static_cast<std::uint8_t>(proxy.user.size())};
  auth.insert(auth.end(), proxy.user.begin(), proxy.user.end());
  auth.push_back(static_cast<std::uint8_t>(proxy.password.size()));
  auth.insert(auth.end(), proxy.password.begin(), proxy.password.end());
  const IoResult sent = h.Send(auth);
  // The buffer held the password: wipe it before anything else happens.
  for (auto& b : auth) *static_cast<volatile std::uint8_t*>(&b) = 0;
  if (!sent.ok()) return sent;
  std::vector<std::uint8_t> in;
  if (IoResult r = h.Receive(2, in, true); !r.ok()) return r;
  if (in[1] != 0x00)
    return h.Fail("refused the user name \"" + proxy.user + "\" and its password (status " + Hex(in[1]) + ")");
  return {};
}

// CONNECT to the address our DNS gave, and the proxy's reply to it.
IoResult RequestConnect(Handshake& h, const IpAddress& target, int port, CheckLog& log) {
  std::vector<std::uint8_t> request{0x05, 0x01, 0x00, static_cast<std::uint8_t>(target.family == AF_INET6 ? 0x04 : 0x01)};
  const std::size_t length = target.family == AF_INET6 ? 16 : 4;
  request.insert(request.end(), target.bytes.begin(), target.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  request.push_back(static_cast<std::uint8_t>(port >> 8));  // the port in network order
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  std::vector<std::uint8_t> in;
  if (IoResult r = h.Send(request); !r.ok()) return r;
  if (IoResult r = h.Receive(4, in, false); !r.ok()) return r;
  if (in[0] != 0x05) return h.Fail("sent something that is not a SOCKS5 reply (first byte " + Hex(in[0]) + ")");
  if (in[1] != 0x00) {
    const std::string said = std::string(ReplyText(in[1])) + " (reply " + std::to_string(in[1]) + ")";
    log.Line("SOCKS5: the proxy could not connect to " + target.Text() + " port " + std::to_string(port) + ": " + said);
    // Only "command not supported" is about the proxy itself; the others
    // may be about this address alone, and another may do better.
    IoResult r = h.Fail("could not connect: " + said);
    if (in[1] != 0x07) r.status = IoStatus::Failed;
    return r;
  }
  // The address the proxy connected from, which ends the reply.
  std::size_t rest = 0;
  if (in[3] == 0x01) {
    rest = 4 + 2;
  } else if (in[3] == 0x04) {
    rest = 16 + 2;
  } else if (in[3] == 0x03) {
    if (IoResult r = h.Receive(1, in, false); !r.ok()) return r;
    rest = in[0] + 2u;
  } else {
    return h.Fail("sent an unknown address type " + Hex(in[3]) + " in its reply");
  }
  return h.Receive(rest, in, false);
}

}  // namespace

IoResult ConnectThroughSocks5(const Settings::Proxy& proxy, const IpAddress& target, int port,
                              Clock::time_point deadline, std::chrono::milliseconds timeout,
                              const CancelSignal& cancel, CheckLog& log, os::UniqueSocket& socket) {
  socket.reset();
  IpAddress proxy_address;
  if (!ParseIpAddress(proxy.host, proxy_address))
    return {IoStatus::ProxyFailed, "the SOCKS5 proxy address " + proxy.host + " is not an IP address"};
  const std::string where =
      (proxy_address.family == AF_INET6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  const bool login = !proxy.user.empty();
  log.Line("through the SOCKS5 proxy " + where + (login ? " as user \"" + proxy.user + "\"" : ""));
  const Clock::time_point timeout_end = Clock::now() + timeout;
  const Clock::time_point until = std::min(deadline, timeout_end);
  const bool until_is_timeout = timeout_end < deadline;
  const auto timeout_ms = static_cast<int>(timeout.count());
  os::UniqueSocket tunnel;
  if (IoResult r = ConnectTcp(proxy_address, proxy.port, until, cancel, tunnel); !r.ok()) {
    // Out of reach for this address is out of reach for every other.
    if (r.status == IoStatus::Failed || r.status == IoStatus::Closed)
      r = {IoStatus::ProxyFailed, "the SOCKS5 proxy " + where + " could not be reached: " + r.detail};
    else if (r.status == IoStatus::TimedOut && until_is_timeout)
      r = {IoStatus::ProxyFailed,
           "the SOCKS5 proxy " + where + " could not be reached within " + std::to_string(timeout_ms) + " ms"};
    else if (r.status == IoStatus::TimedOut)
      r.detail = "timed out connecting to the SOCKS5 proxy " + where;
    return r;
  }
  Handshake h(tunnel.get(), where, until, until_is_timeout, timeout_ms, cancel);
  if (IoResult r = ChooseMethod(h, login); !r.ok()) return r;
  if (login) {
    if (IoResult r = LogIn(h, proxy); !r.ok()) return r;
    log.Line("SOCKS5: the proxy accepted the login");
  }
  if (IoResult r = RequestConnect(h, target, port, log); !r.ok()) return r;
  log.Line("SOCKS5: the proxy connected to " + target.Text() + " port " + std::to_string(port));
  socket = std::move(tunnel);
  return {};
}

}  // namespace verifier
