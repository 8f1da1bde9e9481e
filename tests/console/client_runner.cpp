/*
 * Runs one client process against a scripted component registered in a scratch registry, then
 * collects what the client wrote, how it ended and what the component recorded. The scenario file
 * gets a line naming the record file, the environment and argv are assembled, and
 * runner::StartClient spawns the child with extra descriptor and signal settings. Output is then
 * read chunk by chunk until it ends, the time limit passes or a hang-up size is reached; on a
 * terminal, input is typed once the prompt appears. Afterwards the child is reaped, any feeder
 * thread joined and the record split into pid, fds and other lines.
 */
#include "tests/console/client_runner.h"
#include "tests/console/runner_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/client_report.h"
#include "tests/support/scratch.h"
#include "tests/support/test_registry.h"

namespace fs = std::filesystem;

namespace {

// No run in the suite takes near this long; it only keeps a broken client
// from hanging the suite.
constexpr int kRunLimitMs = 30000;

}  // namespace

std::string ClientPath() { return VERIFY_CLIENT_PATH; }
std::string ScriptedComponentPath() { return SCRIPTED_COMPONENT_PATH; }

ClientResult RunClient(const ClientRun& run) {
  // Any run naming prompt_name throws here, before a registry or process exists.
  if (!run.prompt_name.empty()) throw std::runtime_error("a command prompt's line runs on Windows only");
  const testing_support::TestRegistry registry("verify-test");
  // With registered false nothing is registered, so the client finds no class at all.
  if (run.registered) registry.Register(run.server_path.empty() ? ScriptedComponentPath() : run.server_path);
  const fs::path record = registry.dir() / "record";
  // The appended "record PATH" line makes the component write its record where this function reads
  // it after the client ends.
  testing_support::WriteFile(registry.dir() / "scenario", run.scenario + "\nrecord " + record.string() + "\n");

  std::map<std::string, std::string> env = {{"LC_ALL", "C.UTF-8"},
                                             {"COM_REGISTRY_PATH", registry.registry().string()},
                                             {"SCRIPTED_SCENARIO", (registry.dir() / "scenario").string()}};
  // Entries in run.env replace the three defaults; setting LC_ALL there, for example, overrides
  // C.UTF-8.
  for (const auto& [key, value] : run.env) env[key] = value;
  testing_support::CStrings envp(testing_support::EnvironmentWith(env));

  std::vector<std::string> arg_strings = run.wrapper;
  if (arg_strings.empty()) {
    // The environment variable is consulted only when run.wrapper is empty; "valgrind --quiet"
    // becomes two words placed before the program.
    std::istringstream words(std::getenv("VERIFY_CLIENT_WRAPPER") ? std::getenv("VERIFY_CLIENT_WRAPPER") : "");
    for (std::string word; words >> word;) arg_strings.push_back(word);
  }
  arg_strings.push_back(run.program.empty() ? ClientPath() : run.program);
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  testing_support::CStrings argv(std::move(arg_strings));

  runner::StartedClient client =
      runner::StartClient(run, argv, envp, [&run](posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes) {
        // The client starts with the standard descriptors only, whatever the
        // test runner left open without close-on-exec, so limits on them
        // mean the same.
        posix_spawn_file_actions_addclosefrom_np(actions, 3);
        // File actions run in order, so descriptor 9 is opened after closefrom has run and
        // survives it; opened without O_CLOEXEC, the client inherits it.
        if (run.stray_descriptor) posix_spawn_file_actions_addopen(actions, 9, "/dev/null", O_RDONLY, 0);
        // The client starts with default signal handling, as from a shell,
        // even though this process ignores SIGPIPE while it feeds standard
        // input.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(attributes, &defaults);
        posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF);
      });
  // A local copy, so the hang-up branch can mark the child as already reaped and the final waitpid
  // is skipped.
  pid_t pid = client.pid;

  ClientResult result;
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(run.kill_after_ms > 0 ? run.kill_after_ms : kRunLimitMs);
  bool typed = false;
  int status = 0;
  for (;;) {
    // Each call appends at most one read to result.out, so the checks below run after every chunk.
    const runner::Output got = runner::ReadOutput(client.out, limit, result.out);
    if (got == runner::Output::TimedOut) {
      // The killed child is reaped below; a signal death gives exit_code -1.
      kill(pid, SIGKILL);
      break;
    }
    if (got == runner::Output::Ended) break;
    // Reads come in chunks, so out may pass the bound: with hang_up_after 100 and a 4096-byte
    // first chunk, all 4096 bytes are kept.
    if (run.hang_up_after > 0 && result.out.size() >= run.hang_up_after) {
      // Leave the client writing into a pipe nobody reads; wait for its end.
      close(client.out);
      client.out = -1;
      waitpid(pid, &status, 0);
      pid = -1;
      break;
    }
    // On a terminal client.out is the pseudo-terminal master, so writing to it types the input; it
    // is typed only once, at the first prompt seen.
    if (run.terminal && run.input && !typed && result.out.find(testing_support::kPrompt) != std::string::npos) {
      typed = true;
      if (write(client.out, run.input->data(), run.input->size()) < 0) break;
    }
  }
  if (client.out >= 0) close(client.out);
  if (pid > 0) waitpid(pid, &status, 0);
  // Joined only after the child is reaped: the feeder's writes then fail once the child is gone,
  // so the join cannot wait forever.
  if (client.feeder.joinable()) client.feeder.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::istringstream lines(testing_support::ReadFile(record));
  std::string line;
  while (std::getline(lines, line)) {
    // Lines starting "pid " fill server_pid, lines starting "fds" fill server_fds; all others stay
    // in record in file order.
    if (line.rfind("pid ", 0) == 0)
      result.server_pid = std::stoi(line.substr(4));
    else if (line.rfind("fds", 0) == 0)
      result.server_fds = line;
    else
      result.record.push_back(line);
  }
  return result;
}
