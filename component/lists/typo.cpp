#include "component/lists/typo.h"

#include <algorithm>
#include <vector>

#include "component/lists/domain_lists.h"
#include "component/lists/providers.h"

namespace verifier {
namespace {

// Top-level labels people mistype, and what they meant.
constexpr std::string_view kTlds[] = {"com", "net", "org"};

bool IsProvider(std::string_view domain) {
  return std::find(std::begin(kLargeProviders), std::end(kLargeProviders), domain) != std::end(kLargeProviders);
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::size_t> d((n + 1) * (m + 1));
  const auto at = [m, &d](std::size_t i, std::size_t j) -> std::size_t& { return d[i * (m + 1) + j]; };
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(n, m);
}

std::string SuggestDomain(std::string_view domain, DomainMail mail) {
  if (mail == DomainMail::Other || domain.empty() || domain.size() > 64) return "";
  // A provider of its own is never a typo. The free-provider list also
  // carries typo domains that throwaway services hold (gmial.com): those
  // are on the disposable list as well, and still get a suggestion.
  if (IsProvider(domain)) return "";
  if (ListedDomain(NameList::FreeProvider, domain) == domain && ListedDomain(NameList::Disposable, domain).empty())
    return "";
  std::string_view best;
  std::size_t best_distance = 3;
  for (const std::string_view provider : kLargeProviders) {
    const std::size_t allowed = provider.size() >= 9 ? 2 : 1;
    // The distance is at least the difference in length.
    const std::size_t gap = domain.size() > provider.size() ? domain.size() - provider.size()
                                                            : provider.size() - domain.size();
    if (gap > allowed) continue;
    const std::size_t distance = EditDistance(domain, provider);
    if (distance <= allowed && distance < best_distance) {
      best = provider;
      best_distance = distance;
    }
  }
  if (!best.empty()) return std::string(best);
  // Only where DNS has said the typed name takes no mail: unlooked, a real
  // top-level domain one letter from .com (.co, .cm, .cam) is as likely meant.
  if (mail != DomainMail::TakesNoMail) return "";
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  const std::string_view tld = domain.substr(dot + 1);
  if (tld.size() < 3) return "";
  for (const std::string_view want : kTlds) {
    if (tld != want && EditDistance(tld, want) == 1) return std::string(domain.substr(0, dot + 1)) + std::string(want);
  }
  return "";
}

}  // namespace verifier
