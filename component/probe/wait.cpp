#include "component/probe/wait.h"

#include <climits>

namespace verifier {

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

WaitResult WaitForFds(std::vector<os::PollFd>& fds, Clock::time_point deadline, const CancelSignal& cancel,
                      int poll_ms) {
  fds.push_back({cancel.fd(), POLLIN, 0});
  for (;;) {
    for (auto& p : fds) p.revents = 0;
    if (cancel.Fired()) break;
    int timeout = MillisecondsUntil(deadline);
    const bool own_timer = poll_ms >= 0 && poll_ms < timeout;
    if (own_timer) timeout = poll_ms;
    if (timeout == 0 && !own_timer) {
      fds.pop_back();
      return WaitResult::TimedOut;
    }
    const int n = os::Poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (os::Interrupted(os::LastSocketError())) continue;
      break;  // cannot wait at all: treat as the end of the wait
    }
    if (fds.back().revents != 0) break;
    if (n > 0 || own_timer) {
      fds.pop_back();
      return WaitResult::Ready;
    }
  }
  const bool cancelled = cancel.Fired();
  fds.pop_back();
  return cancelled ? WaitResult::Cancelled : WaitResult::TimedOut;
}

}  // namespace verifier
