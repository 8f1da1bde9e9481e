// Special-use domain names: the names registered for uses other than the
// public DNS, each with the RFC that reserves it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace verifier {

enum class SpecialUse { None, Localhost, Invalid, Test, Example, Local, Onion, Alt, HomeArpa };

struct SpecialUseName {
  SpecialUse use;
  std::string_view name;  // the name in A-label form; its subdomains fall under it too
  std::string_view rfc;
};

inline constexpr SpecialUseName kSpecialUseNames[] = {
    {SpecialUse::Localhost, "localhost", "RFC 6761"}, {SpecialUse::Invalid, "invalid", "RFC 6761"},
    {SpecialUse::Test, "test", "RFC 6761"},           {SpecialUse::Example, "example", "RFC 6761"},
    {SpecialUse::Local, "local", "RFC 6762"},         {SpecialUse::Onion, "onion", "RFC 7686"},
    {SpecialUse::Alt, "alt", "RFC 9476"},             {SpecialUse::HomeArpa, "home.arpa", "RFC 8375"},
};

// The table's entry for `use`; nullptr for None.
inline const SpecialUseName* SpecialUseEntry(SpecialUse use) {
  for (const SpecialUseName& e : kSpecialUseNames)
    if (e.use == use) return &e;
  return nullptr;
}

// The name of `use`; "" for None.
inline std::string_view SpecialUseText(SpecialUse use) {
  const SpecialUseName* e = SpecialUseEntry(use);
  return e != nullptr ? e->name : std::string_view();
}

// Which entries end in each ASCII byte: most names end in none, and are
// told so by one lookup.
struct SpecialUseEnds {
  unsigned char entries[128] = {};
  constexpr SpecialUseEnds() {
    for (std::size_t k = 0; k < std::size(kSpecialUseNames); ++k)
      entries[static_cast<unsigned char>(kSpecialUseNames[k].name.back())] |= static_cast<unsigned char>(1u << k);
  }
};
inline constexpr SpecialUseEnds kSpecialUseEnds;

// The special-use name an A-label domain is or falls under.
inline SpecialUse FindSpecialUse(std::string_view d) {
  const unsigned char last = d.empty() ? 0 : static_cast<unsigned char>(d.back());
  const unsigned char candidates = last < 128 ? kSpecialUseEnds.entries[last] : 0;
  for (std::size_t k = 0; candidates != 0 && k < std::size(kSpecialUseNames); ++k) {
    const std::string_view n = kSpecialUseNames[k].name;
    if ((candidates & (1u << k)) == 0 || d.size() < n.size() || d.compare(d.size() - n.size(), n.size(), n) != 0)
      continue;
    if (d.size() == n.size() || d[d.size() - n.size() - 1] == '.') return kSpecialUseNames[k].use;
  }
  return SpecialUse::None;
}

}  // namespace verifier
