// Benchmark 9: what a list costs the component in memory. One BatchObject
// in this process, with one heap as the server has (M_ARENA_MAX 1), its
// prober held until every address is added: the heap in use per address
// queued, per address finished and not yet handed over, and what is left
// once Next has handed every one over, against the empty object. The
// prober answers each mailbox at once, so no network is used; the
// addresses spread over 1,000 domains.
//
// usage: bench_batch_memory [addresses]   (default 200000)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "component/batch/batch_object.h"

using namespace bench;

namespace {

double HeapInUse() { return static_cast<double>(mallinfo2().uordblks); }

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_ARENA_MAX, 1);
  const long addresses = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 200000;
  std::atomic<bool> open{false};
  verifier::Settings settings;
  settings.store.kind = verifier::Settings::StoreLocation::Kind::Off;
  const double before = HeapInUse();
  {
    com::ComPtr<IEmailVerifierBatch> list;
    list.attach(new verifier::BatchObject(
        settings, "", [] { return verifier::HostFinding(); },
        [&](std::vector<verifier::MailboxQuery>& queries, const verifier::Settings&,
            const verifier::CancelSignal& cancel, const verifier::MailboxDone& done) {
          while (!open && !cancel.Fired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          for (std::size_t i = 0; i < queries.size(); ++i) {
            verifier::ProbeResult accepted(verifier::Verdict::Valid, vrMailboxAccepted,
                                           "the mail server accepted the mailbox");
            accepted.reply = {250, "2.1.5", "250 2.1.5 Ok", "mx.example.test [192.0.2.1]"};
            done(i, std::move(accepted));
          }
        }));
    if (list->put_Jobs(1) != S_OK) Fail("put_Jobs failed");
    const double empty = HeapInUse();
    for (long i = 0; i < addresses; ++i) {
      const std::string address = "user" + std::to_string(i) + "@domain" + std::to_string(i % 1000) + ".example";
      com::Bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(address.size())));
      for (std::size_t k = 0; k < address.size(); ++k) text.get()[k] = static_cast<char16_t>(address[k]);
      LONG index = -1;
      if (list->Add(text.get(), &index) != S_OK) Fail("Add failed at " + std::to_string(i));
    }
    const double queued = HeapInUse();
    open = true;
    LONG completed = 0;
    const auto started = Clock::now();
    while (completed < addresses) {
      if (list->get_Completed(&completed) != S_OK) Fail("get_Completed failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double checking_s = Millis(Clock::now() - started) / 1000;
    const double finished = HeapInUse();
    LONG index = -1;
    long taken = 0;
    while (list->Next(0, &index) == S_OK) ++taken;
    if (taken != addresses) Fail("Next handed over " + std::to_string(taken) + " of " + std::to_string(addresses));
    const double left = HeapInUse();
    const double n = static_cast<double>(addresses);
    std::printf("addresses: %ld over 1000 domains, checked in %.2f s (%.0f/s, prober answering at once)\n",
                addresses, checking_s, n / checking_s);
    std::printf("heap in use: empty object %.0f B; queued %.0f B an address; finished, not handed over %.0f B an "
                "address; after every one was handed over %.0f B over the empty object\n",
                empty - before, (queued - empty) / n, (finished - empty) / n, left - empty);
    Summary("9", "list memory per pending address (queued / finished)",
            Format("%.0f / %.0f B; %.0f B left after all %ld were handed over (%.4f of the finished list)",
                   (queued - empty) / n, (finished - empty) / n, left - empty, addresses,
                   (left - empty) / (finished - empty)));
  }
  return 0;
}
