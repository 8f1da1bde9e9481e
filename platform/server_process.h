// Starting a local server process and making sure it never outlives us.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace com {

// The descriptor on which a started server finds its connection to the client.
constexpr int kServerChannelFd = 3;

// A started server process. Destroying it waits a bounded time for the
// process to end by itself (it does once its connection closes), then kills
// it; either way it is reaped. It is signalled and waited for through a
// pidfd taken at start, so a pid the system has given to another process
// since (the server reaped elsewhere) is never touched; where pidfds are
// missing, through its pid only while waitpid shows it still unreaped.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Reap(); }
  ServerProcess(ServerProcess&& other) noexcept : pid_(other.pid_), pidfd_(std::move(other.pidfd_)) {
    other.pid_ = -1;
  }
  ServerProcess& operator=(ServerProcess&&) = delete;

  // Runs the program open at program (any descriptor of it, O_PATH will
  // do), so that what starts is exactly the file that was judged, with
  // argv {name, "-Embedding"}, standard input and output on /dev/null,
  // standard error shared, the server's end of the connection on
  // kServerChannelFd, every other descriptor closed (a script's interpreter
  // keeps the one it reads the script from, as /dev/fd/4) and the
  // client's signal handlers and mask not inherited. Returns "" or why it
  // could not be started.
  std::string Start(const std::string& name, int program, UniqueFd& client_end);
  void Kill();
  void Reap();
  pid_t pid() const { return pid_; }

 private:
  // True once the process has ended and been reaped.
  bool WaitForExit(int timeout_ms);
  // Without a pidfd: whether the child is still ours and unreaped.
  bool StillOurs();
  pid_t pid_ = -1;
  UniqueFd pidfd_;
};

}  // namespace com
