#include "component/probe/socks5.h"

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

// Owns the proxy socket until the tunnel is handed on.
class Socket {
 public:
  explicit Socket(os::Socket fd) : fd_(fd) {}
  ~Socket() { os::CloseSocket(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  os::Socket get() const { return fd_; }
  os::Socket release() {
    const os::Socket fd = fd_;
    fd_ = os::kNoSocket;
    return fd;
  }

 private:
  os::Socket fd_;
};

class Handshake {
 public:
  Handshake(os::Socket fd, std::string proxy, Clock::time_point deadline, const CancelSignal& cancel)
      : fd_(fd), proxy_(std::move(proxy)), deadline_(deadline), cancel_(cancel) {}

  IoResult Send(const std::vector<std::uint8_t>& bytes) {
    const IoResult r = SendAll(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, deadline_, cancel_);
    if (r.ok() || r.status == IoStatus::Cancelled) return r;
    if (r.status == IoStatus::TimedOut) return {IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy " + proxy_};
    return Fail("closed the connection during the handshake");
  }

  // Reads exactly n bytes.
  IoResult Receive(std::size_t n, std::vector<std::uint8_t>& out) {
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
        if (IoResult w = Wait(POLLIN); !w.ok()) return w;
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
  IoResult Wait(short events) {
    std::vector<os::PollFd> fds{{fd_, events, 0}};
    const WaitResult w = WaitForFds(fds, deadline_, cancel_);
    if (w == WaitResult::Cancelled) return {IoStatus::Cancelled, "the check was cancelled"};
    if (w == WaitResult::TimedOut) return {IoStatus::TimedOut, "timed out waiting for the SOCKS5 proxy " + proxy_};
    return {};
  }

  os::Socket fd_;
  std::string proxy_;
  Clock::time_point deadline_;
  const CancelSignal& cancel_;
};

}  // namespace

IoResult ConnectThroughSocks5(const Settings::Proxy& proxy, const IpAddress& target, int port,
                              Clock::time_point deadline, const CancelSignal& cancel, CheckLog& log, os::Socket& fd) {
  fd = os::kNoSocket;
  IpAddress proxy_address;
  if (!ParseIpAddress(proxy.host, proxy_address))
    return {IoStatus::ProxyFailed, "the SOCKS5 proxy address " + proxy.host + " is not an IP address"};
  const std::string where =
      (proxy_address.family == AF_INET6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  const bool login = !proxy.user.empty();
  log.Line("through the SOCKS5 proxy " + where + (login ? " as user \"" + proxy.user + "\"" : ""));
  os::Socket raw = os::kNoSocket;
  if (IoResult r = ConnectTcp(proxy_address, proxy.port, deadline, cancel, raw); !r.ok()) {
    if (r.status == IoStatus::Failed || r.status == IoStatus::Closed)
      r = {IoStatus::ProxyFailed, "the SOCKS5 proxy " + where + " could not be reached: " + r.detail};
    else if (r.status == IoStatus::TimedOut)
      r.detail = "timed out connecting to the SOCKS5 proxy " + where;
    return r;
  }
  Socket socket(raw);
  Handshake h(socket.get(), where, deadline, cancel);
  std::vector<std::uint8_t> in;

  // Method selection: the login when the settings give one, none otherwise.
  const std::uint8_t method = login ? 0x02 : 0x00;
  if (IoResult r = h.Send({0x05, 0x01, method}); !r.ok()) return r;
  if (IoResult r = h.Receive(2, in); !r.ok()) return r;
  if (in[0] != 0x05) return h.Fail("sent something that is not a SOCKS5 reply (first byte " + Hex(in[0]) + ")");
  if (in[1] != method) {
    if (in[1] == 0xFF)
      return h.Fail(login ? "does not take a user name and password"
                          : "wants a login; give one as socks5://user:password@host:port");
    return h.Fail("chose login method " + Hex(in[1]) + ", which was not offered");
  }

  if (login) {
    // RFC 1929: version 1, then the user name and password, each 1 to 255
    // octets (the settings reader has checked their lengths).
    std::vector<std::uint8_t> auth{0x01, static_cast<std::uint8_t>(proxy.user.size())};
    auth.insert(auth.end(), proxy.user.begin(), proxy.user.end());
    auth.push_back(static_cast<std::uint8_t>(proxy.password.size()));
    auth.insert(auth.end(), proxy.password.begin(), proxy.password.end());
    const IoResult sent = h.Send(auth);
    // The buffer held the password: wipe it before anything else happens.
    for (auto& b : auth) *static_cast<volatile std::uint8_t*>(&b) = 0;
    if (!sent.ok()) return sent;
    if (IoResult r = h.Receive(2, in); !r.ok()) return r;
    if (in[1] != 0x00)
      return h.Fail("refused the user name \"" + proxy.user + "\" and its password (status " + Hex(in[1]) + ")");
    log.Line("SOCKS5: the proxy accepted the login");
  }

  // CONNECT to the address our DNS gave; the port in network order.
  std::vector<std::uint8_t> request{0x05, 0x01, 0x00, static_cast<std::uint8_t>(target.family == AF_INET6 ? 0x04 : 0x01)};
  const std::size_t length = target.family == AF_INET6 ? 16 : 4;
  request.insert(request.end(), target.bytes.begin(), target.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  request.push_back(static_cast<std::uint8_t>(port >> 8));
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  if (IoResult r = h.Send(request); !r.ok()) return r;
  if (IoResult r = h.Receive(4, in); !r.ok()) return r;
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
    if (IoResult r = h.Receive(1, in); !r.ok()) return r;
    rest = in[0] + 2u;
  } else {
    return h.Fail("sent an unknown address type " + Hex(in[3]) + " in its reply");
  }
  if (IoResult r = h.Receive(rest, in); !r.ok()) return r;
  log.Line("SOCKS5: the proxy connected to " + target.Text() + " port " + std::to_string(port));
  fd = socket.release();
  return {};
}

}  // namespace verifier
