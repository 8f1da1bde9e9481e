// Cleaning and syntax of one e-mail address: the first stage of a check.
//
// The policy behind every choice (what cleaning removes, which RFC rule
// decides a borderline case) is written down in README.md beside this file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verifier {

enum class DomainKind { Name, Ipv4Literal, Ipv6Literal };

struct AddressCheck {
  bool valid_as_given = false;  // the raw input is an RFC 5321 Mailbox as it stands
  bool valid = false;           // the cleaned mailbox is valid
  std::string cleaned;          // UTF-8, the cleaned mailbox (best effort when invalid; "" when nothing usable)
  std::string local_part;       // as it goes on the wire (quoted if it needs quotes)
  std::string domain;           // the shown form: U-labels for a name, "[...]" for a literal
  std::string ascii_domain;     // A-label form for DNS, or the literal's address text
  DomainKind domain_kind = DomainKind::Name;
  bool needs_smtputf8 = false;       // non-ASCII local part
  std::string special_use;           // special-use name the domain falls under ("" if none), e.g. "localhost"
  std::vector<std::string> changes;  // what cleaning changed, human phrases
  std::string reason;                // when !valid: one precise sentence fragment
};

// Cleans the address and judges both verdicts. `input` is UTF-8 bytes as the
// user gave them; any byte sequence is accepted and judged. Safe to call from
// several threads; throws only std::bad_alloc.
AddressCheck CheckAddress(std::string_view input);

// The as-given verdict alone, without allocating for ASCII addresses.
// Equal to CheckAddress(input).valid_as_given.
bool IsMailboxAsGiven(std::string_view input);

}  // namespace verifier
