// Cleaning and syntax of one e-mail address: the first stage of a check.
//
// The policy behind every choice (what cleaning removes, which RFC rule
// decides a borderline case) is written down in README.md beside this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/small_text.h"
#include "component/syntax/special_use.h"

namespace verifier {

enum class DomainKind { Name, Ipv4Literal, Ipv6Literal };

class AddressCheck;
// Cleans the address and judges both verdicts. `input` is UTF-8 bytes as the
// user gave them; any byte sequence is accepted and judged. Safe to call from
// several threads; throws only std::bad_alloc. An ordinary ASCII mailbox is
// judged without allocating.
AddressCheck CheckAddress(std::string_view input);

// The result of CheckAddress. Its texts live in the object itself (on the
// heap only when they are longer than an address can be), so the views it
// hands out last as long as the object.
class AddressCheck {
 public:
  bool valid_as_given = false;  // the raw input is an RFC 5321 Mailbox as it stands
  bool valid = false;           // the cleaned mailbox is valid
  DomainKind domain_kind = DomainKind::Name;
  bool needs_smtputf8 = false;       // non-ASCII local part
  std::vector<std::string> changes;  // what cleaning changed, human phrases
  std::string reason;                // when !valid: one precise sentence fragment

  // UTF-8, the cleaned mailbox (best effort when invalid; "" when nothing usable).
  std::string_view cleaned() const { return Text().substr(0, cleaned_size_); }
  // As it goes on the wire (quoted if it needs quotes).
  std::string_view local_part() const { return Text().substr(0, local_size_); }
  // The shown form: U-labels for a name, "[...]" for a literal.
  std::string_view domain() const { return Text().substr(domain_at_, domain_size_); }
  // A-label form for DNS, or the literal's address text.
  std::string_view ascii_domain() const { return Text().substr(ascii_at_, ascii_size_); }
  // The special-use name the domain is or falls under (None if none).
  SpecialUse special_use() const { return special_use_; }

 private:
  friend AddressCheck CheckAddress(std::string_view input);
  std::string_view Text() const { return text_.view(); }
  // cleaned = local "@" domain; `ascii` is kept beside it unless it is a
  // part of it (an ASCII name, a literal's address).
  inline void SetMailbox(std::string_view local, std::string_view domain, std::string_view ascii);
  // Only a best-effort cleaned form, with the local part as its first
  // `local_size` bytes.
  void SetCleaned(std::string_view cleaned, std::size_t local_size);

  // The longest valid mailbox is 254 octets in its A-label form; a shown
  // form with U-labels can be longer and then goes to the heap.
  syntax::SmallText<256> text_;
  std::size_t cleaned_size_ = 0, local_size_ = 0;
  std::size_t domain_at_ = 0, domain_size_ = 0, ascii_at_ = 0, ascii_size_ = 0;
  SpecialUse special_use_ = SpecialUse::None;
};

// The as-given verdict alone: CheckAddress(input).valid_as_given.
bool IsMailboxAsGiven(std::string_view input);

}  // namespace verifier
