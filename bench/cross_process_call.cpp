// Benchmark 2: one get_Status round trip through the proxy and stub, against
// a raw ping-pong of the same message sizes over a Unix socket pair.
//
// The component is the scripted one, created in this process with
// CoCreateInstance. The raw peer is a forked process that reads the 8-byte
// request (length word and operation) and writes the 12-byte reply (length
// word, result code, status), as the proxy's messages are. The two are timed
// in alternating blocks, each call on its own, and the figure is the ratio
// of the median round trips. Two more peers split the difference: one that
// frames messages as the platform does (sendmsg of length and payload, a
// recv for the length, one for the payload), and one that uses the
// platform's own SendMessage and ReceiveMessage on both ends without a
// deadline (the proxy's calls have one: a poll before the reply is read). Activation and release are timed too, as they are most of a client
// run's own cost.
//
// usage: bench_cross_process_call [blocks]   (default 20 blocks of 2000 calls)
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/objbase.h"
#include "platform/wire.h"
#include "verifier/email_verifier.h"

using namespace bench;

namespace {

constexpr int kCallsPerBlock = 2000;
constexpr size_t kRequestBytes = 8;  // length word + slot
constexpr size_t kReplyBytes = 12;   // length word + result code + status

bool ReadAll(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

enum class Peer { kRaw, kFramed, kWire };

// Sends length word and payload in one sendmsg, as the platform does.
bool SendFramed(int fd, const void* payload, uint32_t n) {
  iovec parts[2] = {{&n, sizeof n}, {const_cast<void*>(payload), n}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  return sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof n + n);
}

// Reads the length word, then the payload, with a recv each.
bool ReceiveFramed(int fd, void* payload, uint32_t capacity) {
  uint32_t n;
  return recv(fd, &n, sizeof n, MSG_WAITALL) == sizeof n && n <= capacity &&
         recv(fd, payload, n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// A peer process: answers each request until the socket closes.
[[noreturn]] void Pong(int fd, Peer kind) {
  char request[kRequestBytes];
  uint32_t reply[3] = {8, 0, 3};
  switch (kind) {
    case Peer::kRaw:
      while (ReadAll(fd, request, sizeof request) && WriteAll(fd, reply, sizeof reply)) {
      }
      break;
    case Peer::kFramed:
      while (ReceiveFramed(fd, request, sizeof request) && SendFramed(fd, reply + 1, 8)) {
      }
      break;
    case Peer::kWire: {
      std::vector<uint8_t> in;
      const std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(reply + 1), reinterpret_cast<uint8_t*>(reply + 3));
      while (com::ReceiveMessage(fd, -1, in) == com::IoStatus::kOk && com::SendMessage(fd, out) == com::IoStatus::kOk) {
      }
      break;
    }
  }
  _exit(0);
}

// Starts a peer; returns our end of its socket.
int StartPeer(Peer kind, pid_t* pid) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
  *pid = fork();
  if (*pid < 0) Fail("fork");
  if (*pid == 0) {
    close(pair[0]);
    Pong(pair[1], kind);
  }
  close(pair[1]);
  return pair[0];
}

IEmailVerifier* Create() {
  IEmailVerifier* verifier = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                                      reinterpret_cast<void**>(&verifier));
  if (FAILED(hr)) Fail(Format("CoCreateInstance failed (%x)", static_cast<unsigned>(hr)));
  return verifier;
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  TempDir dir;
  const std::string scenario = dir.path() + "/complete.scenario";
  WriteFile(scenario, "status 3\n");
  setenv("COM_REGISTRY_PATH", WriteRegistry(dir.path(), SCRIPTED_COMPONENT_PATH).c_str(), 1);
  setenv("SCRIPTED_SCENARIO", scenario.c_str(), 1);

  pid_t raw_pid, framed_pid, wire_pid;
  const int raw_fd = StartPeer(Peer::kRaw, &raw_pid);
  const int framed_fd = StartPeer(Peer::kFramed, &framed_pid);
  const int wire_fd = StartPeer(Peer::kWire, &wire_pid);

  CoInitialize(nullptr);
  IEmailVerifier* verifier = Create();
  std::vector<double> proxy_us, raw_us, framed_us, wire_us;
  const uint32_t request[2] = {4, 9};
  char reply[kReplyBytes];
  const std::vector<uint8_t> wire_request(reinterpret_cast<const uint8_t*>(request + 1),
                                          reinterpret_cast<const uint8_t*>(request + 2));
  std::vector<uint8_t> wire_reply;
  auto proxy_call = [&] {
    LONG status = 0;
    const HRESULT hr = verifier->get_Status(&status);
    if (hr != S_OK || status != 3) Fail(Format("get_Status: %x, status %d", static_cast<unsigned>(hr), status));
  };
  auto raw_call = [&] {
    if (!WriteAll(raw_fd, request, sizeof request) || !ReadAll(raw_fd, reply, sizeof reply)) Fail("raw peer");
  };
  auto framed_call = [&] {
    if (!SendFramed(framed_fd, request + 1, 4) || !ReceiveFramed(framed_fd, reply, sizeof reply)) Fail("framed peer");
  };
  auto wire_call = [&] {
    if (com::SendMessage(wire_fd, wire_request) != com::IoStatus::kOk ||
        com::ReceiveMessage(wire_fd, -1, wire_reply) != com::IoStatus::kOk || wire_reply.size() != 8)
      Fail("wire peer");
  };
  auto block = [](auto&& call, std::vector<double>& times, int n) {
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      call();
      times.push_back(Micros(Clock::now() - t0));
    }
  };
  std::vector<double> warm;
  block(proxy_call, warm, 200);
  block(raw_call, warm, 200);
  block(framed_call, warm, 200);
  block(wire_call, warm, 200);
  for (int b = 0; b < blocks; ++b) {
    block(proxy_call, proxy_us, kCallsPerBlock);
    block(raw_call, raw_us, kCallsPerBlock);
    block(framed_call, framed_us, kCallsPerBlock);
    block(wire_call, wire_us, kCallsPerBlock);
  }
  verifier->Release();
  for (const int fd : {raw_fd, framed_fd, wire_fd}) close(fd);
  for (const pid_t pid : {raw_pid, framed_pid, wire_pid}) waitpid(pid, nullptr, 0);

