// The length limits of a mailbox, each with the clause that sets it, and the
// only comparisons against them. Lengths are octets of the wire form: the
// local part as it goes into MAIL FROM/RCPT TO (quotes and escapes count,
// after NFC), names in A-label form.
#pragma once

#include <cstddef>

namespace verifier::syntax {

// RFC 5321 4.5.3.1.1: a local part of at most 64 octets.
inline constexpr std::size_t kLocalPartMax = 64;
// RFC 1035 2.3.4 and RFC 5890 2.3.2.1: a label of at most 63 octets.
inline constexpr std::size_t kLabelMax = 63;
// RFC 5321 4.5.3.1.2: a domain of at most 255 octets.
inline constexpr std::size_t kDomainMax = 255;
// RFC 5321 4.5.3.1.3: a path of at most 256 octets, its angle brackets
// included, so a mailbox of at most 254.
inline constexpr std::size_t kMailboxMax = 254;

inline bool LocalPartFits(std::size_t octets) { return octets <= kLocalPartMax; }
inline bool LabelFits(std::size_t octets) { return octets <= kLabelMax; }
inline bool DomainFits(std::size_t octets) { return octets <= kDomainMax; }
// local "@" domain, the domain in A-label form or the literal with its brackets.
inline std::size_t MailboxOctets(std::size_t local, std::size_t domain) { return local + 1 + domain; }
inline bool MailboxFits(std::size_t local, std::size_t domain) { return MailboxOctets(local, domain) <= kMailboxMax; }

}  // namespace verifier::syntax
