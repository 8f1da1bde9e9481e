#include "platform/server_process.h"

#include <fcntl.h>
#include <signal.h>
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

// Where the child puts the program's descriptor until exec: above the
// connection, so that closing everything higher leaves the server the
// connection alone. Both start at kFirstFreeFd or higher, clear of the
// numbers they are moved to.
constexpr int kProgramFd = kServerChannelFd + 1;
constexpr int kFirstFreeFd = kProgramFd + 1;

// What the child needs, made ready before it exists: between vfork and exec
// it shares our memory and makes system calls only.
struct Launch {
  int program;  // the judged program, close-on-exec
  int channel;  // the server's end of the connection
  char* const* argv;
  char* const* envp;
  volatile int error = 0;  // set by the child when the program did not start
};

// Signals the server starts with at their default action, whatever the
// client set.
bool ResetToDefault(int signal) {
  return signal == SIGPIPE || signal == SIGINT || signal == SIGTERM || signal == SIGCHLD;
}

[[noreturn]] void RunChild(Launch& launch) {
  // No handler of the client may run in the child, which shares its memory;
  // a signal the client ignores stays ignored, as exec would leave it.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current;
    if (signal == SIGKILL || signal == SIGSTOP || sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && !ResetToDefault(signal))) continue;
    sigaction(signal, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A process group of its own: a terminal's Ctrl-C is for the client,
  // which decides what becomes of its checks (a list tool cancels them and
  // still takes the finished ones); the server ends when the client hangs
  // up. On Windows COM starts servers apart from the client's console too.
  setpgid(0, 0);

  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) {
    launch.error = errno;
    _exit(127);
  }
  if (null > STDOUT_FILENO) close(null);
  if (dup2(launch.channel, kServerChannelFd) < 0 || dup3(launch.program, kProgramFd, O_CLOEXEC) < 0) {
    launch.error = errno;
    _exit(127);
  }
  // Whatever else the client holds, even what it inherited without
  // close-on-exec, is not the server's.
  closefrom(kProgramFd + 1);
  execveat(kProgramFd, "", launch.argv, launch.envp, AT_EMPTY_PATH);
  if (errno == ENOENT) {
    // A script: its interpreter reads it as /dev/fd/N, which a descriptor
    // closed at exec would no longer name.
    fcntl(kProgramFd, F_SETFD, 0);
    execveat(kProgramFd, "", launch.argv, launch.envp, AT_EMPTY_PATH);
  }
  launch.error = errno;
  _exit(127);
}

// Starts the child with every signal blocked until it has set its own;
// returns once it has run its program or failed to (launch.error).
pid_t Spawn(Launch& launch) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = vfork();
  if (pid == 0) RunChild(launch);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return pid;
}

}  // namespace

std::string ServerProcess::Start(const std::string& name, int program, UniqueFd& client_end) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::string("socketpair: ") + std::strerror(errno);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  UniqueFd judged(fcntl(program, F_DUPFD_CLOEXEC, kFirstFreeFd));
  if (judged.get() < 0) return std::string("fcntl: ") + std::strerror(errno);
  // Keep the ends clear of the standard descriptors, so that a caller
  // started with stdout closed does not print into the connection, and
  // clear of the numbers the child moves them to.
  for (UniqueFd* end : {&ours, &theirs}) {
    if (end->get() >= kFirstFreeFd) continue;
    UniqueFd moved(fcntl(end->get(), F_DUPFD_CLOEXEC, kFirstFreeFd));
    if (moved.get() < 0) return std::string("fcntl: ") + std::strerror(errno);
    *end = std::move(moved);
  }

  char embedding[] = "-Embedding";
  std::string argv0 = name;
  char* argv[] = {argv0.data(), embedding, nullptr};
  Launch launch{judged.get(), theirs.get(), argv, environ};
  const pid_t pid = Spawn(launch);
  if (pid < 0) return std::string("vfork: ") + std::strerror(errno);
  if (launch.error != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return name + ": " + std::strerror(launch.error);
  }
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
