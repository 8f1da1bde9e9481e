#include "component/probe/io.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace verifier {

IoResult FromErrno(int err) {
  if (err == ECONNRESET || err == EPIPE) return {IoStatus::Closed, "the server closed the connection"};
  if (err == ECONNREFUSED) return {IoStatus::Failed, "connection refused"};
  if (err == ETIMEDOUT) return {IoStatus::TimedOut, "connection timed out"};
  // Our own limit, not the network's: say so rather than blame a server.
  if (err == EMFILE || err == ENFILE)
    return {IoStatus::NoDescriptors, err == EMFILE ? "the checker has no file descriptors left (EMFILE: raise ulimit -n)"
                                                   : "the system has no file descriptors left (ENFILE)"};
  // Checks run on several threads: the reentrant form, in lower case to
  // sit inside a sentence ("network is unreachable").
  char buf[128];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return {IoStatus::Failed, text};
}

IoResult FromWait(WaitResult w, const char* what) {
  if (w == WaitResult::Cancelled) return {IoStatus::Cancelled, "the check was cancelled"};
  return {IoStatus::TimedOut, std::string("timed out waiting for ") + what};
}

IoResult SendAll(int fd, std::string_view data, Clock::time_point deadline, const CancelSignal& cancel) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::vector<pollfd> fds{{fd, POLLOUT, 0}};
      const WaitResult w = WaitForFds(fds, deadline, cancel);
      if (w != WaitResult::Ready) return FromWait(w, "the server to take a command");
      continue;
    }
    return FromErrno(errno);
  }
  return {};
}

IoResult RecvSome(int fd, std::string& out, Clock::time_point deadline, const CancelSignal& cancel) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      return {};
    }
    if (n == 0) return {IoStatus::Closed, "the server closed the connection"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FromErrno(errno);
    std::vector<pollfd> fds{{fd, POLLIN, 0}};
    const WaitResult w = WaitForFds(fds, deadline, cancel);
    if (w != WaitResult::Ready) return FromWait(w, "a reply");
  }
}

}  // namespace verifier
