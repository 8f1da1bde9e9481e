#include "platform/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace com {
namespace {

// How long a released server has to end by itself before it is killed.
constexpr int kExitGraceMs = 5000;

// waitid's P_PIDFD (Linux 5.4), which glibc's idtype_t does not name.
const idtype_t kPidfdId = static_cast<idtype_t>(3);

// The pidfd calls go to the kernel directly: glibc's <sys/pidfd.h> wrappers
// came in 2.36 and Debian 12's first release of that header lacks the C
// linkage a C++ program needs, so the header's version would decide whether
// the client links.
int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string ServerProcess::Start(const std::string& path, UniqueFd& client_end) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::string("socketpair: ") + std::strerror(errno);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  // Keep both ends clear of the standard descriptors: a caller started with
  // stdout closed would otherwise print into the connection. The server's
  // end must also not be kServerChannelFd already, as dup2 onto the same
  // number would leave close-on-exec set.
  for (UniqueFd* end : {&ours, &theirs}) {
    if (end->get() > kServerChannelFd) continue;
    UniqueFd moved(fcntl(end->get(), F_DUPFD_CLOEXEC, kServerChannelFd + 1));
    if (moved.get() < 0) return std::string("fcntl: ") + std::strerror(errno);
    *end = std::move(moved);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kServerChannelFd);
  // Whatever else the client holds, even what it inherited without
  // close-on-exec, is not the server's.
  posix_spawn_file_actions_addclosefrom_np(&actions, kServerChannelFd + 1);
  // The server starts with default signal handling whatever the client set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char embedding[] = "-Embedding";
  std::string program = path;
  char* argv[] = {program.data(), embedding, nullptr};
  pid_t pid;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return path + ": " + std::strerror(error);
  // Not yet reaped, so the pid can only be our child's. Without pidfds (an
  // old kernel, or a tool such as valgrind that does not pass the call on)
  // the pid alone is used, and only while waitpid shows the child unreaped,
  // when no other process can hold its number.
  pid_ = pid;
  pidfd_ = UniqueFd(PidfdOpen(pid));
  client_end = std::move(ours);
  return {};
}

bool ServerProcess::StillOurs() {
  if (pid_ < 0) return false;
  if (pidfd_.get() >= 0) return true;
  int status;
  pid_t done;
  while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == 0) return true;
  pid_ = -1;  // reaped now, or by someone else: either way no longer ours
  return false;
}

void ServerProcess::Kill() {
  if (pidfd_.get() >= 0) {
    PidfdSendSignal(pidfd_.get(), SIGKILL);
  } else if (StillOurs()) {
    kill(pid_, SIGKILL);
  }
}

bool ServerProcess::WaitForExit(int timeout_ms) {
  if (pidfd_.get() < 0) {
    for (int waited = 0; StillOurs(); waited += 5) {
      if (waited >= timeout_ms) return false;
      usleep(5000);
    }
    return true;
  }
  pollfd pfd{pidfd_.get(), POLLIN, 0};
  while (poll(&pfd, 1, timeout_ms) < 0 && errno == EINTR) {
  }
  siginfo_t info{};
  // ECHILD: reaped already, by someone else; ended all the same.
  const int done = waitid(kPidfdId, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
  return (done == 0 && info.si_pid != 0) || (done < 0 && errno == ECHILD);
}

void ServerProcess::Reap() {
  if (pid_ < 0) return;
  if (!WaitForExit(kExitGraceMs)) {
    Kill();
    if (pidfd_.get() >= 0) {
      siginfo_t info;
      while (waitid(kPidfdId, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0 && errno == EINTR) {
      }
    } else if (pid_ >= 0) {
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  pidfd_.Reset();
  pid_ = -1;
}

}  // namespace com
