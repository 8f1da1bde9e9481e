// Benchmark 2: one get_Status round trip through the proxy and stub, against
// a raw ping-pong of the same message sizes over a Unix socket pair.
//
// The component is the scripted one, created in this process with
// CoCreateInstance. The raw peer is a forked process that reads the 8-byte
// request (length word and operation) and writes the 12-byte reply (length
// word, result code, status), as the proxy's messages are. The two are timed
// in alternating blocks, each call on its own, and the figure is the ratio
// of the median round trips. Activation and release are timed too, as they
// are most of a client run's own cost.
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

// The raw peer: answers each request until the socket closes.
[[noreturn]] void Pong(int fd) {
  char request[kRequestBytes];
  uint32_t reply[3] = {8, 0, 3};
  while (ReadAll(fd, request, sizeof request) && WriteAll(fd, reply, sizeof reply)) {
  }
  _exit(0);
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

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
  const pid_t peer = fork();
  if (peer < 0) Fail("fork");
  if (peer == 0) {
    close(pair[0]);
    Pong(pair[1]);
  }
  close(pair[1]);

  CoInitialize(nullptr);
  IEmailVerifier* verifier = Create();
  std::vector<double> proxy_us, raw_us;
  proxy_us.reserve(static_cast<size_t>(blocks) * kCallsPerBlock);
  raw_us.reserve(proxy_us.capacity());
  const uint32_t request[2] = {4, 9};
  char reply[kReplyBytes];
  for (int i = 0; i < 200; ++i) {  // warm both paths
    LONG status = 0;
    verifier->get_Status(&status);
    if (!WriteAll(pair[0], request, sizeof request) || !ReadAll(pair[0], reply, sizeof reply)) Fail("raw peer");
  }
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kCallsPerBlock; ++i) {
      LONG status = 0;
      const auto t0 = Clock::now();
      const HRESULT hr = verifier->get_Status(&status);
      proxy_us.push_back(Micros(Clock::now() - t0));
      if (hr != S_OK || status != 3) Fail(Format("get_Status: %x, status %d", static_cast<unsigned>(hr), status));
    }
    for (int i = 0; i < kCallsPerBlock; ++i) {
      const auto t0 = Clock::now();
      if (!WriteAll(pair[0], request, sizeof request) || !ReadAll(pair[0], reply, sizeof reply)) Fail("raw peer");
      raw_us.push_back(Micros(Clock::now() - t0));
    }
  }
  verifier->Release();
  close(pair[0]);
  waitpid(peer, nullptr, 0);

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
  std::printf("server activation and release, 20 each (milliseconds)\n");
  std::printf("%-36s %9.3f %9.3f %9.3f\n", "CoCreateInstance (start + activate)", Median(create_ms),
              Percentile(create_ms, 0.1), Percentile(create_ms, 0.9));
  std::printf("%-36s %9.3f %9.3f %9.3f\n", "Release (hang up + reap)", Median(release_ms),
              Percentile(release_ms, 0.1), Percentile(release_ms, 0.9));
  const double ratio = proxy / raw;
  std::printf("ratio of medians: %.3f\n", ratio);
  Summary("2", "get_Status round trip / raw ping-pong", Format("%.3f (%.1f vs %.1f us)", ratio, proxy, raw), "<= 1.5",
          ratio <= 1.5);
  return 0;
}
