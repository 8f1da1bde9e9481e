#include "component/syntax/parse.h"

#include <algorithm>
#include <cstring>

#include "component/syntax/chars.h"
#include "component/syntax/domain.h"
#include "component/syntax/unicode.h"

namespace verifier::syntax {

void Piece::Join(std::size_t offset, std::size_t size) {
  if (joined_ == nullptr) {
    joined_ = std::make_unique<Joined>();
    joined_->text.assign(input_.substr(view_at_, view_size_));
    joined_->runs.push_back(Run{0, view_at_});
  }
  const Run& last = joined_->runs.back();
  if (last.src + (joined_->text.size() - last.text) != offset) joined_->runs.push_back(Run{joined_->text.size(), offset});
  joined_->text.append(input_.substr(offset, size));
}

std::size_t Piece::Offset(std::size_t i) const {
  if (joined_ == nullptr) return view_at_ + (i < view_size_ ? i : view_size_);
  const std::vector<Run>& runs = joined_->runs;
  if (i >= joined_->text.size()) return runs.back().src + (joined_->text.size() - runs.back().text);
  std::size_t k = runs.size() - 1;
  while (runs[k].text > i) --k;
  return runs[k].src + (i - runs[k].text);
}

namespace {

bool IsWsp(char c) { return c == ' ' || c == '\t'; }

// Invalid UTF-8 and control characters end the check before any parsing:
// they are never cleaned away, and CR or LF can never reach an SMTP line.
// TAB is white space (RFC 5322 WSP) and is judged where it stands. Reads
// from `from` on, when the bytes before it are known to be printable ASCII.
Fault InputFault(std::string_view s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      Fault f = FaultAt(Problem::NotUtf8, i);
      f.code = b;
      return f;
    }
    // The replacement character is what a text conversion leaves where it
    // met bytes it could not read: probing it would ask about a mailbox
    // nobody typed.
    if (cp == 0xFFFD) return FaultAt(Problem::ReplacementCharacter, i);
    if (cp == '\r') return FaultAt(Problem::CarriageReturn, i);
    if (cp == '\n') return FaultAt(Problem::LineFeed, i);
    if (cp == 0) return FaultAt(Problem::Nul, i);
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return FaultAt(Problem::ControlCharacter, i, cp);
    i += static_cast<std::size_t>(len);
  }
  return {};
}

// Invisible characters that pasting brings along with an address: removed
// around it like SP and TAB, never inside it.
struct PastedSpace {
  const char* utf8;
  const char* name;
};
constexpr PastedSpace kPastedSpaces[] = {
    {"\xC2\xA0", "U+00A0 (no-break space)"},
    {"\xE3\x80\x80", "U+3000 (ideographic space)"},
    {"\xE2\x80\x8B", "U+200B (zero-width space)"},
    {"\xEF\xBB\xBF", "U+FEFF (byte-order mark)"},
};

// The pasted space that s[i..] starts with (or, with `before`, that ends just
// before i), or nullptr.
const PastedSpace* PastedSpaceAt(std::string_view s, std::size_t i, bool before) {
  for (const PastedSpace& p : kPastedSpaces) {
    const std::string_view u(p.utf8);
    if (before ? (i >= u.size() && s.substr(i - u.size(), u.size()) == u) : s.substr(i, u.size()) == u) return &p;
  }
  return nullptr;
}

