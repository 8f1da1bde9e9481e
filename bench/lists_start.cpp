// What the built-in lists cost a check: making their sets ready on first use
// (a check is one process, so this is paid once per check; the indexes are
// built into the program), the lookups of one check, and the memory the
// lists take. Each figure is the median of fresh processes, so that every
// set is made cold.
//
// usage: bench_lists_start [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "component/lists/domain_lists.h"
#include "component/lists/lookalike.h"
#include "component/lists/typo.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double ready_ms, check_us;
  double lookalike_first_us, ascii_lookalike_ns, lookalike_us, no_lookalike_us;
  long rss_growth_kib;
};

// Resident memory now, from /proc/self/statm.
long RssKib() {
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Figures Measure() {
  Figures f{};
  const long rss0 = RssKib();
  auto t = Clock::now();
  const auto lap = [&t] {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
  };
  for (const verifier::ListDescription& list : verifier::kLists) verifier::ListSet(list.list);
  f.ready_ms = lap();
  // What one check asks once the sets are built: the lists and a suggestion.
  constexpr int kRounds = 10000;
  for (int i = 0; i < kRounds; ++i) {
    const auto found = verifier::LookUpLists("info+x", "a.b.mailinator.com");
    const auto guess = verifier::SuggestDomain("gmial.com", verifier::DomainMail::TakesNoMail);
    if (found[verifier::NameList::Disposable].empty() || guess.empty()) std::abort();
  }
  f.check_us = lap() * 1000 / kRounds;
  // The lookalike check: its first use (the providers' skeletons), then an
  // ASCII domain (skipped), a lookalike and a non-ASCII name like nothing.
  if (!verifier::FindLookalike("gm\xD0\xB0il.com")) std::abort();
  f.lookalike_first_us = lap() * 1000;
  for (int i = 0; i < kRounds; ++i)
    if (verifier::FindLookalike("company-domain.example")) std::abort();
  f.ascii_lookalike_ns = lap() * 1e6 / kRounds;
  for (int i = 0; i < kRounds; ++i)
    if (!verifier::FindLookalike("mail.gm\xD0\xB0il.com")) std::abort();
  f.lookalike_us = lap() * 1000 / kRounds;
  for (int i = 0; i < kRounds; ++i)
    if (verifier::FindLookalike("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84")) std::abort();
  f.no_lookalike_us = lap() * 1000 / kRounds;
  f.rss_growth_kib = RssKib() - rss0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<Figures> all;
  for (int i = 0; i < runs; ++i) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      const Figures f = Measure();
      if (write(pipefd[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
      _exit(0);
    }
    close(pipefd[1]);
    Figures f{};
    const bool ok = read(pipefd[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok) return 1;
    all.push_back(f);
  }
  const auto median = [&all](auto field) {
    std::vector<double> v;
    for (const Figures& f : all) v.push_back(static_cast<double>(f.*field));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::printf("names on the lists:");
  for (const verifier::ListDescription& list : verifier::kLists)
    std::printf("%s %s %zu", &list == verifier::kLists ? "" : ",", list.log_name, verifier::ListSet(list.list).size());
  std::printf(" (figures: median of %d fresh processes)\n", runs);
  std::printf("sets ready on first use: %.3f ms\n", median(&Figures::ready_ms));
  std::printf("resident memory the lists add (sets and the pages the lookups touched): %.0f KiB\n", median(&Figures::rss_growth_kib));
  std::printf("one check's lookups and suggestion once built: %.2f us\n", median(&Figures::check_us));
  std::printf("lookalike check: first use %.1f us; an ASCII domain %.0f ns; mail.gm\xD0\xB0il.com %.2f us; "
              "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84 %.2f us\n",
              median(&Figures::lookalike_first_us), median(&Figures::ascii_lookalike_ns), median(&Figures::lookalike_us),
              median(&Figures::no_lookalike_us));
  return 0;
}
