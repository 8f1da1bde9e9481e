#include "component/syntax/domain.h"

#include "component/os/os.h"  // inet_pton, inet_ntop

#include <cstdlib>
#include <memory>
#include <new>

#include <idn2.h>
#include <unictype.h>

#include "component/syntax/unicode.h"

namespace verifier::syntax {

std::size_t Piece::Position(std::string_view input, std::size_t i) const {
  if (runs_ == 0) return 1;
  if (i >= text.size()) return CharPosition(input, RunEnd(runs_ - 1));
  std::size_t k = runs_ - 1;
  while (RunAt(k).text > i) --k;
  return CharPosition(input, RunAt(k).src + (i - RunAt(k).text));
}

namespace {

constexpr std::size_t kLabelMax = 63;
constexpr std::size_t kDomainMax = 255;

bool IsLdh(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool EqualsLower(std::string_view lower, std::string_view s) {
  if (lower.size() != s.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower[i] != Lower(s[i])) return false;
  return true;
}
bool StartsWithAce(std::string_view lower_label) {
  return lower_label.size() >= 4 && lower_label.substr(0, 4) == "xn--";
}

std::string Quoted(std::string_view s) { return "\"" + Printable(s) + "\""; }
std::string At(const Piece& p, std::string_view input, std::size_t i) {
  return " at position " + std::to_string(p.Position(input, i));
}

// Owner of a string libidn2 allocated.
using IdnString = std::unique_ptr<char, decltype(&std::free)>;

// idn2_lookup_u8 on one label. Labels never hold NUL: control characters
// are rejected before a domain gets here.
int Lookup(const std::string& label, int flags, std::string* out) {
  uint8_t* res = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &res, flags);
  IdnString owner(reinterpret_cast<char*>(res), &std::free);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc == IDN2_OK && res != nullptr) out->assign(reinterpret_cast<char*>(res));
  return rc;
}

int ToUnicode(const std::string& alabel, std::string* out) {
  char* res = nullptr;
  const int rc = idn2_to_unicode_8z8z(alabel.c_str(), &res, 0);
  IdnString owner(res, &std::free);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc == IDN2_OK && res != nullptr) out->assign(res);
  return rc;
}

// UTS 46 non-transitional mapping, then IDNA2008 (ß and ς stay as typed).
// STD3 rules are left to our own LDH check, which names the character.
constexpr int kMapFlags = IDN2_NONTRANSITIONAL;
// IDNA2008 alone: the label must already be a U-label.
constexpr int kStrictFlags = IDN2_NO_TR46;

// A U-label as typed, unmapped: IDNA2008 must take it, and so must the
// UTS 46 path, which adds the hyphen rules libidn2 leaves out of the former.
int LookupUnmapped(const std::string& label, std::string* alabel) {
  std::string strict, mapped;
  int rc = Lookup(label, kStrictFlags, &strict);
  if (rc == IDN2_OK) rc = Lookup(label, kMapFlags, &mapped);
  if (rc == IDN2_OK && strict != mapped) rc = IDN2_UALABEL_MISMATCH;
  if (rc == IDN2_OK) *alabel = strict;
  return rc;
}

// Whether `label`, which the UTS 46 path took as `alabel` and which decodes
// back to itself, is also a U-label as typed: LookupUnmapped's verdict
// without its second (UTS 46) lookup, whose result the caller has.
bool UnmappedMatches(const std::string& label, const std::string& alabel) {
  std::string strict;
  return Lookup(label, kStrictFlags, &strict) == IDN2_OK && strict == alabel;
}

