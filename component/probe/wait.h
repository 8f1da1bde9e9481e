// Waiting on sockets under a deadline, woken at once by a cancel.
#pragma once

#include <chrono>
#include <vector>

#include "component/cancel_signal.h"
#include "component/os/os.h"

namespace verifier {

using Clock = std::chrono::steady_clock;

enum class WaitResult { Ready, TimedOut, Cancelled };

// Milliseconds from now until deadline, rounded up, never negative.
int MillisecondsUntil(Clock::time_point deadline);

// Polls fds (their revents are filled in) together with the cancel signal
// until one is ready, the deadline passes or the signal fires. poll_ms, when
// not negative, ends the wait earlier with Ready and no revents set (the DNS
// library's own retry timer).
WaitResult WaitForFds(std::vector<os::PollFd>& fds, Clock::time_point deadline, const CancelSignal& cancel,
                      int poll_ms = -1);

}  // namespace verifier
