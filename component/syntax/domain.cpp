#include "component/syntax/domain.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include <idn2.h>
#include <unictype.h>

#include "component/syntax/chars.h"
#include "component/syntax/limits.h"
#include "component/syntax/unicode.h"

namespace verifier::syntax {

bool IsCharacterProblem(Problem p) {
  return p == Problem::DomainCharacter || p == Problem::ZeroWidthSpaceInName || p == Problem::ByteOrderMarkInName;
}

namespace {

// Owner of a string libidn2 allocated.
using IdnString = std::unique_ptr<char, decltype(&std::free)>;

// A label's text for libidn2, which reads up to a NUL: the label and a NUL,
// on the stack unless it is long. Labels never hold NUL: control characters
// are refused before a domain gets here.
class Terminated {
 public:
  explicit Terminated(std::string_view label) {
    if (label.size() < sizeof short_) {
      if (!label.empty()) std::memcpy(short_, label.data(), label.size());
      short_[label.size()] = '\0';
    } else {
      long_.assign(label);
      text_ = long_.c_str();
    }
  }
  Terminated(const Terminated&) = delete;
  Terminated& operator=(const Terminated&) = delete;
  const char* c_str() const { return text_; }

 private:
  char short_[256];
  std::string long_;
  const char* text_ = short_;
};

// One label's text as libidn2 gives it: an A-label (at most 63 octets) or
// a U-label, kept inline unless the mapping made it long.
using IdnaText = SmallText<64>;

void Assign(IdnaText* out, const char* text) {
  const std::size_t n = std::strlen(text);
  if (n != 0) std::memcpy(out->Resize(n), text, n);
  else out->Resize(0);
}

// idn2_lookup_u8 on one label; *out is set only when it succeeds.
int Lookup(std::string_view label, int flags, IdnaText* out) {
  uint8_t* res = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(Terminated(label).c_str()), &res, flags);
  IdnString owner(reinterpret_cast<char*>(res), &std::free);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc == IDN2_OK && res != nullptr) Assign(out, owner.get());
  return rc;
}

int ToUnicode(std::string_view alabel, IdnaText* out) {
  char* res = nullptr;
  const int rc = idn2_to_unicode_8z8z(Terminated(alabel).c_str(), &res, 0);
  IdnString owner(res, &std::free);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc == IDN2_OK && res != nullptr) Assign(out, owner.get());
  return rc;
}

// UTS 46 non-transitional mapping, then IDNA2008 (ß and ς stay as typed).
// STD3 rules are left to our own LDH check, which names the character.
constexpr int kMapFlags = IDN2_NONTRANSITIONAL;
// IDNA2008 alone: the label must already be a U-label. libidn2 does not
// decode the A-label it made again to check its own encoder (an A-label's
// round trip, which RFC 5891 5.3 asks for, is ValidALabel's).
constexpr int kStrictFlags = IDN2_NO_TR46 | IDN2_NO_ALABEL_ROUNDTRIP;

// A U-label as it stands: IDNA2008 takes it unmapped, and no hyphen ends it
// (RFC 5891 4.2.3.1; libidn2 checks that only on the UTS 46 path). UTS 46
// maps every such label to itself, so its A-label is the one the mapping
// path gives too.
bool IsULabel(std::string_view label, IdnaText* alabel) {
  return !label.empty() && label.front() != '-' && label.back() != '-' &&
         Lookup(label, kStrictFlags, alabel) == IDN2_OK;
}