// IDNA2008 rules libidn2 leaves out, judged on a U-label: the contextual
// rules of RFC 5892 Appendix A for the CONTEXTO characters, the digit clause
// of the Bidi rule (RFC 5893 rule 4), and the three characters U+2260,
// U+226E, U+226F, which IDNA2008 disallows but the UTS 46 path keeps (they
// would clean to a name that then fails as typed). Returns the offending
// character in *bad and what is wrong with it, or "" when the label passes.
std::string ContextReason(std::string_view ulabel, char32_t* bad) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < ulabel.size();) {
    char32_t cp = static_cast<unsigned char>(ulabel[i]);
    const int len = cp < 0x80 ? 1 : DecodeUtf8(ulabel, i, &cp);
    if (len == 0) return "";  // libidn2 gave it, so it is UTF-8
    cps.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  const auto script_is = [](char32_t cp, const char* name) {
    const uc_script_t* s = uc_script(cp);
    return s != nullptr && std::string_view(s->name) == name;
  };
  bool arabic_indic = false, extended = false, en = false, an = false, kana_or_han = false;
  for (char32_t cp : cps) {
    arabic_indic = arabic_indic || (cp >= 0x0660 && cp <= 0x0669);
    extended = extended || (cp >= 0x06F0 && cp <= 0x06F9);
    const int bidi = uc_bidi_category(cp);
    en = en || bidi == UC_BIDI_EN;
    an = an || bidi == UC_BIDI_AN;
    kana_or_han = kana_or_han || (cp != 0x30FB && (script_is(cp, "Hiragana") || script_is(cp, "Katakana") ||
                                                   script_is(cp, "Han")));
  }
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const char32_t cp = cps[k];
    const char32_t prev = k > 0 ? cps[k - 1] : 0, next = k + 1 < cps.size() ? cps[k + 1] : 0;
    *bad = cp;
    switch (cp) {
      case 0x2260:
      case 0x226E:
      case 0x226F:
        return "is not allowed in a domain name";
      case 0x00B7:
        if (prev != 'l' || next != 'l') return "(middle dot) is allowed in a domain name only between two l's";
        break;
      case 0x0375:
        if (next == 0 || !script_is(next, "Greek"))
          return "(Greek keraia) is allowed in a domain name only before a Greek letter";
        break;
      case 0x05F3:
      case 0x05F4:
        if (prev == 0 || !script_is(prev, "Hebrew"))
          return std::string(cp == 0x05F3 ? "(Hebrew geresh)" : "(Hebrew gershayim)") +
                 " is allowed in a domain name only after a Hebrew letter";
        break;
      case 0x30FB:
        if (!kana_or_han)
          return "(katakana middle dot) is allowed in a domain name only in a label with Hiragana, Katakana or Han "
                 "characters";
        break;
      default:
        if (arabic_indic && extended && ((cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9)))
          return "is an Arabic-Indic digit in a label that mixes Arabic-Indic and extended Arabic-Indic digits";
        break;
    }
  }
  // Rule 4: a label with an Arabic number is right-to-left, and there
  // European and Arabic digits may not meet.
  if (en && an) {
    for (char32_t cp : cps) {
      if (uc_bidi_category(cp) == UC_BIDI_AN) {
        *bad = cp;
        return "is an Arabic digit in a label that also has European digits, which the IDNA rule for right-to-left "
               "text does not allow";
      }
    }
  }
  *bad = 0;
  return "";
}

// The reason for a U-label that ContextReason refuses, naming the character
// where the user typed it when it was typed as it stands.
std::string ContextReasonAt(const Piece& name, std::string_view input, std::size_t begin, std::size_t end,
                            std::string_view ulabel) {
  char32_t bad = 0;
  const std::string why = ContextReason(ulabel, &bad);
  if (why.empty()) return "";
  for (std::size_t i = begin; i < end;) {
    char32_t cp = static_cast<unsigned char>(name.text[i]);
    const int len = cp < 0x80 ? 1 : DecodeUtf8(name.text, i, &cp);
    if (len == 0) break;
    if (cp == bad) return DescribeChar(cp) + At(name, input, i) + " " + why;
    i += static_cast<std::size_t>(len);
  }
  return DescribeChar(bad) + " in the domain label \"" + Printable(name.text.substr(begin, end - begin)) + "\" " +
         why;
}

// Characters pasting leaves inside a name that UTS 46 would silently drop:
// a name holding them is not what the user meant to type.
const char* InvisibleInName(char32_t cp) {
  if (cp == 0x200B) return "is a zero-width space, which a domain name may not contain";
  if (cp == 0xFEFF) return "is a byte-order mark, which a domain name may not contain";
  return nullptr;
}

// An A-label is valid when it decodes to a valid U-label that encodes back
// to the same A-label.
bool ValidALabel(const std::string& lower, std::string* ulabel) {
  std::string u;
  if (ToUnicode(lower, &u) != IDN2_OK) return false;
  std::string back;
  if (LookupUnmapped(u, &back) != IDN2_OK || back != lower) return false;
  char32_t bad = 0;
  if (!ContextReason(u, &bad).empty()) return false;
  *ulabel = u;
  return true;
}

