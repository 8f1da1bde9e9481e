// The deliverability stage for a group of mailboxes, one mailbox after the
// other: each through the single check's probe, with its own deadline, log
// and memory. What a list uses for address literals, which the prober that
// shares sessions (ProbeMailboxes) does not take.
#pragma once

#include <cstddef>
#include <vector>

#include "component/cancel_signal.h"
#include "component/probe/mailbox_batch.h"
#include "component/settings.h"

namespace verifier {

// A GroupProber: answers each query in order, in the calling thread; a
// query whose deadline has passed, or every one once cancel fires, is
// answered without asking anyone.
void ProbeGroupOneByOne(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
                        const MailboxDone& done);

}  // namespace verifier
