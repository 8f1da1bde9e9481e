// The POSIX side of os.h.
#include "component/os/os.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/trusted_file.h"

namespace verifier::os {

std::string StartProcess() {
  // A mail server that hangs up must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  return "";
}

std::string DefaultConfigPath() { return VERIFIER_DEFAULT_CONFIG; }

std::string SharedSettingsProblem(const std::string& path) {
  // The registry's rule: a file, and every directory above it, that only
  // root or the user running the check may change.
  com::UniqueFd file;
  std::string why;
  if (com::OpenTrustedFile(path, O_RDONLY, file, why) != com::FileTrust::kRefused) return {};
  return "the settings file " + path + " " + why +
         "; it is used only when no user but root or the one running the check could have changed it";
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string DefaultStorePath(std::string& why) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && IsAbsolutePath(cache)) {
    base = cache;
  } else {
    // A relative $XDG_CACHE_HOME is to be ignored, as the base directory
    // convention says.
    const char* home = std::getenv("HOME");
    if (!home || !IsAbsolutePath(home)) {
      why = "neither $XDG_CACHE_HOME nor $HOME names an absolute folder";
      return {};
    }
    base = std::string(home) + "/.cache";
  }
  why.clear();
  return base + "/verify/store.sqlite3";
}

namespace {

// Makes the per-user folders above path (the cache folder and verify/ in
// it) that are missing, each for its owner alone; the home folder above
// them must exist.
std::string MakeOwnerFolders(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string cache = folder.substr(0, folder.rfind('/'));
  for (const std::string& made : {cache, folder}) {
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return "the store's folder " + made + " cannot be made: " + SocketErrorText(errno);
  }
  return {};
}

}  // namespace

std::string StoreFileProblem(const std::string& path, bool per_user) {
  if (per_user) {
    if (std::string problem = MakeOwnerFolders(path); !problem.empty()) return problem;
  }
  // The settings file's rule: a store another account can write could feed
  // every check its verdicts. A store that does not exist yet is made on
  // open.
  com::UniqueFd file;
  std::string why;
  if (com::OpenTrustedFile(path, O_RDONLY, file, why) != com::FileTrust::kRefused) return {};
  return "the store " + path + " " + why +
         "; it is used only when no user but root or the one running the check could have changed it";
}

Socket OpenStreamSocket(int family) { return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

void CloseSocket(Socket s) {
  if (s >= 0) close(s);
}

int LastSocketError() { return errno; }

int PendingConnectError(Socket s) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

void SetNoDelay(Socket s) {
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string SocketErrorText(int error) {
  // Our own limit, not the network's: say so rather than blame a server.
  if (error == EMFILE) return "the checker has no file descriptors left (EMFILE: raise ulimit -n)";
  if (error == ENFILE) return "the system has no file descriptors left (ENFILE)";
  // Checks run on several threads: the reentrant form (the GNU one returns
  // its text, which need not be in buffer), in lower case.
  char buffer[128];
  std::string text = strerror_r(error, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool ConnectInProgress(int error) { return error == EINPROGRESS; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool Interrupted(int error) { return error == EINTR; }

SocketError Classify(int error) {
  switch (error) {
    case ECONNRESET:
    case EPIPE: return SocketError::Closed;
    case ECONNREFUSED: return SocketError::Refused;
    case ETIMEDOUT: return SocketError::TimedOut;
    case EMFILE:
    case ENFILE: return SocketError::NoDescriptors;
  }
  return SocketError::Other;
}

const char* SystemDnsSource() { return "/etc/resolv.conf"; }

long Send(Socket s, const char* data, std::size_t size) { return send(s, data, size, MSG_NOSIGNAL); }
long Receive(Socket s, char* data, std::size_t size) { return recv(s, data, size, 0); }

int Poll(PollFd* fds, std::size_t count, int timeout_ms) { return poll(fds, count, timeout_ms); }

Wakeup::Wakeup() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  read_.reset(ends[0]);
  write_.reset(ends[1]);
}

Wakeup::~Wakeup() = default;

void Wakeup::Fire() {
  const char byte = 1;
  // The pipe is empty until now, so this one byte always fits.
  [[maybe_unused]] ssize_t n = write(write_.get(), &byte, 1);
}

bool RandomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace verifier::os
