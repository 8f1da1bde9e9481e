// The domain half of a mailbox: names (LDH and IDNA) and address literals.
// Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/address.h"

namespace verifier::syntax {

// Text taken from the input, with where each byte came from so a reason can
// name the position the user typed. Bytes taken from consecutive input
// bytes share one run, so an address of one or two runs per half needs no
// allocation beyond the text.
struct Piece {
  std::string text;

  void Add(std::string_view bytes, std::size_t offset) {
    if (bytes.empty()) return;
    if (runs_ == 0 || RunEnd(runs_ - 1) != offset) NewRun(offset);
    text.append(bytes);
  }
  // Position (1-based characters of `input`) of text byte `i`.
  std::size_t Position(std::string_view input, std::size_t i) const;

 private:
  struct Run {
    std::size_t text, src;  // first text byte of the run and its input offset
  };
  static constexpr std::size_t kInlineRuns = 2;
  const Run& RunAt(std::size_t k) const { return k < kInlineRuns ? inline_[k] : more_[k - kInlineRuns]; }
  // Input offset just past the run's last byte.
  std::size_t RunEnd(std::size_t k) const {
    const std::size_t next_text = k + 1 < runs_ ? RunAt(k + 1).text : text.size();
    return RunAt(k).src + (next_text - RunAt(k).text);
  }
  void NewRun(std::size_t offset) {
    const Run r{text.size(), offset};
    if (runs_ < kInlineRuns)
      inline_[runs_] = r;
    else
      more_.push_back(r);
    ++runs_;
  }

  Run inline_[kInlineRuns] = {};
  std::vector<Run> more_;
  std::size_t runs_ = 0;
};

struct DomainResult {
  bool ok = false;        // valid after cleaning
  bool ok_as_given = false;  // also valid exactly as typed (asked for with `as_given`)
  std::string shown;  // U-labels, or "[...]" for a literal
  std::string ascii;  // A-labels, or the literal's address text
  DomainKind kind = DomainKind::Name;
  std::string reason;
  std::vector<std::string> changes;
};

// The shape of a name as typed, by the rules every label meets in its LDH
// form: Plain is a valid name of ASCII letters, digits and hyphens (labels
// of 1 to 63 octets, no hyphen at either end, no "??--", at most 255
// octets), which cleaning only lower-cases; NeedsIdna is a name with
// non-ASCII or "??--" labels whose other labels pass; Bad is not a valid
// name as typed (a character outside LDH, an empty label, a hyphen at a
// label's end, an ASCII label or name too long).
// *upper is set when an ASCII capital was seen.
enum class NameShape { Plain, NeedsIdna, Bad };
NameShape ScanName(std::string_view name, bool* upper);

// Cleans and judges a domain name: IDNA2008 with the UTS 46 mapping
// normalises it first. With `as_given` it also judges, from the same work,
// whether the name is usable as it stands in an SMTP envelope (LDH labels in
// any case, valid A-labels, valid U-labels; nothing mapped) in at most
// `as_given_room` octets of A-labels: `ok_as_given`. A name too long for
// the mailbox is thus refused before the costliest lookups.
DomainResult CheckDomainName(const Piece& name, std::string_view input, bool as_given,
                             std::size_t as_given_room);

// `inner` is the text between "[" and "]".
DomainResult CheckAddressLiteral(const Piece& inner, std::string_view input, bool strict);

// The special-use name (RFC 6761 and later registrations) an A-label domain
// falls under, or "" for an ordinary name.
std::string_view SpecialUseName(std::string_view ascii_domain);

}  // namespace verifier::syntax
