// A one-shot signal that ends a running check early: the object that owns the
// check is going away (its client released it or disappeared).
#pragma once

#include <atomic>

#include "component/os/os.h"

namespace verifier {

// Network waits poll fd() together with their sockets, so a cancel wakes them
// at once instead of after their own timeout.
class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Fire();
  bool Fired() const { return fired_.load(std::memory_order_acquire); }
  // Readable once Fire() has been called.
  os::Socket fd() const { return wakeup_.handle(); }

 private:
  os::Wakeup wakeup_;
  std::atomic<bool> fired_{false};
};

}  // namespace verifier