// The shape most addresses have: a Dot-string, "@" and a domain of atoms and
// dots, with nothing around it. The input is then the mailbox as it stands
// and the cleaner below would only find the same two runs. Sets *at to the
// "@", *local_high when a byte of the local part is not ASCII and *high when
// any is (every other byte is printable), and the domain's form.
bool PlainShape(std::string_view s, std::size_t* at, bool* local_high, bool* high, Parse* out) {
  if (!DotStringPrefix(s, at, local_high) || *at + 1 >= s.size() || s[*at] != '@') return false;
  const std::string_view domain = s.substr(*at + 1);
  std::size_t end = 0;
  out->domain_ldh = IsLdhName(domain, &end, &out->domain_upper);
  if (end != domain.size()) return false;
  *high = *local_high || (!out->domain_ldh && HasNonAscii(domain));
  // A pasted invisible character begins and ends with a byte above 0x7F.
  return !*high || ((static_cast<unsigned char>(s.front()) < 0x80 || PastedSpaceAt(s, 0, false) == nullptr) &&
                    (static_cast<unsigned char>(s.back()) < 0x80 || PastedSpaceAt(s, s.size(), true) == nullptr));
}

// RFC 5322 address parser for cleaning: accepts name-addr and addr-spec
// with comments, folding white space and the obsolete local-part and
// domain forms, and reports each thing it drops.
class Cleaner {
 public:
  Cleaner(std::string_view input, std::vector<std::string>* changes) : s_(input), changes_(changes) {}

  bool Run(Parse* out);
  Fault& fault() { return fault_; }
  // The trimmed input, for a best-effort cleaned form when parsing fails.
  std::string_view trimmed() const { return s_.substr(b_, e_ - b_); }

 private:
  bool Fail(Fault f) {
    fault_ = std::move(f);
    if (prefix_changes_ <= changes_->size()) changes_->resize(prefix_changes_);
    return false;
  }
  bool Fail(Problem p, std::size_t at = kNowhere, char32_t cp = 0) { return Fail(FaultAt(p, at, cp)); }
  bool AtStop() const { return i_ >= end_ || (stop_ != 0 && s_[i_] == stop_); }
  char32_t CharAt(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }
  void Trim();
  std::size_t FindAngle() const;
  bool SkipCfws(bool* skipped = nullptr);
  bool Comment();
  bool Quoted(Piece* into, Parse* form);
  std::size_t AtomEnd(std::size_t i) const {
    while (i < end_ && IsAtomByte(static_cast<unsigned char>(s_[i]))) ++i;
    return i;
  }
  bool DisplayName(std::size_t lt);
  bool AddrSpec(Parse* out);
  bool LocalPart(Parse* out);
  bool Domain(Parse* out);
  bool NoAtSign();

  std::string_view s_;
  std::vector<std::string>* changes_;
  Fault fault_;
  std::size_t b_ = 0, e_ = 0;  // the address after trimming
  std::size_t i_ = 0, end_ = 0;
  char stop_ = 0;  // '>' inside angle brackets
  bool inner_space_ = false;
  std::size_t prefix_changes_ = static_cast<std::size_t>(-1);
  std::size_t comments_ = 0;
  std::size_t more_comments_at_ = static_cast<std::size_t>(-1);
};