// Reads a label one code point at a time.
class CodePoints {
 public:
  explicit CodePoints(std::string_view s) : s_(s) {}
  bool Next(char32_t* cp, std::size_t* at = nullptr) {
    if (i_ >= s_.size()) return false;
    if (at != nullptr) *at = i_;
    i_ += At(s_, i_, cp);
    return true;
  }
  // The code point at s[i] into *cp, and its length; a byte that is not
  // UTF-8 stands for itself.
  static std::size_t At(std::string_view s, std::size_t i, char32_t* cp) {
    *cp = static_cast<unsigned char>(s[i]);
    const int len = *cp < 0x80 ? 1 : DecodeUtf8(s, i, cp);
    return len > 0 ? static_cast<std::size_t>(len) : 1;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool ScriptIs(char32_t cp, const char* name) {
  const uc_script_t* s = uc_script(cp);
  return s != nullptr && std::string_view(s->name) == name;
}
bool ArabicIndic(char32_t cp) { return cp >= 0x0660 && cp <= 0x0669; }
bool ExtendedArabicIndic(char32_t cp) { return cp >= 0x06F0 && cp <= 0x06F9; }

struct RuleBreak {
  Problem problem = Problem::None;
  char32_t cp = 0;
};

// The character a contextual rule of RFC 5892 Appendix A refuses where it
// stands between `prev` and `next` (0 at the label's ends).
Problem ContextRule(char32_t prev, char32_t cp, char32_t next, bool kana_or_han, bool both_digit_sets) {
  switch (cp) {
    case 0x2260:
    case 0x226E:
    case 0x226F:
      // IDNA2008 disallows them; the UTS 46 path keeps them, so a name
      // with one would clean to a name that then fails as typed.
      return Problem::NotInIdna2008;
    case 0x00B7: return prev != 'l' || next != 'l' ? Problem::MiddleDot : Problem::None;
    case 0x0375: return next == 0 || !ScriptIs(next, "Greek") ? Problem::GreekKeraia : Problem::None;
    case 0x05F3: return prev == 0 || !ScriptIs(prev, "Hebrew") ? Problem::HebrewGeresh : Problem::None;
    case 0x05F4: return prev == 0 || !ScriptIs(prev, "Hebrew") ? Problem::HebrewGershayim : Problem::None;
    case 0x30FB: return kana_or_han ? Problem::None : Problem::KatakanaMiddleDot;
    default:
      return both_digit_sets && (ArabicIndic(cp) || ExtendedArabicIndic(cp)) ? Problem::MixedArabicIndicDigits
                                                                             : Problem::None;
  }
}

// IDNA2008 rules libidn2 leaves out, judged on a U-label: the contextual
// rules of RFC 5892 Appendix A for the CONTEXTO characters, and rules 3 and
// 4 of the Bidi rule (RFC 5893).
RuleBreak LabelRules(std::string_view ulabel) {
  bool arabic_indic = false, extended = false, en = false, katakana_dot = false, context = false;
  char32_t an = 0, end = 0;  // the first Arabic digit; the last character not a combining mark
  int first_bidi = UC_BIDI_L;
  CodePoints each(ulabel);
  std::size_t at = 0;
  for (char32_t cp; each.Next(&cp, &at);) {
    if (cp < 0x80) {
      // Of ASCII only the digits have a Bidi class the rules ask about (EN).
      en = en || (cp >= '0' && cp <= '9');
      end = cp;
      continue;
    }
    arabic_indic = arabic_indic || ArabicIndic(cp);
    extended = extended || ExtendedArabicIndic(cp);
    katakana_dot = katakana_dot || cp == 0x30FB;
    // Every character with a contextual rule fails it with nothing around
    // it, so this marks the labels the rules below need to read again.
    context = context || ContextRule(0, cp, 0, false, false) != Problem::None;
    const int bidi = uc_bidi_category(cp);
    if (at == 0) first_bidi = bidi;
    en = en || bidi == UC_BIDI_EN;
    if (an == 0 && bidi == UC_BIDI_AN) an = cp;
    if (bidi != UC_BIDI_NSM) end = cp;
  }
  if (context || (arabic_indic && extended)) {
    // The scripts are asked about only for a label with the katakana middle dot.
    bool kana_or_han = false;
    CodePoints scripts(ulabel);
    for (char32_t cp; katakana_dot && !kana_or_han && scripts.Next(&cp);)
      kana_or_han = cp != 0x30FB && (ScriptIs(cp, "Hiragana") || ScriptIs(cp, "Katakana") || ScriptIs(cp, "Han"));
    // Each character between the one before it and the one after it (0 at
    // the label's ends).
    CodePoints ahead(ulabel);
    char32_t prev = 0, cp = 0, next = 0;
    for (bool more = ahead.Next(&next); more; prev = cp) {
      cp = next;
      more = ahead.Next(&next);
      if (!more) next = 0;
      if (cp < 0x80) continue;  // no rule is about an ASCII character
      const Problem p = ContextRule(prev, cp, next, kana_or_han, arabic_indic && extended);
      if (p != Problem::None) return {p, cp};
    }
  }
  // Rule 4: a label with an Arabic number is right-to-left, and there
  // European and Arabic digits may not meet.
  if (en && an != 0) return {Problem::ArabicDigitWithEuropean, an};
  // Rule 3: a right-to-left label ends in a right-to-left letter or a digit,
  // followed by nothing but combining marks.
  if (first_bidi == UC_BIDI_R || first_bidi == UC_BIDI_AL) {
    const int last = uc_bidi_category(end);
    if (last != UC_BIDI_R && last != UC_BIDI_AL && last != UC_BIDI_EN && last != UC_BIDI_AN)
      return {Problem::BidiLabelEnd, end};
  }
  return {};
}

// An A-label is valid when it decodes to a valid U-label that encodes back
// to the same A-label.
bool ValidALabel(std::string_view lower, IdnaText* ulabel) {
  IdnaText back;
  return ToUnicode(lower, ulabel) == IDN2_OK && IsULabel(ulabel->view(), &back) && back.view() == lower &&
         LabelRules(ulabel->view()).problem == Problem::None;
}

struct Label {
  std::size_t begin, end;  // byte range in the name's text
};

// `text` with its ASCII capitals lowered, into *out.
void Lower(std::string_view text, IdnaText* out) {
  char* d = out->Resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) d[i] = AsciiLower(text[i]);
}

// The fault of a character in `name` at text offset `i`.
Fault CharacterFault(Problem p, const Piece& name, std::size_t i) {
  const std::string_view t = name.text();
  char32_t cp = static_cast<unsigned char>(t[i]);
  DecodeUtf8(t, i, &cp);
  return FaultAt(p, name.Offset(i), cp);
}

// A rule LabelRules found broken, at the character where the user typed it
// when it was typed as it stands.
Fault RuleFault(const RuleBreak& b, const Piece& name, const Label& l) {
  const std::string_view typed = name.text().substr(l.begin, l.end - l.begin);
  CodePoints each(typed);
  std::size_t at = 0;
  for (char32_t cp; each.Next(&cp, &at);)
    if (cp == b.cp) return FaultAt(b.problem, name.Offset(l.begin + at), cp);
  Fault f = FaultOf(b.problem, typed);
  f.cp = b.cp;
  return f;
}

// The first character of the label that `refused`, told what UTS 46 maps
// it to alone, says is the trouble: a fault of kind `p` at it, or `whole`
// when there is none.
template <typename Refused>
Fault FaultOfCharacter(const Piece& name, const Label& l, Problem p, Refused refused, Fault whole) {
  CodePoints each(name.text().substr(l.begin, l.end - l.begin));
  std::size_t at = 0;
  for (char32_t cp; each.Next(&cp, &at);) {
    std::string one;
    AppendUtf8(one, cp);
    if (refused(cp, one)) {
      Fault f = FaultAt(p, name.Offset(l.begin + at), cp);
      f.other = whole.other;
      return f;
    }
  }
  return whole;
}

// Names the character of a label that IDNA refuses.
Fault RefusedFault(const Piece& name, const Label& l, int label_rc) {
  Fault whole = FaultOf(Problem::IdnaRefused, name.text().substr(l.begin, l.end - l.begin));
  whole.code = label_rc;
  Fault f = FaultOfCharacter(name, l, Problem::CharacterRefused, [](char32_t, const std::string& one) {
    IdnaText mapped;
    const int rc = Lookup(one, kMapFlags, &mapped);
    return rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED;
  }, std::move(whole));
  const CharTrouble trouble = ClassifyNonAscii(f.cp);
  f.flag = trouble == CharTrouble::Unassigned || trouble == CharTrouble::Noncharacter;
  return f;
}

// A mapped label came out with an ASCII character that no domain name may
// hold: name the typed character it came from.
Fault MappedFault(const Piece& name, const Label& l, char bad) {
  Fault whole = FaultOf(Problem::LabelMapsToCharacter, name.text().substr(l.begin, l.end - l.begin));
  whole.other = static_cast<unsigned char>(bad);
  return FaultOfCharacter(name, l, Problem::MapsToCharacter, [bad](char32_t cp, const std::string& one) {
    IdnaText mapped;
    return cp >= 0x80 && Lookup(one, kMapFlags, &mapped) == IDN2_OK &&
           mapped.view().find(bad) != std::string_view::npos;
  }, std::move(whole));
}

std::size_t SeparatorLength(std::string_view text, std::size_t i) {
  if (text[i] == '.') return 1;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c != 0xE3 && c != 0xEF) return 0;
  // U+3002 IDEOGRAPHIC FULL STOP, U+FF0E FULLWIDTH FULL STOP, U+FF61
  // HALFWIDTH IDEOGRAPHIC FULL STOP: UTS 46 treats them as label dots.
  for (const std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
    if (text.substr(i, 3) == dot) return 3;
  return 0;
}

// The labels of a name judged one by one, appended to the judgement's two
// forms.
class NameJudge {
 public:
  NameJudge(const Piece& name, DomainJudgement* out) : name_(name), out_(out) {}
  bool Run();
  bool any_ace = false, any_unicode = false, wide_dot = false;