struct Label {
  std::size_t begin, end;  // byte range in the name's text
};

std::string_view LabelText(const Piece& name, const Label& l) {
  return std::string_view(name.text).substr(l.begin, l.end - l.begin);
}

// Names the character of a label that IDNA refuses.
std::string RefusedCharReason(const Piece& name, std::string_view input, const Label& l, int label_rc) {
  for (std::size_t i = l.begin; i < l.end;) {
    char32_t cp = 0;
    const int len = DecodeUtf8(name.text, i, &cp);
    const std::string one = name.text.substr(i, static_cast<std::size_t>(len));
    std::string mapped;
    const int rc = Lookup(one, kMapFlags, &mapped);
    if (rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED) {
      const CharTrouble t = ClassifyNonAscii(cp);
      const bool unassigned = t == CharTrouble::Unassigned || t == CharTrouble::Noncharacter;
      return DescribeChar(cp) + At(name, input, i) +
             (unassigned ? " is not an assigned Unicode character" : " is not allowed in a domain name");
    }
    i += static_cast<std::size_t>(len);
  }
  return "the domain label " + Quoted(LabelText(name, l)) + " is not a valid internationalised label (" +
         idn2_strerror(label_rc) + ")";
}

// A mapped label came out with an ASCII character that no domain name may
// hold: name the typed character it came from.
std::string MappedCharReason(const Piece& name, std::string_view input, const Label& l, char bad) {
  for (std::size_t i = l.begin; i < l.end;) {
    char32_t cp = 0;
    const int len = DecodeUtf8(name.text, i, &cp);
    std::string mapped;
    if (cp >= 0x80 && Lookup(name.text.substr(i, static_cast<std::size_t>(len)), kMapFlags, &mapped) == IDN2_OK &&
        mapped.find(bad) != std::string::npos) {
      return DescribeChar(cp) + At(name, input, i) + " becomes " + CharName(static_cast<unsigned char>(bad)) +
             " under IDNA mapping, which is not allowed in a domain name";
    }
    i += static_cast<std::size_t>(len);
  }
  return "the domain label " + Quoted(LabelText(name, l)) + " maps to " +
         DescribeChar(static_cast<unsigned char>(bad)) + ", which is not allowed in a domain name";
}

std::string IdnaReason(const Piece& name, std::string_view input, const Label& l, int rc) {
  const std::string q = Quoted(LabelText(name, l));
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_UNASSIGNED:
      return RefusedCharReason(name, input, l, rc);
    case IDN2_2HYPHEN:
      return "the domain label " + q + " has hyphens in the third and fourth positions, which are reserved";
    case IDN2_HYPHEN_STARTEND:
      return "the domain label " + q + " starts or ends with a hyphen";
    case IDN2_LEADING_COMBINING:
      return "the domain label " + q + " starts with a combining mark";
    case IDN2_CONTEXTJ:
    case IDN2_CONTEXTJ_NO_RULE:
      return "the domain label " + q + " has a zero-width joiner or non-joiner where IDNA2008 does not allow one";
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
      return "the domain label " + q + " has a character outside the context IDNA2008 requires for it";
    case IDN2_BIDI:
      return "the domain label " + q + " breaks the IDNA rule for right-to-left text";
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_PUNYCODE_OVERFLOW:
      return "the domain label " + q + " is longer than 63 octets in its A-label form";
    default:
      return "the domain label " + q + " is not a valid internationalised label (" + idn2_strerror(rc) + ")";
  }
}

// Rules every label meets in its ASCII form (LDH label or A-label).
// `shown_label` is how the user typed it, for the reason.
std::string AsciiLabelReason(std::string_view ascii, std::string_view shown_label) {
  const bool hyphens = ascii.size() >= 4 && ascii[2] == '-' && ascii[3] == '-' && !StartsWithAce(ascii);
  if (ascii.size() <= kLabelMax && ascii.front() != '-' && ascii.back() != '-' && !hyphens) return "";
  const std::string q = Quoted(shown_label);
  if (ascii.size() > kLabelMax) {
    const std::string form = EqualsLower(ascii, shown_label) ? "" : " in its A-label form";
    return "the domain label " + q + " is " + std::to_string(ascii.size()) + " octets" + form + "; the limit is 63";
  }
  if (ascii.front() == '-') return "the domain label " + q + " starts with a hyphen";
  if (ascii.back() == '-') return "the domain label " + q + " ends with a hyphen";
  return "the domain label " + q + " has hyphens in the third and fourth positions, which are reserved";
}

