// What both client runners (POSIX and Wine) need around a child process.
#pragma once

#include <spawn.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/processes.h"

struct ClientRun;

namespace runner {

// A client started by StartClient.
struct StartedClient {
  pid_t pid = -1;
  int out = -1;        // its standard output, read here; on a terminal, typed input is written here too
  std::thread feeder;  // writing run.input to its standard input, when that is a pipe
};

// Starts argv with envp, its standard input and output as run asks (a
// terminal, a pipe fed from another thread, /dev/null, closed, a file);
// prepare adds what the runner needs more to the file actions and the
// attributes. Throws naming the cause when the child cannot start.
StartedClient StartClient(const ClientRun& run, testing_support::CStrings& argv, testing_support::CStrings& envp,
                          const std::function<void(posix_spawn_file_actions_t*, posix_spawnattr_t*)>& prepare);

// What ReadOutput found.
enum class Output { Read, Ended, TimedOut };

// Waits for the child's output on fd until limit and appends what one read
// gives to out: Read; Ended at the end of the output (a terminal reports an
// error once the child has closed it); TimedOut when limit came first.
Output ReadOutput(int fd, std::chrono::steady_clock::time_point limit, std::string& out);

}  // namespace runner
