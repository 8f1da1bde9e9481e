// Benchmark 3, our side: verdicts per second of the syntax engine on the
// corpus addresses, on one core (thread CPU time), measured the way the
// peers in bench/peers/ measure theirs: one warm-up pass of at least 0.3 s,
// then five timed passes of at least 0.3 s each over every address; the
// figure is the median pass.
//
// usage: bench_syntax_throughput ADDRESSES [--profile]
//   ADDRESSES: one address per line, as hex of its UTF-8 bytes
//   (bench/peers/corpus_addresses.py writes it).
// Prints "NAME RATE ACCEPTED TOTAL" lines, as the peers do, then where
// CheckAddress spends its time by kind of address, the costliest rows, and
// what an address with a non-ASCII domain costs against an ordinary one.
// --profile runs CheckAddress alone for about 5 s, for perf record.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "component/syntax/address.h"

using namespace bench;

namespace {

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One pass: every address until at least min_seconds have gone by.
template <typename Verdict>
double Pass(const std::vector<std::string>& inputs, double min_seconds, Verdict verdict, size_t* accepted) {
  size_t done = 0;
  const double start = ThreadSeconds();
  double elapsed = 0;
  do {
    *accepted = 0;
    for (const std::string& s : inputs) *accepted += verdict(s) ? 1 : 0;
    done += inputs.size();
    elapsed = ThreadSeconds() - start;
  } while (elapsed < min_seconds);
  return static_cast<double>(done) / elapsed;
}

template <typename Verdict>
void Measure(const char* name, const std::vector<std::string>& inputs, Verdict verdict) {
  size_t accepted = 0;
  Pass(inputs, 0.3, verdict, &accepted);
  std::vector<double> rates;
  for (int i = 0; i < 5; ++i) rates.push_back(Pass(inputs, 0.3, verdict, &accepted));
  std::printf("%s %.0f %zu %zu\n", name, Median(rates), accepted, inputs.size());
  std::fflush(stdout);
}

bool NonAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

bool HasALabel(const std::string& s) {
  for (size_t i = 0; i + 4 <= s.size(); ++i)
    if ((s[i] == 'x' || s[i] == 'X') && (s[i + 1] == 'n' || s[i + 1] == 'N') && s[i + 2] == '-' && s[i + 3] == '-')
      return true;
  return false;
}

std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 60)) {
    if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return s.size() > 60 ? out + "..." : out;
}

// CPU per call of CheckAddress for each row (median of 200 calls), summed
// by kind of address, and the costliest rows.
void Breakdown(const std::vector<std::string>& inputs) {
  std::vector<double> cost(inputs.size());
  size_t sink = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<double> each;
    for (int k = 0; k < 200; ++k) {
      const double t0 = ThreadSeconds();
      sink += verifier::CheckAddress(inputs[i]).valid;
      each.push_back(ThreadSeconds() - t0);
    }
    cost[i] = Median(each) * 1e6;
  }
  if (sink == static_cast<size_t>(-1)) std::printf("\n");  // keeps the calls
  struct Kind {
    const char* name;
    int rows = 0;
    double us = 0;
  } kinds[] = {{"ASCII, no A-label"}, {"ASCII with an A-label (xn--)"}, {"non-ASCII"}};
  double total = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Kind& k = NonAscii(inputs[i]) ? kinds[2] : HasALabel(inputs[i]) ? kinds[1] : kinds[0];
    ++k.rows;
    k.us += cost[i];
    total += cost[i];
  }
  std::printf("CheckAddress by kind of address (CPU per call, median of 200 calls each):\n");
  for (const Kind& k : kinds)
    std::printf("  %-30s %4d rows  %6.2f us per row  %5.1f%% of the time\n", k.name, k.rows,
                k.rows ? k.us / k.rows : 0.0, 100 * k.us / total);
  std::vector<size_t> order(inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
  std::printf("costliest rows:\n");
  for (size_t i = 0; i < 8 && i < order.size(); ++i)
    std::printf("  %7.2f us  %zu bytes  \"%s\"\n", cost[order[i]], inputs[order[i]].size(),
                Shown(inputs[order[i]]).c_str());
}

// CPU per call of CheckAddress on `address`: the median of 15 runs of 2000
// calls.
double CostOf(const std::string& address) {
  std::vector<double> runs;
  size_t sink = 0;
  for (int r = 0; r < 15; ++r) {
    const double t0 = ThreadSeconds();
    for (int i = 0; i < 2000; ++i) sink += verifier::CheckAddress(address).valid;
    runs.push_back((ThreadSeconds() - t0) / 2000);
  }
  if (sink == static_cast<size_t>(-1)) std::printf("\n");  // keeps the calls
  return Median(runs);
}

// What an address with a non-ASCII domain costs in ordinary ones, both
// measured here, alternately.
void InternationalCost() {
  const std::string ordinary = "first.last@company-domain.example";
  std::printf("CheckAddress, an address with a non-ASCII domain against %s:\n", ordinary.c_str());
  for (const std::string& idn : {std::string("alice@b\xC3\xBC" "cher.de"),
                                 std::string("jeff@\xE8\x87\xBA\xE7\xB6\xB2\xE4\xB8\xAD\xE5\xBF\x83.tw"),
                                 std::string("user@M\xC3\xBC" "nchen.DE")}) {
    std::vector<double> ratios;
    double cost = 0;
    for (int k = 0; k < 5; ++k) {
      const double base = CostOf(ordinary);
      cost = CostOf(idn);
      ratios.push_back(cost / base);
    }
    std::printf("  %-28s %6.2f us, %5.1f ordinary ones\n", idn.c_str(), cost * 1e6, Median(ratios));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) Fail("usage: bench_syntax_throughput ADDRESSES [--profile]");
  std::ifstream in(argv[1]);
  std::vector<std::string> inputs;
  for (std::string line; std::getline(in, line);) inputs.push_back(FromHex(line));
  if (inputs.empty()) Fail(std::string("no addresses in ") + argv[1]);
  if (argc == 3) {
    size_t accepted = 0;
    Pass(inputs, 5.0, [](const std::string& s) { return verifier::CheckAddress(s).valid; }, &accepted);
    return 0;
  }
  // The verdict a check acts on: cleaning, then the syntax of the result.
  Measure("ours:CheckAddress", inputs, [](const std::string& s) { return verifier::CheckAddress(s).valid; });
  // The verdict on the address exactly as given, without cleaning.
  Measure("ours:IsMailboxAsGiven", inputs, [](const std::string& s) { return verifier::IsMailboxAsGiven(s); });
  Breakdown(inputs);
  InternationalCost();
  return 0;
}