std::size_t SeparatorLength(const std::string& text, std::size_t i) {
  if (text[i] == '.') return 1;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c != 0xE3 && c != 0xEF) return 0;
  // U+3002 IDEOGRAPHIC FULL STOP, U+FF0E FULLWIDTH FULL STOP, U+FF61
  // HALFWIDTH IDEOGRAPHIC FULL STOP: UTS 46 treats them as label dots.
  static const char* const kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  for (const char* d : kDots)
    if (text.compare(i, 3, d) == 0) return 3;
  return 0;
}

// The IDNA2008-only lookups of a name whose every other as-given rule has
// passed: each non-ASCII label of `typed` must be a U-label as it stands,
// with the A-label the UTS 46 lookup gave (the label of `ascii` at the same
// place; the name has only "." for dots by now).
bool UnicodeLabelsAsTyped(std::string_view typed, std::string_view ascii) {
  std::string label, alabel;
  for (std::size_t b = 0, a = 0; b <= typed.size() && a <= ascii.size();) {
    std::size_t e = typed.find('.', b), ae = ascii.find('.', a);
    if (e == std::string_view::npos) e = typed.size();
    if (ae == std::string_view::npos) ae = ascii.size();
    const std::string_view t = typed.substr(b, e - b);
    bool ascii_only = true;
    for (char c : t) ascii_only = ascii_only && static_cast<unsigned char>(c) < 0x80;
    if (!ascii_only) {
      label.assign(t);
      alabel.assign(ascii.substr(a, ae - a));
      if (!UnmappedMatches(label, alabel)) return false;
    }
    b = e + 1;
    a = ae + 1;
  }
  return true;
}

}  // namespace

namespace {

// Byte classes of a name's LDH form.
enum : unsigned char { kNameOther, kNameLetDig, kNameUpper, kNameHyphen, kNameDot, kNameHigh };
struct NameBytes {
  unsigned char of[256] = {};
  constexpr NameBytes() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kNameLetDig;
    for (int c = '0'; c <= '9'; ++c) of[c] = kNameLetDig;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kNameUpper;
    of[static_cast<unsigned char>('-')] = kNameHyphen;
    of[static_cast<unsigned char>('.')] = kNameDot;
    for (int c = 0x80; c < 0x100; ++c) of[c] = kNameHigh;
  }
};
constexpr NameBytes kNameBytes;

}  // namespace

NameShape ScanName(std::string_view t, bool* upper) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  bool non_ascii = false, reserved = false, label_non_ascii = false;
  // Labels are never empty and never end with a hyphen; an ASCII label is
  // its own A-label, so its length is final.
  const auto label_ends_well = [&](std::size_t label, std::size_t end) {
    return end != label && p[end - 1] != '-' && (label_non_ascii || end - label <= kLabelMax);
  };
  std::size_t label = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char k = kNameBytes.of[p[i]];
    if (k == kNameLetDig) continue;  // most of any name
    switch (k) {
      case kNameUpper:
        *upper = true;
        break;
      case kNameHyphen:
        if (i == label) return NameShape::Bad;
        // "??--" is reserved for A-labels (RFC 5890 2.3.1): IDNA decides.
        reserved = reserved || (i == label + 3 && p[i - 1] == '-');
        break;
      case kNameDot:
        if (!label_ends_well(label, i)) return NameShape::Bad;
        label = i + 1;
        label_non_ascii = false;
        break;
      case kNameHigh:
        non_ascii = label_non_ascii = true;
        break;
      default:
        return NameShape::Bad;
    }
  }
  if (!label_ends_well(label, n)) return NameShape::Bad;
  if (non_ascii || reserved) return NameShape::NeedsIdna;
  return n <= kDomainMax ? NameShape::Plain : NameShape::Bad;
}