  // Activation and release, each on a fresh server.
  std::vector<double> create_ms, release_ms;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    IEmailVerifier* v = Create();
    create_ms.push_back(Millis(Clock::now() - t0));
    t0 = Clock::now();
    v->Release();
    release_ms.push_back(Millis(Clock::now() - t0));
  }
  CoUninitialize();

  const double proxy = Median(proxy_us), raw = Median(raw_us);
  std::printf("get_Status round trips, %d blocks of %d calls each way (microseconds)\n", blocks, kCallsPerBlock);
  std::printf("%-36s %9s %9s %9s\n", "", "median", "p10", "p90");
  std::printf("%-36s %9.2f %9.2f %9.2f\n", "proxy/stub get_Status", proxy, Percentile(proxy_us, 0.1),
              Percentile(proxy_us, 0.9));
  std::printf("%-36s %9.2f %9.2f %9.2f\n", "raw ping-pong, 8 + 12 bytes", raw, Percentile(raw_us, 0.1),
              Percentile(raw_us, 0.9));
  std::printf("where the proxy's extra time goes (syscalls per round trip, both ends):\n");
  std::printf("%-36s %9.2f   4: write, read | read, write\n", "  raw", raw);
  std::printf("%-36s %9.2f   6: sendmsg, recv, recv | recv, recv, sendmsg\n", "  framed as the platform frames",
              Median(framed_us));
  std::printf("%-36s %9.2f   4: sendmsg, recv | recv, sendmsg\n", "  platform SendMessage/ReceiveMessage",
              Median(wire_us));
  std::printf("%-36s %9.2f   5: sendmsg, poll, recv | recv, sendmsg (the poll bounds the call),\n"
              "%-36s %9s      plus proxy, stub and object\n",
              "  proxy/stub get_Status", proxy, "", "");
  std::printf("server activation and release, 20 each (milliseconds)\n");
  std::printf("%-36s %9.3f %9.3f %9.3f\n", "CoCreateInstance (start + activate)", Median(create_ms),
              Percentile(create_ms, 0.1), Percentile(create_ms, 0.9));
  std::printf("%-36s %9.3f %9.3f %9.3f\n", "Release (hang up + reap)", Median(release_ms),
              Percentile(release_ms, 0.1), Percentile(release_ms, 0.9));
  const double ratio = proxy / raw;
  std::printf("ratio of medians: %.3f\n", ratio);
  Summary("2", "get_Status round trip / raw ping-pong", Format("%.3f (%.1f vs %.1f us)", ratio, proxy, raw));
  return 0;
}
