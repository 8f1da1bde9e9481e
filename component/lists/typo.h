// "Did you mean alice@gmail.com?": a conservative guess at a mistyped
// provider domain. It never changes the address or the verdict.
#pragma once

#include <string>
#include <string_view>

namespace verifier {

// What DNS said about the typed domain.
enum class DomainMail {
  NotLookedUp,  // the check did not ask DNS (probing off, a name outside public DNS)
  TakesNoMail,  // no such domain, a null MX, or no MX and no address
  Other,        // takes mail, or the lookup failed: no guess
};

// The domain to suggest for `ascii_domain` (A-label form), or "". Only when
// the typed domain is not itself a known provider (on the short list, or on
// the free-provider list and not the disposable one) and DNS gave no mail
// route for it (or was not asked): a provider from a short list of the most
// used, within edit distance 1 (2 for names of nine or more characters;
// a swap of two neighbours counts as one edit), or, for a domain DNS found
// to take no mail, the same name with a mistyped .com, .net or .org put
// right.
std::string SuggestDomain(std::string_view ascii_domain, DomainMail mail);

// Edit distance with adjacent transpositions (optimal string alignment).
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace verifier