DomainResult CheckDomainName(const Piece& name, std::string_view input, bool as_given, std::size_t as_given_room) {
  DomainResult r;
  const std::string& t = name.text;
  if (t.empty()) {
    r.reason = "the address has nothing after the @ sign";
    return r;
  }
  bool upper = false;
  if (ScanName(t, &upper) == NameShape::Plain) {
    r.ascii.resize(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) r.ascii[i] = Lower(t[i]);
    r.shown = r.ascii;
    if (upper) r.changes.push_back("lower-cased the domain");
    r.ok = true;
    r.ok_as_given = as_given && r.ascii.size() <= as_given_room;
    return r;
  }
  r.ascii.reserve(t.size());
  r.shown.reserve(t.size());
  // Still usable as typed; a dot other than "." never is.
  bool given = as_given;
  bool wide_dot = false, any_ace = false, any_unicode = false;
  std::string typed, alabel, ulabel;  // reused from label to label
  for (std::size_t k = 0, begin = 0;; ++k) {
    std::size_t end = begin, sep = 0;
    while (end < t.size() && (sep = SeparatorLength(t, end)) == 0) ++end;
    const bool last = end == t.size();
    if (sep > 1) {
      wide_dot = true;
      given = false;
    }
    const Label l{begin, end};
    if (l.begin == l.end) {
      if (k == 0)
        r.reason = "the domain starts with a dot";
      else if (last)
        r.reason = "the domain ends with a dot";
      else
        r.reason = "the domain has two dots in a row" + At(name, input, l.end);
      return r;
    }
    const std::string_view label = LabelText(name, l);
    bool ascii_only = true;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      const char c = t[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii_only = false;
        char32_t cp = 0;
        if (DecodeUtf8(t, i, &cp) > 0) {
          if (const char* why = InvisibleInName(cp)) {
            r.reason = DescribeChar(cp) + At(name, input, i) + " " + why;
            return r;
          }
        }
      } else if (!IsLdh(c)) {
        r.reason = DescribeChar(static_cast<unsigned char>(c)) + At(name, input, i) +
                   " is not allowed in a domain name";
        return r;
      }
    }
    const std::string* shown = &alabel;
    if (ascii_only) {
      alabel.assign(label);
      for (char& c : alabel) c = Lower(c);
      if (StartsWithAce(alabel)) {
        any_ace = true;
        if (alabel.size() <= kLabelMax) {
          if (!ValidALabel(alabel, &ulabel)) {
            r.reason = "the domain label " + Quoted(label) + " is not a valid A-label";
            return r;
          }
          shown = &ulabel;
        }
      }
    } else {
      any_unicode = true;
      typed.assign(label);
      // One UTS 46 lookup serves both verdicts.
      const int rc = Lookup(typed, kMapFlags, &alabel);
      if (rc != IDN2_OK) {
        r.reason = IdnaReason(name, input, l, rc);
        return r;
      }
      if (alabel.empty()) {
        r.reason = "the domain label " + Quoted(label) + " is empty once IDNA mapping drops its invisible characters";
        return r;
      }
      for (char c : alabel) {
        if (!IsLdh(c)) {
          r.reason = MappedCharReason(name, input, l, c);
          return r;
        }
      }
      if (StartsWithAce(alabel)) {
        if (ToUnicode(alabel, &ulabel) != IDN2_OK) {
          r.reason = "the domain label " + Quoted(label) + " is not a valid internationalised label";
          return r;
        }
        shown = &ulabel;
        const std::string why = ContextReasonAt(name, input, l.begin, l.end, ulabel);
        if (!why.empty()) {
          r.reason = why;
          return r;
        }
      }
      // A U-label as typed maps to itself, so a label the mapping changed is
      // not one and needs no IDNA2008-only lookup; the lookups wait until
      // everything else has passed.
      if (given) given = *shown == label;
    }
    const std::string why = AsciiLabelReason(alabel, label);
    if (!why.empty()) {
      r.reason = why;
      return r;
    }
    if (k > 0) {
      r.ascii += '.';
      r.shown += '.';
    }
    r.ascii += alabel;
    r.shown += *shown;
    if (last) break;
    begin = end + sep;
  }
  if (r.ascii.size() > kDomainMax) {
    r.reason = "the domain is " + std::to_string(r.ascii.size()) + " octets" +
               (any_unicode ? " in its A-label form" : "") + "; the limit is 255";
    return r;
  }
  if (r.shown != t) {
    if (!any_unicode && !any_ace && !wide_dot)
      r.changes.push_back("lower-cased the domain");
    else if (!any_unicode && !wide_dot)
      r.changes.push_back("wrote the domain " + Quoted(t) + " in its Unicode form " + Quoted(r.shown));
    else
      r.changes.push_back("normalised the domain " + Quoted(t) + " to " + Quoted(r.shown) + " (IDNA, UTS 46)");
  }
  r.ok = true;
  r.ok_as_given = given && r.ascii.size() <= as_given_room && (!any_unicode || UnicodeLabelsAsTyped(t, r.ascii));
  return r;
}

