// The address as a whole: one parse, the judgement of each half, the
// mailbox's length, and the two verdicts read from them.
#include "component/syntax/address.h"

#include <cstring>

#include "component/syntax/chars.h"
#include "component/syntax/domain.h"
#include "component/syntax/limits.h"
#include "component/syntax/local_part.h"
#include "component/syntax/parse.h"
#include "component/syntax/problem.h"

namespace verifier {

namespace {

using syntax::DomainJudgement;
using syntax::LocalPart;
using syntax::Parse;

std::string Join(std::string_view local, std::string_view domain) {
  std::string out;
  out.reserve(local.size() + 1 + domain.size());
  out.append(local);
  out += '@';
  out.append(domain);
  return out;
}

// Whether the local part's wire form is not ASCII: never when its content
// was ASCII, and NFC can make ASCII of some that was not (U+037E is ";").
bool NonAscii(const Parse& p, std::string_view wire) { return !p.local_ascii && syntax::HasNonAscii(wire); }

// The domain as the user typed it, for a best-effort cleaned form.
std::string TypedDomain(const Parse& p) {
  const std::string_view t = p.domain.text();
  return p.literal ? "[" + std::string(t) + "]" : std::string(t);
}

// Valid as given: the cleaned mailbox is valid and is what the user typed,
// in the form RFC 5321 (with RFC 6531) gives a Mailbox. Cleaning removed
// nothing, the local part is one word with SMTP's own quoted pairs, the
// domain already stood in its own form, and the typed local part (in NFC,
// as it is sent) fits the limits beside it.
bool AsGiven(const Parse& p, const LocalPart& local, const DomainJudgement& d) {
  if (p.removed || p.words != 1 || p.escaped_non_ascii || !d.as_typed) return false;
  const std::size_t typed_local = p.at_sign + local.nfc_growth;
  const std::size_t typed_domain = p.literal ? p.domain.text().size() + 2 : d.Ascii().size();
  return syntax::LocalPartFits(typed_local) && syntax::MailboxFits(typed_local, typed_domain);
}

}  // namespace

inline void AddressCheck::SetMailbox(std::string_view local, std::string_view domain, std::string_view ascii) {
  const std::size_t mailbox = syntax::MailboxOctets(local.size(), domain.size());
  // The A-label form of an ASCII name is the name, and a literal's address
  // ends its shown form: only an IDN needs its A-labels kept apart.
  const bool same = ascii.data() == domain.data() || ascii == domain;
  const bool inside = same || (domain.size() >= ascii.size() + 2 &&
                                          domain.substr(domain.size() - 1 - ascii.size(), ascii.size()) == ascii);
  char* text = text_.Resize(mailbox + (inside ? 0 : ascii.size()));
  if (domain.data() == local.data() + local.size() + 1 && local.data()[local.size()] == '@') {
    std::memcpy(text, local.data(), mailbox);  // the typed mailbox as it stands
  } else {
    std::memcpy(text, local.data(), local.size());
    text[local.size()] = '@';
    std::memcpy(text + local.size() + 1, domain.data(), domain.size());
  }
  cleaned_size_ = mailbox;
  local_size_ = local.size();
  domain_at_ = local.size() + 1;
  domain_size_ = domain.size();
  ascii_size_ = ascii.size();
  if (inside) {
    ascii_at_ = same ? domain_at_ : mailbox - 1 - ascii.size();
  } else {
    ascii_at_ = mailbox;
    std::memcpy(text + mailbox, ascii.data(), ascii.size());
  }
}

void AddressCheck::SetCleaned(std::string_view cleaned, std::size_t local_size) {
  char* text = text_.Resize(cleaned.size());
  if (!cleaned.empty()) std::memcpy(text, cleaned.data(), cleaned.size());  // an empty view may hold no pointer
  cleaned_size_ = cleaned.size();
  local_size_ = local_size;
}

bool IsMailboxAsGiven(std::string_view s) { return CheckAddress(s).valid_as_given; }

AddressCheck CheckAddress(std::string_view input) {
  AddressCheck r;
  const Parse p = syntax::ParseAddress(input, &r.changes);
  if (p.fault) {
    r.reason = syntax::Reason(*p.fault, input);
    r.SetCleaned(p.trimmed, 0);
    return r;
  }
  const LocalPart local = syntax::JudgeLocalPart(p, &r.changes);
  if (local.fault) {
    const bool judged = local.fault->problem == syntax::Problem::LocalTooLong;
    const std::string_view shown = judged ? local.wire() : p.local.text();
    r.reason = syntax::Reason(*local.fault, input);
    r.needs_smtputf8 = judged && NonAscii(p, shown);
    r.SetCleaned(Join(shown, TypedDomain(p)), judged ? shown.size() : 0);
    return r;
  }
  const std::string_view wire = local.wire();
  r.needs_smtputf8 = NonAscii(p, wire);
  const DomainJudgement d = p.literal ? syntax::JudgeLiteral(p.domain, &r.changes) : syntax::JudgeName(p.domain, p, &r.changes);
  if (d.fault) {
    r.reason = syntax::Reason(*d.fault, input);
    r.SetCleaned(Join(wire, TypedDomain(p)), wire.size());
    return r;
  }
  const std::string_view shown = d.Shown(), ascii = d.Ascii();
  r.SetMailbox(wire, shown, ascii);
  r.domain_kind = d.kind;
  if (d.kind == DomainKind::Name) r.special_use_ = FindSpecialUse(ascii);
  const std::size_t domain_octets = p.literal ? shown.size() : ascii.size();
  if (!syntax::MailboxFits(wire.size(), domain_octets)) {
    syntax::Fault f;
    f.problem = syntax::Problem::MailboxTooLong;
    f.count = syntax::MailboxOctets(wire.size(), domain_octets);
    f.flag = !p.literal && shown != ascii;
    r.reason = syntax::Reason(f, input);
    return r;
  }
  r.valid = true;
  r.valid_as_given = AsGiven(p, local, d);
  return r;
}

}  // namespace verifier
