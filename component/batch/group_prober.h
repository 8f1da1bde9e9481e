// The deliverability stage for a group of mailboxes, one mailbox after the
// other: each through the single check's probe, with its own deadline, log
// and memory. What a list check uses until a prober that shares sessions
// takes its place.
#pragma once

#include <cstddef>
#include <vector>

#include "component/cancel_signal.h"
#include "component/probe/mailbox_batch.h"
#include "component/settings.h"

namespace verifier {

// A GroupProber: answers each query in order, in the calling thread; a
// query whose deadline has passed, or every one once cancel fires, is
// answered without asking anyone. Every deadline of a group starts with the
// group, so the last of a large group of a slow domain would run out of time
// before it is asked: with this prober a list gives each address a group of
// its own (kOneByOneGroupSize).
constexpr std::size_t kOneByOneGroupSize = 1;
void ProbeGroupOneByOne(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
                        const MailboxDone& done);

}  // namespace verifier
