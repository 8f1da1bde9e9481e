// RunClient for the Windows client under Wine: the transcript suite's rows,
// run against mailverify.exe with the scripted component registered as a real
// COM local server in a Wine prefix (tests/wine/prefix.sh made it).
//
// The runner takes from its environment (tests/wine/run.sh sets them):
//   VERIFY_WINE_CLIENT    the client, mailverify.exe (Unix path)
//   VERIFY_WINE_SCENARIO  the scenario file the registration names
//   VERIFY_WINE_REG       the .reg file that registers the scripted component
// The Windows locale follows LC_ALL, which run.sh fixes for every run.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/console/client_runner.h"
#include "tests/console/runner_support.h"
#include "tests/support/scratch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Wine under emulation takes seconds to start a process, and a server that
// ends before handing out its object is only given up on after Wine's own
// 30 s; this only keeps a broken client from hanging the suite.
constexpr int kRunLimitMs = 90000;
// How long a server may take to go once its client has ended.
constexpr int kServerExitLimitMs = 30000;

const char kClassKey[] = "HKCR\\CLSID\\{5C523A2E-EA50-4A3F-B0BA-1875402FC4D4}";

std::string Required(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run tests/wine/run.sh)");
  return value;
}

// The Windows name of a Unix path, through the Z: drive.
std::string WinPath(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// Runs `wine ARGS...` to the end (a registry change); throws on failure.
void Wine(std::vector<std::string> args) {
  args.insert(args.begin(), "wine");
  testing_support::CStrings argv(std::move(args));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "wine", &actions, nullptr, argv.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("spawn wine: ") + std::strerror(spawned));
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("wine " + args[1] + " " + args[2] + " failed");
}

// The class registration as the next run needs it: the scripted component
// (the .reg file), none at all, or another server command. Changed only
// when it differs from the last run's, as each change costs a Wine process.
void Register(const ClientRun& run) {
  static std::string current = "scripted";
  const std::string wanted = !run.registered ? "none" : run.server_path.empty() ? "scripted" : run.server_path;
  if (wanted == current) return;
  if (wanted == "scripted") {
    Wine({"reg", "import", WinPath(Required("VERIFY_WINE_REG"))});
  } else if (wanted == "none") {
    Wine({"reg", "delete", kClassKey, "/f"});
  } else {
    Wine({"reg", "add", std::string(kClassKey) + "\\LocalServer32", "/ve", "/d", WinPath(wanted), "/f"});
  }
  current = wanted;
}

// Unix processes of this suite's local servers: COM starts them with
// -Embedding after the registered command line, which names this suite's
// scenario file (another suite may run beside this one in its own prefix).
std::set<int> LocalServers() {
  static const std::string ours = WinPath(Required("VERIFY_WINE_SCENARIO")) + " -Embedding";
  std::set<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testing_support::ReadFile(entry.path() / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    const int pid = std::stoi(name);
    if (cmdline.find(ours) != std::string::npos && ProcessAlive(pid)) pids.insert(pid);
  }
  return pids;
}

}  // namespace

std::string ClientPath() { return Required("VERIFY_WINE_CLIENT"); }
static std::string ConsoleHostPath() {
  return (fs::path(ClientPath()).parent_path().parent_path() / "tests/wine/console_host.exe").string();
}

// The one prefix.sh registers: build/tests/scripted beside build/console.
std::string ScriptedComponentPath() {
  return (fs::path(ClientPath()).parent_path().parent_path() / "tests/scripted/scripted_component.exe").string();
}

ClientResult RunClient(const ClientRun& run) {
  if (run.stdin_closed || run.hang_up_after > 0 || !run.wrapper.empty() || run.stray_descriptor)
    throw std::runtime_error("the Wine runner has no closed input, stray descriptors, hang-ups or wrappers");
  // A server left by an earlier run whose client was killed waits for a
  // rundown that never comes; it is ours, so it goes before the next run.
  for (const int pid : LocalServers()) kill(pid, SIGKILL);

  testing_support::TempDir dir("verify-wine-test");
  Register(run);
  const fs::path record = dir.path / "record";
  testing_support::WriteFile(Required("VERIFY_WINE_SCENARIO"), run.scenario + "\nrecord " + WinPath(record) + "\n");

  testing_support::CStrings envp(testing_support::EnvironmentWith(run.env));
  std::vector<std::string> arg_strings{"wine"};
  // On a console: console_host.exe runs the client there and leaves the
  // screen in a file; what Wine paints on the terminal is not looked at.
  const fs::path typed = dir.path / "typed.txt";
  const fs::path screen = dir.path / "screen.txt";
  if (!run.program.empty()) throw std::runtime_error("the Wine runner runs the client alone");
  if (run.terminal) {
    testing_support::WriteFile(typed, run.input.value_or(""));
    arg_strings.insert(arg_strings.end(), {ConsoleHostPath(), std::to_string(run.console_code_page),
                                           WinPath(typed), WinPath(screen)});
  }
  if (!run.prompt_name.empty()) {
    if (run.terminal) throw std::runtime_error("the Wine runner has no console for a prompt's line");
    // One argument: cmd.exe gets it quoted and runs what is inside.
    std::string line = "cd /d " + WinPath(fs::path(ClientPath()).parent_path()) + " && " + run.prompt_name;
    for (const std::string& arg : run.args) line += " " + arg;
    arg_strings.insert(arg_strings.end(), {"cmd", "/c", line});
  } else {
    arg_strings.push_back(ClientPath());
    arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  }
  testing_support::CStrings argv(std::move(arg_strings));

  const std::set<int> servers_before = LocalServers();
  runner::StartedClient client = runner::StartClient(run, argv, envp, nullptr);
  const pid_t pid = client.pid;

  ClientResult result;
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(run.kill_after_ms > 0 ? run.kill_after_ms : kRunLimitMs);
  bool killed = false;
  std::set<int> servers;
  for (;;) {
    const runner::Output got = runner::ReadOutput(client.out, limit, result.out);
    if (got == runner::Output::TimedOut) {
      // The server is found before its client goes, while it still has one.
      for (const int server : LocalServers())
        if (!servers_before.count(server)) servers.insert(server);
      kill(pid, SIGKILL);
      killed = true;
      // What the client wrote before it died is still in the pipe.
      while (runner::ReadOutput(client.out, std::chrono::steady_clock::now() + std::chrono::seconds(2), result.out) ==
             runner::Output::Read) {
      }
      break;
    }
    if (got == runner::Output::Ended) break;
  }
  close(client.out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (client.feeder.joinable()) client.feeder.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.terminal) result.out = fs::exists(screen) ? testing_support::ReadFile(screen) : "";

  // The server's last lines may land after its client has gone: wait, within
  // a limit, for it to end. One that does not is the one the suite reports.
  if (!killed) {
    for (const int server : LocalServers())
      if (!servers_before.count(server)) servers.insert(server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerExitLimitMs);
    for (const int server : servers)
      while (ProcessAlive(server) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const int server : servers)
    if (ProcessAlive(server)) result.server_pid = server;

  // The record is a Windows text file (CR LF), and its "pid" is a Windows
  // process id, which means nothing here.
  std::istringstream lines(testing_support::ReadFile(record));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("pid ", 0) != 0) result.record.push_back(line);
  }
  return result;
}