namespace {

// IPv4-address-literal = Snum 3("." Snum), Snum = 1*3DIGIT of 0-255.
// Writes the address without leading zeros into *canon.
std::string Ipv4Reason(const Piece& p, std::string_view input, std::size_t b, std::size_t e,
                       std::string* canon) {
  const std::string& t = p.text;
  int parts = 0;
  std::size_t i = b;
  canon->clear();
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < e && IsDigit(t[i])) {
      if (i - start == 3) return "the IPv4 address has a part of more than three digits" + At(p, input, start);
      value = value * 10 + static_cast<unsigned>(t[i] - '0');
      ++i;
    }
    if (i == start) {
      if (i < e && t[i] != '.') {
        char32_t cp = static_cast<unsigned char>(t[i]);
        DecodeUtf8(t, i, &cp);
        return DescribeChar(cp) + At(p, input, i) + " is not allowed in an IPv4 address";
      }
      return "the IPv4 address has an empty part" + At(p, input, i);
    }
    if (value > 255) return "the IPv4 address part \"" + t.substr(start, i - start) + "\"" + At(p, input, start) + " is over 255";
    if (!canon->empty()) *canon += '.';
    *canon += std::to_string(value);
    ++parts;
    if (i == e) break;
    if (t[i] != '.') {
      char32_t cp = static_cast<unsigned char>(t[i]);
      DecodeUtf8(t, i, &cp);
      return DescribeChar(cp) + At(p, input, i) + " is not allowed in an IPv4 address";
    }
    ++i;
  }
  if (parts != 4)
    return "the IPv4 address \"" + t.substr(b, e - b) + "\" has " + std::to_string(parts) + " parts; it needs 4";
  return "";
}

