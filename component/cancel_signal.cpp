/*
 * Fires the signal once; later calls return without touching the wakeup again.
 */
#include "component/cancel_signal.h"

namespace verifier {

void CancelSignal::Fire() {
  if (fired_.exchange(true, std::memory_order_acq_rel)) return;
  wakeup_.Fire();
}

}  // namespace verifier