std::size_t Cleaner::FindAngle() const {
  int depth = 0;
  bool quote = false, bracket = false;
  for (std::size_t i = b_; i < e_; ++i) {
    const char c = s_[i];
    if ((quote || depth > 0) && c == '\\') {
      ++i;
    } else if (quote) {
      quote = c != '"';
    } else if (depth > 0) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (bracket) {
      bracket = c != ']';
    } else if (c == '"') {
      quote = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '<') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool Cleaner::Comment() {
  const std::size_t open = i_;
  int depth = 0;
  while (i_ < end_) {
    const char c = s_[i_];
    if (c == '\\') {
      i_ += 2;
      continue;
    }
    ++i_;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      if (++comments_ <= kCommentsQuoted) {
        changes_->push_back("removed the comment \"" + Printable(s_.substr(open, i_ - open)) + "\"");
      } else if (comments_ == kCommentsQuoted + 1) {
        more_comments_at_ = changes_->size();
        changes_->emplace_back();  // the count of the rest, once the parse has ended
      }
      return true;
    }
  }
  return Fail(Problem::CommentNotClosed, open);
}

bool Cleaner::SkipCfws(bool* skipped) {
  bool any = false;
  while (i_ < end_) {
    if (IsWsp(s_[i_])) {
      ++i_;
      inner_space_ = true;
    } else if (s_[i_] == '(') {
      if (!Comment()) return false;
    } else {
      break;
    }
    any = true;
  }
  if (skipped != nullptr) *skipped = any;
  return true;
}

// A quoted string's content into *into; what its quoted pairs escaped into
// *form.
bool Cleaner::Quoted(Piece* into, Parse* form) {
  const std::size_t open = i_++;
  while (i_ < end_) {
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c != '\\') {
      // Up to the next quote or backslash the text is taken as it stands.
      std::size_t e = i_ + 1;
      while (e < end_ && s_[e] != '"' && s_[e] != '\\') ++e;
      into->Add(i_, e - i_);
      i_ = e;
      continue;
    }
    if (++i_ >= end_) break;
    const std::size_t at = i_;
    if (s_[at] != '"' && s_[at] != '\\') form->escapes = true;
    char32_t cp = 0;
    const int len = DecodeUtf8(s_, at, &cp);
    if (cp >= 0x80) form->escaped_non_ascii = true;
    into->Add(at, static_cast<std::size_t>(len));
    i_ = at + static_cast<std::size_t>(len);
  }
  return Fail(Problem::QuoteNotClosed, open);
}

bool Cleaner::NoAtSign() {
  // Look-alikes people paste from full-width or small-form text.
  for (std::size_t i = b_; i + 2 < e_; ++i) {
    const std::string_view three = s_.substr(i, 3);
    if (three == "\xEF\xBC\xA0") return Fail(Problem::NoAtSign, i, 0xFF20);
    if (three == "\xEF\xB9\xAB") return Fail(Problem::NoAtSign, i, 0xFE6B);
  }
  return Fail(Problem::NoAtSign);
}

bool Cleaner::DisplayName(std::size_t lt) {
  std::string shown;
  i_ = b_;
  end_ = lt;
  stop_ = 0;
  while (true) {
    if (!SkipCfws()) return false;
    if (i_ >= end_) break;
    const char c = s_[i_];
    std::string_view word;
    Piece quoted(s_);
    if (c == '"') {
      Parse unused(s_);
      if (!Quoted(&quoted, &unused)) return false;
      word = quoted.text();
    } else if (IsAtomByte(static_cast<unsigned char>(c))) {
      const std::size_t e = AtomEnd(i_);
      word = s_.substr(i_, e - i_);
      i_ = e;
    } else if (c == '.') {  // RFC 5322 obs-phrase
      ++i_;
      shown += '.';
      continue;
    } else {
      return Fail(Problem::DisplayNameCharacter, i_, CharAt(i_));
    }
    if (!shown.empty() && shown.back() != '.') shown += ' ';
    shown += word;
  }
  if (shown.empty())
    changes_->push_back("removed the angle brackets around the address");
  else
    changes_->push_back("removed the display name \"" + Printable(shown) + "\"");
  return true;
}

