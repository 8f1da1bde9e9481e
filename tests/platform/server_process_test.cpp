// The reaper acts only through its pidfd: once the server has been reaped
// elsewhere and its pid handed to another process, killing and reaping the
// server must leave that process alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/server_process.h"

namespace fs = std::filesystem;

namespace {

// Makes the next fork in this pid namespace take pid, if the system lets us.
bool NextPidWillBe(pid_t pid) {
  std::FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (!f) return false;
  const bool ok = std::fprintf(f, "%d", pid - 1) > 0;
  return std::fclose(f) == 0 && ok;
}

TEST(ServerProcess, AReusedPidIsNeverSignalled) {
  const fs::path script = fs::temp_directory_path() / ("server-process-" + std::to_string(getpid()) + ".sh");
  std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(script, fs::perms::owner_all);
  com::ServerProcess server;
  com::UniqueFd connection;
  ASSERT_EQ(server.Start(script.string(), connection), "");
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
  fs::remove(script);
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
