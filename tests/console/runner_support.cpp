#include "tests/console/runner_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/console/client_runner.h"

namespace runner {

namespace {

// The child's standard output (and, on a terminal, its input too): read
// from out[0], the child gets out[1]; with input and no terminal, in[1] is
// written and the child gets in[0]. Every descriptor is close-on-exec.
struct ChildStreams {
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
};

ChildStreams OpenChildStreams(bool terminal, bool input) {
  ChildStreams streams;
  if (terminal) {
    // One terminal serves as both; the parent keeps the master side.
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    streams.out[0] = master;
    streams.out[1] = slave;
    return streams;
  }
  if (pipe2(streams.out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (input && pipe2(streams.in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return streams;
}

// Writes text to fd from another thread, then closes fd: the child may not
// read it all, and must not block the reader of its output. SIGPIPE is
// ignored from then on in this process.
std::thread FeedInput(int fd, std::string text) {
  signal(SIGPIPE, SIG_IGN);
  return std::thread([fd, text = std::move(text)] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}

void AddClientStreams(posix_spawn_file_actions_t* actions, const ClientRun& run, const ChildStreams& streams) {
  if (run.terminal)
    posix_spawn_file_actions_adddup2(actions, streams.out[1], STDIN_FILENO);
  else if (run.input)
    posix_spawn_file_actions_adddup2(actions, streams.in[0], STDIN_FILENO);
  else if (run.stdin_closed)
    posix_spawn_file_actions_addclose(actions, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (run.stdout_closed)
    posix_spawn_file_actions_addclose(actions, STDOUT_FILENO);
  else if (!run.stdout_file.empty())
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, run.stdout_file.c_str(), O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(actions, streams.out[1], STDOUT_FILENO);
}

}  // namespace

StartedClient StartClient(const ClientRun& run, testing_support::CStrings& argv, testing_support::CStrings& envp,
                          const std::function<void(posix_spawn_file_actions_t*, posix_spawnattr_t*)>& prepare) {
  const ChildStreams streams = OpenChildStreams(run.terminal, run.input.has_value());
  const bool fed = run.input && !run.terminal;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  AddClientStreams(&actions, run, streams);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (prepare) prepare(&actions, &attributes);
  StartedClient client;
  const int spawned = posix_spawnp(&client.pid, argv.get()[0], &actions, &attributes, argv.get(), envp.get());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(streams.out[1]);
  if (fed) close(streams.in[0]);
  if (spawned != 0) {
    close(streams.out[0]);
    if (fed) close(streams.in[1]);
    throw std::runtime_error("spawn " + std::string(argv.get()[0]) + ": " + std::strerror(spawned));
  }
  client.out = streams.out[0];
  if (fed) client.feeder = FeedInput(streams.in[1], *run.input);
  return client;
}

Output ReadOutput(int fd, std::chrono::steady_clock::time_point limit, std::string& out) {
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Output::TimedOut;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return Output::Ended;
    out.append(buffer, static_cast<size_t>(n));
    return Output::Read;
  }
}

}  // namespace runner