bool Cleaner::LocalPart(Parse* out) {
  bool last_quoted = false;
  while (true) {
    // Here a word must start.
    if (AtStop()) return out->words == 0 ? Fail(Problem::Empty) : NoAtSign();
    const char c = s_[i_];
    if (c == '"') {
      if (!Quoted(&out->local, out)) return false;
      out->quoted = last_quoted = true;
    } else if (IsAtomByte(static_cast<unsigned char>(c))) {
      // A dot-atom with nothing between its atoms and dots is taken whole.
      std::size_t e = AtomEnd(i_);
      while (e + 1 < end_ && s_[e] == '.' && IsAtomByte(static_cast<unsigned char>(s_[e + 1]))) e = AtomEnd(e + 1);
      out->local.Add(i_, e - i_);
      i_ = e;
      last_quoted = false;
    } else if (c == '.') {
      return out->words == 0 ? Fail(Problem::LocalStartsWithDot) : Fail(Problem::LocalTwoDots, i_);
    } else if (c == '@') {
      return Fail(out->words == 0 ? Problem::NothingBeforeAt : Problem::LocalEndsWithDot);
    } else {
      return Fail(Problem::LocalCharacter, i_, CharAt(i_));
    }
    ++out->words;
    const std::size_t gap = i_;
    bool spaced = false;
    if (!SkipCfws(&spaced)) return false;
    if (AtStop()) return NoAtSign();
    const char n = s_[i_];
    if (n == '@') break;
    if (n == '.') {
      out->local.Add(i_, 1);
      ++i_;
      if (!SkipCfws(&spaced)) return false;
      continue;
    }
    if (n == '"' || IsAtomByte(static_cast<unsigned char>(n))) {
      if (spaced) return Fail(Problem::LocalSplit, gap);
      if (last_quoted) return Fail(Problem::TextAfterQuote, i_);
    }
    return Fail(Problem::LocalCharacter, i_, CharAt(i_));
  }
  out->at_sign = i_;
  return true;
}

bool Cleaner::Domain(Parse* out) {
  ++i_;  // the @
  if (!SkipCfws()) return false;
  if (AtStop()) return Fail(Problem::NothingAfterAt);
  if (s_[i_] == '[') {
    const std::size_t open = i_++;
    std::size_t e = i_;
    while (e < end_ && s_[e] != ']' && s_[e] != '[' && s_[e] != '\\') ++e;
    out->domain.Add(i_, e - i_);
    i_ = e;
    if (i_ >= end_) return Fail(Problem::LiteralNotClosed, open);
    if (s_[i_] != ']') return Fail(Problem::LiteralCharacter, i_, CharAt(i_));
    ++i_;
    out->literal = true;
    if (!SkipCfws()) return false;
    if (!AtStop()) return Fail(Problem::TextAfterLiteral, i_);
    return true;
  }
  std::size_t gap = i_;
  bool spaced = false;
  while (!AtStop()) {
    const char c = s_[i_];
    if (c == '.' || IsAtomByte(static_cast<unsigned char>(c))) {
      const std::string_view so_far = out->domain.text();
      if (spaced && c != '.' && !so_far.empty() && so_far.back() != '.') return Fail(Problem::DomainSplit, gap);
      // The whole run of atoms and dots up to the next space, comment or end
      // in one piece: nothing between them can split the domain.
      std::size_t e = i_ + 1;
      while (e < end_ && IsDotStringByte(static_cast<unsigned char>(s_[e]))) ++e;
      out->domain.Add(i_, e - i_);
      i_ = e;
      gap = i_;
      if (!SkipCfws(&spaced)) return false;
      continue;
    }
    if (c == '@') return Fail(Problem::SecondAtSign, i_);
    return Fail(Problem::DomainCharacter, i_, CharAt(i_));
  }
  return true;
}

bool Cleaner::AddrSpec(Parse* out) {
  if (!SkipCfws()) return false;
  if (!LocalPart(out)) return false;
  return Domain(out);
}

// White space and pasted invisible characters around the address.
void Cleaner::Trim() {
  b_ = 0;
  e_ = s_.size();
  std::vector<const char*> pasted;  // names of the non-ASCII ones removed, once each
  const auto note = [&pasted](const PastedSpace* p) {
    if (std::find(pasted.begin(), pasted.end(), p->name) == pasted.end()) pasted.push_back(p->name);
  };
  while (b_ < e_) {
    if (IsWsp(s_[b_])) {
      ++b_;
    } else if (const PastedSpace* p = PastedSpaceAt(s_.substr(0, e_), b_, false)) {
      note(p);
      b_ += std::strlen(p->utf8);
    } else {
      break;
    }
  }
  while (e_ > b_) {
    if (IsWsp(s_[e_ - 1])) {
      --e_;
    } else if (const PastedSpace* p = PastedSpaceAt(s_.substr(b_, e_ - b_), e_ - b_, true)) {
      note(p);
      e_ -= std::strlen(p->utf8);
    } else {
      break;
    }
  }
  if (!pasted.empty()) {
    std::string names;
    for (std::size_t k = 0; k < pasted.size(); ++k)
      names += (k == 0 ? "" : k + 1 == pasted.size() ? " and " : ", ") + std::string(pasted[k]);
    changes_->push_back("removed white space and invisible characters around the address, including " + names);
  } else if (b_ != 0 || e_ != s_.size()) {
    changes_->push_back("removed white space around the address");
  }
}

