/*
 * Implements the helpers every benchmark shares: order statistics over copies of their samples,
 * scratch files and a class registry written through testing_support with any exception it throws
 * turned into a one-line exit, and running a program with posix_spawn. Spawn hands back a Child
 * whose standard output is the read end of a pipe; Wait must follow on that same Child, draining
 * the pipe under kRunLimitMs, then reaping with wait4 to get the rusage, after which it closes the
 * pipe and resets pid and out_fd to -1. Fail flushes standard output before writing to standard
 * error, so summary lines already printed come out ahead of the error.
 */
#include "bench/bench_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"
#include "tests/support/test_registry.h"

namespace bench {

// Sorts its own copy, so the caller's order is kept; an empty vector gives 0. Example: {3, 1, 2}
// sorts to {1, 2, 3}, n is odd, result 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds p * (n - 1) to the nearest index by adding 0.5 and truncating. Example: 30 samples, p =
  // 0.1 gives 2.9 + 0.5 = 3.4, index 3 of the sorted copy; the min below keeps p above 1 on the
  // last element.
  const size_t rank = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

namespace {

// What f returns; a failure it throws ends the benchmark in one line.
template <typename F>
auto OrFail(F f) -> decltype(f()) {
  // Fail never returns, so no value is needed after the catch; only std::exception and its
  // subclasses are caught.
  try {
    return f();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

}  // namespace

// dir_ is declared before path_, so it is built first and path_ can read its path.
TempDir::TempDir() : dir_(OrFail([] { return testing_support::TempDir("verify-bench"); })), path_(dir_.path.string()) {}

void WriteFile(const std::string& path, const std::string& text) {
  OrFail([&] { testing_support::WriteFile(path, text); });
}

double CpuMs(const rusage& usage) {
  // Seconds become milliseconds by times 1e3, microseconds by divided by 1e3: 1 s user, 0 s system
  // and 500000 us in all gives 1500 ms.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ChildrenCpuMs() {
  rusage usage{};
  // RUSAGE_CHILDREN covers only children already reaped, so a child still running adds nothing
  // yet.
  getrusage(RUSAGE_CHILDREN, &usage);
  return CpuMs(usage);
}

std::string WriteRegistry(const std::string& dir, const std::string& server) {
  const std::string registry = dir + "/registry";
  OrFail([&] {
    testing_support::WriteClassFile(registry, server);
    // The same server serves the list class.
    testing_support::WriteFile(std::filesystem::path(registry) / com::GuidToString(CLSID_EmailVerifierBatch),
                               "LocalServer32 = " + server + "\n");
  });
  return registry;
}

std::string ServersNet(const std::string& servers_dir) {
  const std::string net = testing_support::ServersNetIn(servers_dir);
  if (net.empty()) Fail("no loopback servers running in " + servers_dir + " (start them with tests/servers/start.sh)");
  return net;
}

Child Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  testing_support::CStrings envp(testing_support::EnvironmentWith(env));
  testing_support::CStrings argp(argv);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the program; the dup2 onto descriptor 1 makes a copy
  // without that flag, which is the one the program keeps.
  if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Whatever this process was handed stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  Child child;
  child.program = argv[0];
  child.started = Clock::now();
  const int error = posix_spawn(&child.pid, argp.get()[0], &actions, nullptr, argp.get(), envp.get());
  posix_spawn_file_actions_destroy(&actions);
  // The write end must close here, or read in Wait would never see end-of-file once the program
  // exits.
  close(out[1]);
  if (error != 0) Fail(argv[0] + ": " + std::strerror(error));
  child.out_fd = out[0];
  return child;
}

Finished Wait(Child& child) {
  Finished done;
  char buffer[4096];
  const auto limit = child.started + std::chrono::milliseconds(kRunLimitMs);
  bool killed = false;
  for (;;) {
    if (!killed) {
      pollfd p{child.out_fd, POLLIN, 0};
      const long left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
      // With the limit already past, poll is skipped and the run counts as timed out.
      const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        std::fprintf(stderr, "bench: %s still running after %d ms; killed\n", child.program.c_str(), kRunLimitMs);
        kill(child.pid, SIGKILL);
        // After the kill, later passes skip poll and read straight on until the dead program's
        // pipe gives end-of-file.
        killed = true;
      }
    }
    const ssize_t got = read(child.out_fd, buffer, sizeof buffer);
    if (got > 0) {
      done.out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(child.out_fd);
  child.out_fd = -1;
  int status = 0;
  // wait4 is retried while interrupted; it fills done.usage with the program's CPU, its own reaped
  // children included.
  while (wait4(child.pid, &status, 0, &done.usage) < 0 && errno == EINTR) {
  }
  done.wall_ms = Millis(Clock::now() - child.started);
  // A program ended by a signal, the kill above included, reports -1.
  done.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.pid = -1;
  return done;
}

Finished RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Child child = Spawn(argv, env);
  return Wait(child);
}

void Summary(const std::string& id, const std::string& what, const std::string& figure) {
  std::printf("SUMMARY|%s|%s|%s\n", id.c_str(), what.c_str(), figure.c_str());
  // Flushed at once so the line reaches run.sh even if a later step exits through Fail.
  std::fflush(stdout);
}

std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the full length it needed, so a result under 512 bytes fit and is returned
  // as is.
  if (static_cast<size_t>(n) < sizeof buffer) return buffer;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up args, so it is started again before the second vsnprintf into a buffer
  // of n + 1 bytes; the resize drops the terminating zero.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

void Fail(const std::string& what) {
  // Flushing first keeps anything printed to standard output ahead of the error message.
  std::fflush(stdout);
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace bench
