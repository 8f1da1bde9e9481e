// The domain half of a mailbox: names (LDH and IDNA) and address literals.
// Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/address.h"

namespace verifier::syntax {

// Text taken from the input, with the input byte offset of each byte so a
// reason can name the position the user typed.
struct Piece {
  std::string text;
  std::vector<std::size_t> src;

  void Add(std::string_view bytes, std::size_t offset) {
    text.append(bytes);
    for (std::size_t k = 0; k < bytes.size(); ++k) src.push_back(offset + k);
  }
  // Position (1-based characters of `input`) of text byte `i`.
  std::size_t Position(std::string_view input, std::size_t i) const;
};

struct DomainResult {
  bool ok = false;
  std::string shown;  // U-labels, or "[...]" for a literal
  std::string ascii;  // A-labels, or the literal's address text
  DomainKind kind = DomainKind::Name;
  std::string reason;
  std::vector<std::string> changes;
};

// `strict`: the name must be usable as it stands in an SMTP envelope (LDH
// labels in any case, valid A-labels, valid U-labels); nothing is mapped.
// Otherwise IDNA2008 with the UTS 46 mapping normalises it first.
DomainResult CheckDomainName(const Piece& name, std::string_view input, bool strict);

// `inner` is the text between "[" and "]".
DomainResult CheckAddressLiteral(const Piece& inner, std::string_view input, bool strict);

// The special-use name (RFC 6761 and later registrations) an A-label domain
// falls under, or "" for an ordinary name.
std::string SpecialUseName(std::string_view ascii_domain);

}  // namespace verifier::syntax
