#include "tests/console/client_runner.h"
#include "tests/console/runner_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/class_registry.h"
#include "verifier/email_verifier.h"

namespace fs = std::filesystem;

namespace {

// No run in the suite takes near this long; it only keeps a broken client
// from hanging the suite.
constexpr int kRunLimitMs = 30000;

}  // namespace

std::string ClientPath() { return VERIFY_CLIENT_PATH; }
std::string ScriptedComponentPath() { return SCRIPTED_COMPONENT_PATH; }

ClientResult RunClient(const ClientRun& run) {
  if (!run.prompt_name.empty()) throw std::runtime_error("a command prompt's line runs on Windows only");
  runner::TempDir dir("verify-test");
  const fs::path registry = dir.path / "registry";
  fs::create_directory(registry);
  if (run.registered) {
    const std::string server = run.server_path.empty() ? ScriptedComponentPath() : run.server_path;
    runner::WriteFile(registry / com::GuidToString(CLSID_EmailVerifier), "LocalServer32 = " + server + "\n");
  }
  const fs::path record = dir.path / "record";
  runner::WriteFile(dir.path / "scenario", run.scenario + "\nrecord " + record.string() + "\n");

  std::map<std::string, std::string> env = {{"LC_ALL", "C.UTF-8"},
                                             {"COM_REGISTRY_PATH", registry.string()},
                                             {"SCRIPTED_SCENARIO", (dir.path / "scenario").string()}};
  for (const auto& [key, value] : run.env) env[key] = value;
  runner::CStrings envp(runner::EnvironmentWith(env));

  std::vector<std::string> arg_strings = run.wrapper;
  if (arg_strings.empty()) {
    std::istringstream words(std::getenv("VERIFY_CLIENT_WRAPPER") ? std::getenv("VERIFY_CLIENT_WRAPPER") : "");
    for (std::string word; words >> word;) arg_strings.push_back(word);
  }
  arg_strings.push_back(ClientPath());
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  runner::CStrings argv(std::move(arg_strings));

  const runner::ChildStreams streams = runner::OpenChildStreams(run.terminal, run.input.has_value());
  int out_pipe[2] = {streams.out[0], streams.out[1]};
  const int* in_pipe = streams.in;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  runner::AddClientStreams(&actions, run, streams);
  // The client starts with the standard descriptors only, whatever the test
  // runner left open without close-on-exec, so limits on them mean the same.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (run.stray_descriptor) posix_spawn_file_actions_addopen(&actions, 9, "/dev/null", O_RDONLY, 0);
  // The client starts with default signal handling, as from a shell, even
  // though this process ignores SIGPIPE while it feeds standard input.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv.get()[0], &actions, &attributes, argv.get(), envp.get());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (run.input && !run.terminal) close(in_pipe[0]);
  if (spawned != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));

  std::thread feeder;
  if (run.input && !run.terminal) feeder = runner::FeedInput(in_pipe[1], *run.input);

  ClientResult result;
  const auto start = std::chrono::steady_clock::now();
  const int limit = run.kill_after_ms > 0 ? run.kill_after_ms : kRunLimitMs;
  char buffer[65536];
  bool typed = false;
  int status = 0;
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (elapsed >= limit) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{out_pipe[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(limit - elapsed)) <= 0) continue;
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;  // a terminal reports EIO once the client has closed it
    result.out.append(buffer, static_cast<size_t>(n));
    if (run.hang_up_after > 0 && result.out.size() >= run.hang_up_after) {
      // Leave the client writing into a pipe nobody reads; wait for its end.
      close(out_pipe[0]);
      out_pipe[0] = -1;
      waitpid(pid, &status, 0);
      pid = -1;
      break;
    }
    if (run.terminal && run.input && !typed && result.out.find("Enter email for verify: ") != std::string::npos) {
      typed = true;
      if (write(out_pipe[0], run.input->data(), run.input->size()) < 0) break;
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (pid > 0) waitpid(pid, &status, 0);
  if (feeder.joinable()) feeder.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::istringstream lines(runner::ReadFile(record));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("pid ", 0) == 0)
      result.server_pid = std::stoi(line.substr(4));
    else if (line.rfind("fds", 0) == 0)
      result.server_fds = line;
    else
      result.record.push_back(line);
  }
  return result;
}
