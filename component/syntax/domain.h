// The judgement of the domain half of a mailbox: names (LDH and IDNA) and
// address literals. Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/address.h"
#include "component/syntax/chars.h"
#include "component/syntax/limits.h"
#include "component/syntax/parse.h"
#include "component/syntax/problem.h"
#include "component/syntax/small_text.h"

namespace verifier::syntax {

struct DomainJudgement {
  std::optional<Fault> fault;
  DomainKind kind = DomainKind::Name;
  // The typed text is the domain's form as it stands: LDH labels in any
  // case, valid A-labels, U-labels IDNA2008 takes unmapped, "." for dots;
  // a literal with nothing to trim.
  bool as_typed = false;
  SmallText<256> ascii;   // A-labels, or the literal's address text
  SmallText<256> shown;   // U-labels, or "[...]" for a literal
  std::string_view typed;  // the name itself when it is already its A-label and shown form
  bool shown_is_ascii = false;

  DomainJudgement() = default;
  // A name that is its own A-label and shown form.
  explicit DomainJudgement(std::string_view name) : as_typed(true), typed(name), shown_is_ascii(true) {}

  std::string_view Ascii() const { return typed.empty() ? ascii.view() : typed; }
  std::string_view Shown() const { return shown_is_ascii ? Ascii() : shown.view(); }
};

// One label by the rules every label meets in its LDH form: its characters
// (letters, digits, hyphens; a zero-width space or byte-order mark named as
// such), then for an ASCII label its length, its ends and "??--" (RFC 5890
// 2.3.1 keeps it for A-labels). A non-ASCII label is judged by its A-label.
// `text` holds the label, up to a "." or its end.
struct LabelCheck {
  std::size_t end = 0;              // where the label ends in `text`
  Problem problem = Problem::None;  // the first rule it breaks
  std::size_t at = 0;               // offset in the label of a refused character
  bool upper = false;               // an ASCII capital
  bool non_ascii = false;
  bool ace = false;                 // starts with "xn--" in any case
};
// Inline: the scan of plain names runs it for every label of most addresses.
[[gnu::always_inline]] inline LabelCheck CheckLabel(std::string_view text) {
  LabelCheck c;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t n = RunOf(kLowerLdh, p, size);
  // The rest of a label that is not lower-case LDH throughout.
  for (; n < size && p[n] != '.'; ++n) {
    const unsigned char k = kBytes.of[p[n]];
    if (k & kLowerLdh) continue;
    if (k & kUpper) {
      c.upper = true;
    } else if (k & kHigh) {
      c.non_ascii = true;
      // Pasted invisible characters that UTS 46 would silently drop: a
      // name holding them is not what the user meant to type.
      if (p[n] == 0xE2 && text.substr(n, 3) == "\xE2\x80\x8B") c.problem = Problem::ZeroWidthSpaceInName;
      if (p[n] == 0xEF && text.substr(n, 3) == "\xEF\xBB\xBF") c.problem = Problem::ByteOrderMarkInName;
    } else {
      c.problem = Problem::DomainCharacter;
    }
    if (c.problem != Problem::None) {
      c.at = n;
      return c;
    }
  }
  c.end = n;
  if (c.non_ascii || n == 0) return c;
  const char* label = text.data();
  const bool dashes = n >= 4 && label[2] == '-' && label[3] == '-';
  c.ace = dashes && AsciiLower(label[0]) == 'x' && AsciiLower(label[1]) == 'n';
  if (!LabelFits(n))
    c.problem = Problem::LabelTooLong;
  else if (label[0] == '-')
    c.problem = Problem::LabelStartsWithHyphen;
  else if (label[n - 1] == '-')
    c.problem = Problem::LabelEndsWithHyphen;
  else if (dashes && !c.ace)
    c.problem = Problem::LabelReservedHyphens;
  return c;
}
// Whether the problem is one of the label's characters rather than its shape.
bool IsCharacterProblem(Problem p);

// Whether a name is all ASCII LDH labels that are no A-labels, each within
// the label rules and the name within its limit: cleaning then only
// lower-cases it. Reads `t` up to its end or the first byte outside LDH and
// dots; *end is set there, *upper when a capital was seen.
[[gnu::always_inline]] inline bool IsLdhName(std::string_view t, std::size_t* end, bool* upper) {
  bool ldh = true, capitals = false;
  std::size_t begin = 0;
  for (;;) {
    const LabelCheck c = CheckLabel(std::string_view(t.data() + begin, t.size() - begin));
    if (c.problem != Problem::None || c.non_ascii) {
      // Not LDH: how far the name's bytes reach is all that is left to say.
      while (begin < t.size() && IsDotStringByte(static_cast<unsigned char>(t[begin]))) ++begin;
      *upper = *upper || capitals || c.upper;
      *end = begin;
      return false;
    }
    ldh = ldh && c.end != 0 && !c.ace;
    capitals = capitals || c.upper;
    begin += c.end;
    if (begin == t.size()) break;
    ++begin;  // the dot
  }
  *upper = *upper || capitals;
  *end = begin;
  return ldh && DomainFits(t.size()) && t.back() != '.';
}

// A name that is not an LDH name as it stands: JudgeName's rules for it.
DomainJudgement JudgeOtherName(const Piece& name, const Parse& parse, std::vector<std::string>* changes);

// Judges and cleans a domain name: IDNA2008 with the UTS 46 mapping
// normalises it. Each change goes to *changes when the name is valid.
// The parse's own reading of the name's form (IsLdhName) is used when it made one.
inline DomainJudgement JudgeName(const Piece& name, const Parse& parse, std::vector<std::string>* changes) {
  // Lower-case LDH labels within the limits: the name is its own A-label
  // and shown form.
  if (parse.domain_scanned && parse.domain_ldh && !parse.domain_upper) return DomainJudgement(name.text());
  return JudgeOtherName(name, parse, changes);
}

// `inner` is the text between "[" and "]".
DomainJudgement JudgeLiteral(const Piece& inner, std::vector<std::string>* changes);

}  // namespace verifier::syntax