bool Cleaner::Run(Parse* out) {
  Trim();
  if (e_ - b_ >= 7 && EqualsNoCase(s_.substr(b_, 7), "mailto:")) {
    b_ += 7;
    changes_->push_back("removed the \"mailto:\" prefix");
    // In a mailto link "?" starts the header fields; the address itself
    // would carry it percent-encoded.
    const std::size_t q = s_.find('?', b_);
    if (q != std::string_view::npos && q < e_) {
      changes_->push_back("removed \"" + Printable(s_.substr(q, e_ - q)) + "\" after the address in the mailto link");
      e_ = q;
    }
  }
  if (b_ == e_) return Fail(Problem::Empty);
  // Past this point a failed parse drops what it had noted: nothing of the
  // address was cleaned.
  prefix_changes_ = changes_->size();
  const std::size_t lt = FindAngle();
  if (lt == std::string_view::npos) {
    i_ = b_;
    end_ = e_;
    if (!AddrSpec(out)) return false;
  } else {
    if (!DisplayName(lt)) return false;
    inner_space_ = false;  // spaces of the display name went with it
    i_ = lt + 1;
    end_ = e_;
    stop_ = '>';
    if (!AddrSpec(out)) return false;
    if (i_ >= e_) return Fail(Problem::AngleNotClosed, lt);
    ++i_;  // the >
    stop_ = 0;
    if (!SkipCfws()) return false;
    if (i_ < e_) return Fail(Problem::TextAfterAngle, i_);
  }
  if (inner_space_) changes_->push_back("removed white space inside the address");
  if (comments_ > kCommentsQuoted) {
    const std::size_t more = comments_ - kCommentsQuoted;
    (*changes_)[more_comments_at_] = "removed " + std::to_string(more) + " more comment" + (more == 1 ? "" : "s") +
                                     " (" + std::to_string(comments_) + " in all)";
  }
  return true;
}

}  // namespace

Parse ParseAddress(std::string_view input, std::vector<std::string>* changes) {
  Parse p(input);
  std::size_t at = 0;
  bool local_high = false, high = false;
  if (PlainShape(input, &at, &local_high, &high, &p)) {
    if (high) {
      // Every ASCII byte of the shape is printable: only the half with a
      // byte above 0x7F is read.
      if (Fault f = InputFault(input, local_high ? 0 : at + 1)) {
        p.fault = std::move(f);
        return p;
      }
    }
    p.trimmed = input;
    p.local.Add(0, at);
    p.local_ascii = !local_high;
    p.words = 1;
    p.at_sign = at;
    p.domain.Add(at + 1, input.size() - at - 1);
    p.domain_scanned = true;
    return p;
  }
  p.domain_ldh = p.domain_upper = false;
  if (Fault f = InputFault(input)) {
    p.fault = std::move(f);
    return p;
  }
  const std::size_t before = changes->size();
  Cleaner cleaner(input, changes);
  if (!cleaner.Run(&p) && cleaner.fault()) p.fault = std::move(cleaner.fault());
  p.trimmed = cleaner.trimmed();
  p.removed = changes->size() != before;
  p.local_ascii = !HasNonAscii(p.local.text());
  return p;
}

}  // namespace verifier::syntax
