#include "component/cancel_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <cerrno>

namespace verifier {

CancelSignal::CancelSignal() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
}

CancelSignal::~CancelSignal() {
  close(pipe_[0]);
  close(pipe_[1]);
}

void CancelSignal::Fire() {
  if (fired_.exchange(true, std::memory_order_acq_rel)) return;
  const char byte = 1;
  // The pipe is empty until now, so this one byte always fits.
  [[maybe_unused]] ssize_t n = write(pipe_[1], &byte, 1);
}

}  // namespace verifier