// RFC 5321 4.1.3: IPv6-full / IPv6-comp / IPv6v4-full / IPv6v4-comp. "::"
// stands for at least two groups, so at most 6 groups (4 before an IPv4
// tail) may stand beside it.
std::string Ipv6Reason(const Piece& p, std::string_view input, std::size_t b, std::size_t e) {
  const std::string& t = p.text;
  if (b == e) return "the IPv6 address is empty";
  int groups = 0;
  bool compressed = false, v4 = false;
  std::size_t i = b;
  if (t[i] == ':') {
    if (i + 1 >= e || t[i + 1] != ':') return "the IPv6 address starts with a single colon";
    compressed = true;
    i += 2;
  }
  while (i < e) {
    const std::size_t start = i;
    while (i < e && IsHex(t[i])) ++i;
    if (i < e && t[i] == '.') {
      // The IPv4 tail: back to the start of this group.
      std::string canon;
      const std::string why = Ipv4Reason(p, input, start, e, &canon);
      if (!why.empty()) return why;
      v4 = true;
      i = e;
      break;
    }
    if (i == start) {
      if (i < e && t[i] != ':') {
        char32_t cp = static_cast<unsigned char>(t[i]);
        DecodeUtf8(t, i, &cp);
        return DescribeChar(cp) + At(p, input, i) + " is not allowed in an IPv6 address";
      }
      return "the IPv6 address has an empty group" + At(p, input, i);
    }
    if (i - start > 4) return "the IPv6 address has a group of more than four hex digits" + At(p, input, start);
    ++groups;
    if (i == e) break;
    if (t[i] != ':') {
      char32_t cp = static_cast<unsigned char>(t[i]);
      DecodeUtf8(t, i, &cp);
      return DescribeChar(cp) + At(p, input, i) + " is not allowed in an IPv6 address";
    }
    ++i;
    if (i < e && t[i] == ':') {
      if (compressed) return "the IPv6 address has \"::\" more than once" + At(p, input, i - 1);
      compressed = true;
      ++i;
      if (i == e) break;
    } else if (i == e) {
      return "the IPv6 address ends with a single colon";
    }
  }
  const int limit = v4 ? 6 : 8;
  if (compressed) {
    if (groups > limit - 2)
      return "the IPv6 address has " + std::to_string(groups) + " groups besides \"::\"" +
             (v4 ? " and its IPv4 part" : "") + "; the limit is " + std::to_string(limit - 2);
  } else if (groups != limit) {
    return "the IPv6 address has " + std::to_string(groups) + " groups" + (v4 ? " before its IPv4 part" : "") +
           "; it needs " + std::to_string(limit) + " without \"::\"";
  }
  return "";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

DomainResult CheckAddressLiteral(const Piece& inner, std::string_view input, bool strict) {
  DomainResult r;
  const std::string& t = inner.text;
  std::size_t b = 0, e = t.size();
  if (!strict) {
    while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
    if (b != 0 || e != t.size()) r.changes.push_back("removed white space inside the address literal");
  }
  const std::string body = t.substr(b, e - b);
  if (body.empty()) {
    r.reason = "the address literal \"[]\" is empty";
    return r;
  }
  const std::size_t colon = body.find(':');
  if (colon == std::string::npos) {
    if (!IsDigit(body[0])) {
      r.reason = "the address literal " + Quoted("[" + body + "]") + " is neither an IPv4 address nor a tagged address";
      return r;
    }
    std::string canon;
    r.reason = Ipv4Reason(inner, input, b, e, &canon);
    if (!r.reason.empty()) return r;
    r.kind = DomainKind::Ipv4Literal;
    r.ascii = canon;
    r.shown = "[" + canon + "]";
    if (!strict && canon != body) r.changes.push_back("wrote the IPv4 address without leading zeros");
    r.ok = true;
    return r;
  }
  const std::string tag = body.substr(0, colon);
  if (!EqualsNoCase(tag, "IPv6")) {
    bool ldh = !tag.empty() && tag.front() != '-' && tag.back() != '-';
    for (char c : tag) ldh = ldh && IsLdh(c);
    r.reason = ldh ? "the address literal tag " + Quoted(tag) + " is not registered; the only one is \"IPv6\""
                   : "the address literal " + Quoted("[" + body + "]") + " has no valid tag before \":\"";
    return r;
  }
  r.reason = Ipv6Reason(inner, input, b + colon + 1, e);
  if (!r.reason.empty()) return r;
  std::string addr = body.substr(colon + 1);
  // RFC 5321's Snum allows leading zeros in the IPv4 tail; inet_pton does not.
  if (const std::size_t tail = addr.rfind(':'); addr.find('.') != std::string::npos && tail != std::string::npos) {
    std::string canon;
    const std::size_t tail_at = b + colon + 1 + tail + 1;
    if (Ipv4Reason(inner, input, tail_at, e, &canon).empty()) addr = addr.substr(0, tail + 1) + canon;
  }
  unsigned char bin[16];
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, addr.c_str(), bin) != 1 || inet_ntop(AF_INET6, bin, text, sizeof text) == nullptr) {
    r.reason = "the IPv6 address " + Quoted(addr) + " is not valid";
    return r;
  }
  r.kind = DomainKind::Ipv6Literal;
  r.ascii = text;
  r.shown = "[IPv6:" + r.ascii + "]";
  if (!strict && r.shown != "[" + body + "]") r.changes.push_back("wrote the IPv6 address in its shortest form");
  r.ok = true;
  return r;
}

std::string_view SpecialUseName(std::string_view d) {
  // RFC 6761 (localhost, invalid, test, example), RFC 6762 (local),
  // RFC 7686 (onion), RFC 8375 (home.arpa), RFC 9476 (alt): all top-level
  // names but home.arpa.
  static constexpr std::string_view kNames[] = {"localhost", "invalid", "test", "example",
                                                "local",     "onion",   "alt"};
  const std::size_t dot = d.rfind('.');
  const std::string_view top = dot == std::string_view::npos ? d : d.substr(dot + 1);
  if (top.size() < 3 || top.size() > 9) return {};
  for (const std::string_view name : kNames)
    if (top == name) return name;
  if (top == "arpa" && dot != std::string_view::npos) {
    const std::size_t before = d.rfind('.', dot - 1);
    const std::string_view second = before == std::string_view::npos ? d.substr(0, dot) : d.substr(before + 1, dot - before - 1);
    if (second == "home") return "home.arpa";
  }
  return {};
}

}  // namespace verifier::syntax
