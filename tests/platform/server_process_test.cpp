// Starting a server: what it is started with, and a reaper that acts only
// through its pidfd, so that once the server has been reaped elsewhere and
// its pid handed to another process, killing and reaping the server leaves
// that process alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/server_process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

com::UniqueFd OpenProgram(const std::string& path) { return com::UniqueFd(open(path.c_str(), O_PATH | O_CLOEXEC)); }

// Writes text as a script of its own directory and starts it as a server:
// what Start says, "" once it runs.
struct ScriptServer {
  std::string Start(const std::string& text) {
    testing_support::WriteScript(path, text);
    const com::UniqueFd program = OpenProgram(path.string());
    return server.Start(path.string(), program.get(), connection);
  }

  testing_support::TempDir dir{"server-process"};
  fs::path path = dir.path / "server";
  com::ServerProcess server;
  com::UniqueFd connection;
};

std::string LinkTarget(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// Signal n's bit in a /proc/PID/status mask.
bool InMask(const std::string& hex, int n) {
  return (std::stoull(hex, nullptr, 16) >> (n - 1)) & 1;
}

TEST(ServerProcess, StartsWithTheConnectionAloneDefaultSignalsAndItsOwnGroup) {
  // What a careless client might hold or set: a descriptor without
  // close-on-exec, ignored and handled signals, a blocked one.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const auto old_pipe = signal(SIGPIPE, SIG_IGN);
  const auto old_int = signal(SIGINT, SIG_IGN);
  const auto old_hup = signal(SIGHUP, SIG_IGN);
  const auto old_usr1 = signal(SIGUSR1, [](int) {});
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);

  com::ServerProcess server;
  com::UniqueFd connection;
  const com::UniqueFd program = OpenProgram(STARTED_SERVER_REPORT_PATH);
  const std::string started = server.Start("reporter", program.get(), connection);

  close(stray);
  signal(SIGPIPE, old_pipe);
  signal(SIGINT, old_int);
  signal(SIGHUP, old_hup);
  signal(SIGUSR1, old_usr1);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_EQ(started, "");

  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(connection.get(), buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  server.Reap();

  std::map<std::string, std::string> fds;
  std::string args, blocked, ignored, own_group;
  std::istringstream lines(report);
  for (std::string key; lines >> key;) {
    std::string rest;
    std::getline(lines, rest);
    rest = rest.substr(rest.find_first_not_of(' '));
    if (key == "fd") fds[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
    if (key == "arg") args += rest + " ";
    if (key == "SigBlk:") blocked = rest;
    if (key == "SigIgn:") ignored = rest;
    if (key == "pgid-is-own-pid") own_group = rest;
  }
  EXPECT_EQ(args, "reporter -Embedding ");
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["1"], "/dev/null");
  EXPECT_EQ(fds["2"], LinkTarget("/proc/self/fd/2")) << "standard error is shared";
  EXPECT_EQ(fds["3"].rfind("socket:", 0), 0u) << fds["3"];
  EXPECT_EQ(fds.size(), 4u) << report;
  ASSERT_FALSE(blocked.empty()) << report;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << "no signal blocked";
  for (int n : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) EXPECT_FALSE(InMask(ignored, n)) << "signal " << n;
  EXPECT_TRUE(InMask(ignored, SIGHUP)) << "what the caller ignores otherwise stays ignored, as across exec";
  EXPECT_EQ(own_group, "1") << "a process group of its own: a terminal's Ctrl-C is the client's to act on";
}

TEST(ServerProcess, AProgramThatCannotRunIsReportedAndNothingIsLeft) {
  ScriptServer text;
  const std::string error = text.Start("not a program\n");
  EXPECT_EQ(error, text.path.string() + ": " + std::strerror(ENOEXEC));
  EXPECT_EQ(text.server.pid(), -1);
  EXPECT_LT(text.connection.get(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the failed child was reaped";
}

// Makes the next fork in this pid namespace take pid, if the system lets us.
bool NextPidWillBe(pid_t pid) {
  std::FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (!f) return false;
  const bool ok = std::fprintf(f, "%d", pid - 1) > 0;
  return std::fclose(f) == 0 && ok;
}

TEST(ServerProcess, AReusedPidIsNeverSignalled) {
  ScriptServer script;
  ASSERT_EQ(script.Start("#!/bin/sh\nexec sleep 30\n"), "");
  com::ServerProcess& server = script.server;
  const pid_t pid = server.pid();
  // Someone else (a SIGCHLD handler, say) reaps the server first.
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);

  // An innocent process gets the freed pid.
  pid_t innocent = -1;
  for (int attempt = 0; attempt < 20 && innocent != pid; ++attempt) {
    if (innocent > 0) {
      kill(innocent, SIGKILL);
      waitpid(innocent, nullptr, 0);
    }
    if (!NextPidWillBe(pid)) break;
    innocent = fork();
    if (innocent == 0) {
      pause();
      _exit(0);
    }
  }
  if (innocent != pid) {
    if (innocent > 0) {
      kill(innocent, SIGKILL);
      waitpid(innocent, nullptr, 0);
    }
    GTEST_SKIP() << "cannot choose the next pid here (needs root in this pid namespace)";
  }

  server.Kill();
  server.Reap();
  EXPECT_EQ(waitpid(innocent, nullptr, WNOHANG), 0) << "the process now holding the pid was killed or reaped";
  kill(innocent, SIGKILL);
  waitpid(innocent, nullptr, 0);
}

}  // namespace
