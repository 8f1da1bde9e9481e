// Whether this machine can verify addresses at all: a short check, before
// the first probe of a list (and cached in the store for an hour), that some
// mail server's port 25 (or the configured proxy) can be reached, and that
// the HELO name is a fully qualified name whose address is ours and whose
// PTR points back. When port 25 is unreachable everywhere, no check here can
// get an answer from a mail server, and every check says so instead of a
// per-domain Unknown.
#pragma once

#include <chrono>
#include <string>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/settings.h"
#include "component/store/memory.h"

namespace verifier {

struct HostFinding {
  bool can_verify = true;  // false: no mail server's port 25 could be reached from here
  std::string finding;     // one sentence without a final period ("" when nothing is wrong); when
                           // can_verify is false it begins "cannot verify from this machine: "
  bool from_store = false; // the finding was remembered, not found just now
};

// The whole check takes at most this long (DNS, the connections, the HELO
// name's lookups), and each connection at most kHostConnectTime.
constexpr std::chrono::seconds kHostCheckTime{6};
constexpr std::chrono::seconds kHostConnectTime{3};

// Tries, all at once, to connect to smtp_port of the first mail server of
// each of settings.host_check_domains (through the proxy when one is set),
// then judges helo_name against the address our connection used. memory
// (may be null) gives a finding of the last hour, and keeps this one;
// every step goes to log. Ends by deadline (when sooner than
// kHostCheckTime from now) and at once when cancel (may be null) fires.
//
// can_verify is false only when connections were tried and none was made:
// a DNS failure, running out of time or a cancel leaves it true and says so.
HostFinding CheckThisHost(const Settings& settings, CheckMemory* memory, CheckLog& log,
                          std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                          const CancelSignal* cancel = nullptr);

}  // namespace verifier