 private:
  bool Fail(Fault f) {
    out_->fault = std::move(f);
    return false;
  }
  bool AsciiLabel(const Label& l, const LabelCheck& c);
  bool UnicodeLabel(const Label& l, const LabelCheck& c);
  bool Shape(const Label& l, const LabelCheck& c);

  const Piece& name_;
  DomainJudgement* out_;
  IdnaText lowered_, alabel_, ulabel_;  // reused from label to label
  std::string_view shown_;              // the label's shown form: lowered_, alabel_, ulabel_ or the typed text
};

bool NameJudge::AsciiLabel(const Label& l, const LabelCheck& c) {
  const std::string_view label = name_.text().substr(l.begin, l.end - l.begin);
  Lower(label, &alabel_);
  shown_ = alabel_.view();
  if (c.ace) {
    any_ace = true;
    if (LabelFits(label.size())) {
      if (!ValidALabel(alabel_.view(), &ulabel_)) return Fail(FaultOf(Problem::NotAnALabel, label));
      shown_ = ulabel_.view();
    }
  }
  return true;
}

bool NameJudge::UnicodeLabel(const Label& l, const LabelCheck& c) {
  any_unicode = true;
  const std::string_view label = name_.text().substr(l.begin, l.end - l.begin);
  // UTS 46 maps an ASCII capital to its small letter and nothing else to
  // it, so a label that is a U-label once its ASCII capitals are lowered is
  // what the mapping makes of it, with the same A-label.
  std::string_view candidate = label;
  if (c.upper) {
    Lower(label, &lowered_);
    candidate = lowered_.view();
  }
  if (IsULabel(candidate, &alabel_)) {
    if (c.upper) out_->as_typed = false;
    shown_ = candidate;
    const RuleBreak b = LabelRules(candidate);
    return b.problem == Problem::None || Fail(RuleFault(b, name_, l));
  }
  // Not a U-label as typed: what the UTS 46 mapping makes of it.
  out_->as_typed = false;
  const int rc = Lookup(label, kMapFlags, &alabel_);
  if (rc != IDN2_OK) {
    if (rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED) return Fail(RefusedFault(name_, l, rc));
    Fault f = FaultOf(Problem::IdnaRefused, label);
    f.code = rc;
    return Fail(std::move(f));
  }
  const std::string_view mapped_label = alabel_.view();
  if (mapped_label.empty()) return Fail(FaultOf(Problem::EmptyAfterMapping, label));
  const LabelCheck mapped = CheckLabel(mapped_label);
  const bool refused = IsCharacterProblem(mapped.problem);
  if (refused || mapped.end < mapped_label.size())  // a character outside LDH, or a dot the mapping made
    return Fail(MappedFault(name_, l, mapped_label[refused ? mapped.at : mapped.end]));
  shown_ = mapped_label;
  if (mapped.ace) {
    if (ToUnicode(mapped_label, &ulabel_) != IDN2_OK) return Fail(FaultOf(Problem::NotAnInternationalLabel, label));
    shown_ = ulabel_.view();
    const RuleBreak b = LabelRules(shown_);
    if (b.problem != Problem::None) return Fail(RuleFault(b, name_, l));
  }
  return true;
}

// The rules of the label's LDH form, on its A-label; `c` is the label
// check of the A-label.
bool NameJudge::Shape(const Label& l, const LabelCheck& c) {
  if (c.problem == Problem::None) return true;
  const std::string_view alabel = alabel_.view();
  const std::string_view label = name_.text().substr(l.begin, l.end - l.begin);
  Fault f = FaultOf(c.problem, label);
  f.count = alabel.size();
  bool same = label.size() == alabel.size();
  for (std::size_t i = 0; same && i < label.size(); ++i) same = AsciiLower(label[i]) == alabel[i];
  f.flag = !same;
  return Fail(std::move(f));
}

bool NameJudge::Run() {
  const std::string_view t = name_.text();
  out_->as_typed = true;
  for (std::size_t k = 0, begin = 0;; ++k) {
    std::size_t end = begin, sep = 0;
    while (end < t.size() && (sep = SeparatorLength(t, end)) == 0) ++end;
    const bool last = end == t.size();
    if (sep > 1) {
      wide_dot = true;
      out_->as_typed = false;
    }
    const Label l{begin, end};
    if (l.begin == l.end) {
      if (k == 0) return Fail(FaultAt(Problem::DomainStartsWithDot, kNowhere));
      if (last) return Fail(FaultAt(Problem::DomainEndsWithDot, kNowhere));
      return Fail(FaultAt(Problem::DomainTwoDots, name_.Offset(l.end)));
    }
    const LabelCheck c = CheckLabel(t.substr(l.begin, l.end - l.begin));
    if (IsCharacterProblem(c.problem)) return Fail(CharacterFault(c.problem, name_, l.begin + c.at));
    if (!(c.non_ascii ? UnicodeLabel(l, c) : AsciiLabel(l, c))) return false;
    // An ASCII label's A-label is the label lower-cased, which the label
    // check judges alike: only an IDN's A-label is checked anew.
    if (!Shape(l, c.non_ascii ? CheckLabel(alabel_.view()) : c)) return false;
    if (k > 0) {
      out_->ascii.Append(".");
      out_->shown.Append(".");
    }
    out_->ascii.Append(alabel_.view());
    out_->shown.Append(shown_);
    if (last) return true;
    begin = end + sep;
  }
}

}  // namespace

