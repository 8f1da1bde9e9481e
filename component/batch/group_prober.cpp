#include "component/batch/group_prober.h"

namespace verifier {

void ProbeGroupOneByOne(std::vector<MailboxQuery>& queries, const Settings& settings, const CancelSignal& cancel,
                        const MailboxDone& done) {
  const auto no_stage = [](CheckStatus) {};
  for (std::size_t i = 0; i < queries.size(); ++i) {
    MailboxQuery& query = queries[i];
    // The probe itself answers a passed deadline or a fired cancel at once.
    done(i, ProbeDeliverability(query.target, settings, query.deadline, cancel, *query.log, no_stage, query.memory));
  }
}

}  // namespace verifier
