// The deliverability stage for many mailboxes of one domain at once: DNS
// once, and as few SMTP sessions as the server allows, each carrying many
// RCPTs, each mailbox keeping its own answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "component/cancel_signal.h"
#include "component/check_log.h"
#include "component/probe/deliverability.h"
#include "component/settings.h"
#include "component/store/memory.h"

namespace verifier {

// One mailbox of a domain, as a list check asks about it.
struct MailboxQuery {
  ProbeTarget target;                              // every query of a group has the same ascii_domain; none a literal
  std::chrono::steady_clock::time_point deadline;  // this mailbox's own
  CheckLog* log = nullptr;                         // this mailbox's log
  CheckMemory* memory = nullptr;                   // what checks learnt; may be null
};

// Called once per query, from the calling thread, as soon as that mailbox's
// verdict is known.
using MailboxDone = std::function<void(std::size_t index, ProbeResult result)>;

// The deliverability stage of a group of mailboxes of one domain.
using GroupProber = std::function<void(std::vector<MailboxQuery>& queries, const Settings& settings,
                                       const CancelSignal& cancel, const MailboxDone& done)>;

// Shares DNS and sessions across the group; never answers a mailbox after
// its deadline, and answers every one still open at once with vrCancelled
// when cancel fires.
void ProbeMailboxes(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
                    const MailboxDone& done);

}  // namespace verifier