DomainJudgement JudgeOtherName(const Piece& name, const Parse& parse, std::vector<std::string>* changes) {
  DomainJudgement r;
  const std::string_view t = name.text();
  if (t.empty()) {
    r.fault = FaultAt(Problem::NothingAfterAt, kNowhere);
    return r;
  }
  bool upper = parse.domain_upper, ldh = parse.domain_ldh;
  std::size_t end = 0;
  if (!parse.domain_scanned) ldh = IsLdhName(t, &end, &upper) && end == t.size();
  if (ldh) {
    r.shown_is_ascii = r.as_typed = true;
    if (!upper) {
      r.typed = t;
      return r;
    }
    char* out = r.ascii.Resize(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = AsciiLower(t[i]);
    changes->push_back("lower-cased the domain");
    return r;
  }
  NameJudge judge(name, &r);
  if (!judge.Run()) return r;
  if (!DomainFits(r.ascii.size())) {
    Fault& f = r.fault.emplace();
    f.problem = Problem::DomainTooLong;
    f.count = r.ascii.size();
    f.flag = judge.any_unicode;
    return r;
  }
  const std::string_view shown = r.shown.view();
  if (shown == t) return r;
  if (!judge.any_unicode && !judge.any_ace && !judge.wide_dot) {
    changes->push_back("lower-cased the domain");
  } else {
    const bool decoded = !judge.any_unicode && !judge.wide_dot;  // A-labels written as U-labels, nothing mapped
    const std::string_view opening = decoded ? "wrote the domain \"" : "normalised the domain \"";
    const std::string_view middle = decoded ? "\" in its Unicode form \"" : "\" to \"";
    const std::string_view closing = decoded ? "\"" : "\" (IDNA, UTS 46)";
    // Built in place, in one allocation unless an invisible character
    // had to be written out.
    std::string phrase;
    phrase.reserve(opening.size() + t.size() + middle.size() + shown.size() + closing.size());
    phrase.append(opening);
    AppendPrintable(&phrase, t);
    phrase.append(middle);
    AppendPrintable(&phrase, shown);
    phrase.append(closing);
    changes->push_back(std::move(phrase));
  }
  return r;
}

}  // namespace verifier::syntax
