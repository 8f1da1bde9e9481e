#include "component/syntax/address.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <uninorm.h>

#include "component/syntax/domain.h"
#include "component/syntax/unicode.h"

namespace verifier {

namespace {

using syntax::CharPosition;
using syntax::CharTrouble;
using syntax::DecodeUtf8;
using syntax::DescribeChar;
using syntax::DomainResult;
using syntax::Piece;
using syntax::Printable;

constexpr std::size_t kLocalMax = 64;
constexpr std::size_t kAddressMax = 254;
// A code point takes at most 4 octets and every one of them counts at least
// once towards the 254 of the A-label form, so longer input cannot be valid.
constexpr std::size_t kAsGivenInputMax = 4 * kAddressMax;

struct AtextTable {
  bool at[128] = {};
  constexpr AtextTable() {
    for (int c = 'a'; c <= 'z'; ++c) at[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) at[c] = true;
    for (int c = '0'; c <= '9'; ++c) at[c] = true;
    const char* extra = "!#$%&'*+-/=?^_`{|}~";
    for (const char* p = extra; *p != '\0'; ++p) at[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr AtextTable kAtext;

// atext of RFC 5322, widened by RFC 6532 to every non-ASCII character.
bool IsAtomByte(unsigned char c) { return c >= 0x80 || kAtext.at[c]; }
bool IsWsp(char c) { return c == ' ' || c == '\t'; }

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

std::string Pos(std::string_view input, std::size_t offset) {
  return " at position " + std::to_string(CharPosition(input, offset));
}

// Invalid UTF-8 and control characters end the check before any parsing:
// they are never cleaned away, and CR or LF can never reach an SMTP line.
// TAB is white space (RFC 5322 WSP) and is judged where it stands.
std::string ScanReason(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned char>(s[i]));
      return std::string("byte ") + buf + Pos(s, i) + " is not valid UTF-8";
    }
    // The replacement character is what a text conversion leaves where it
    // met bytes it could not read: probing it would ask about a mailbox
    // nobody typed.
    if (cp == 0xFFFD)
      return "character U+FFFD" + Pos(s, i) +
             " is the replacement character: the input held bytes that could not be read as text";
    const bool control = (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
    if (control) {
      const std::string what = "character " + syntax::CodePointName(cp) + Pos(s, i);
      if (cp == '\r') return what + " is a carriage return; an address never contains a line break";
      if (cp == '\n') return what + " is a line feed; an address never contains a line break";
      if (cp == 0) return what + " is a NUL character";
      return what + " is a control character";
    }
    i += static_cast<std::size_t>(len);
  }
  return "";
}

// Characters of the local part's content (quotes and escapes removed) that
// no mailbox may hold, whatever its form.
std::string LocalContentReason(const Piece& p, bool quoted, std::string_view input) {
  const std::string& t = p.text;
  bool atom_start = true;
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp = static_cast<unsigned char>(t[i]);
    const int len = cp < 0x80 ? 1 : DecodeUtf8(t, i, &cp);
    if (cp < 0x80) {
      if (cp == '\t')
        return "character U+0009 at position " + std::to_string(p.Position(input, i)) +
               " is a tab, which SMTP does not allow in a local part";
      atom_start = !quoted && cp == '.';
    } else {
      const CharTrouble trouble = syntax::ClassifyNonAscii(cp);
      bool bad = trouble != CharTrouble::Ok;
      if (trouble == CharTrouble::Space && quoted) bad = false;
      if (trouble == CharTrouble::Mark && !atom_start) bad = false;
      if (bad)
        return DescribeChar(cp) + " at position " + std::to_string(p.Position(input, i)) + " " +
               syntax::TroublePhrase(trouble);
      if (!quoted) {
        // A character whose canonical decomposition holds an ASCII special
        // (U+037E -> ";", U+226E -> "<" + U+0338) would turn into one under
        // normalisation somewhere down the line.
        // One character's decomposition fits the buffer; libunistring
        // allocates only if it does not.
        uint8_t buf[64];
        std::size_t dlen = sizeof buf;
        uint8_t* d = u8_normalize(UNINORM_NFD, reinterpret_cast<const uint8_t*>(t.data() + i),
                                  static_cast<std::size_t>(len), buf, &dlen);
        if (d == nullptr) throw std::bad_alloc();
        std::unique_ptr<uint8_t, decltype(&std::free)> owner(d == buf ? nullptr : d, &std::free);
        for (std::size_t k = 0; k < dlen; ++k) {
          if (d[k] < 0x80 && !kAtext.at[d[k]] && d[k] != '.') {
            return DescribeChar(cp) + " at position " + std::to_string(p.Position(input, i)) + " decomposes to " +
                   syntax::CharName(d[k]) + ", which an unquoted local part may not contain";
          }
        }
      }
      atom_start = false;
    }
    i += static_cast<std::size_t>(len);
  }
  return "";
}

// RFC 5321 Dot-string, atext widened by RFC 6532 to every non-ASCII
// character: atoms joined by single dots. Reads `s` up to the first byte
// that is neither (or its end), sets *end there and *non_ascii when it met
// a byte above 0x7F, and says whether that much is a Dot-string.
enum : unsigned char { kOtherByte, kAtomByte, kDotByte };
struct DotStringTable {
  unsigned char of[256] = {};
  constexpr DotStringTable() {
    for (int c = 0; c < 256; ++c) of[c] = c >= 0x80 || (c < 0x80 && kAtext.at[c]) ? kAtomByte : kOtherByte;
    of[static_cast<unsigned char>('.')] = kDotByte;
  }
};
constexpr DotStringTable kDotString;

bool DotStringPrefix(std::string_view s, std::size_t* end, bool* non_ascii) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  bool atom_start = true, ok = true;
  unsigned char high = 0;
  std::size_t i = 0;
  for (; i < n; ++i) {
    const unsigned char k = kDotString.of[p[i]];
    if (k == kAtomByte) {
      high |= p[i];
      atom_start = false;
    } else if (k == kDotByte) {
      ok = ok && !atom_start;
      atom_start = true;
    } else {
      break;
    }
  }
  *end = i;
  *non_ascii = *non_ascii || high >= 0x80;
  return ok && !atom_start;
}

bool IsDotString(std::string_view t) {
  std::size_t end = 0;
  bool non_ascii = false;
  return DotStringPrefix(t, &end, &non_ascii) && end == t.size();
}

bool HasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Whether the content of a quoted local part may stand without quotes: a
// Dot-string, with no non-ASCII character that only quotes allow.
bool CanGoUnquoted(const std::string& content, std::string_view input) {
  if (!IsDotString(content)) return false;
  if (!HasNonAscii(content)) return true;
  Piece unquoted;
  unquoted.Add(content, 0);
  return LocalContentReason(unquoted, false, input).empty();
}

std::string QuoteLocal(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What the cleaning parse takes from the input.
struct Parsed {
  Piece local;            // content: quotes and escapes removed, words joined by "."
  bool quoted = false;    // a word of the local part was a quoted string
  bool escapes = false;   // a quoted pair escaped a character that needs no escape
  bool obsolete = false;  // RFC 5322 obs-local-part: several words, one of them quoted
  Piece domain;           // the name, or the text between "[" and "]"
  bool literal = false;
  bool reached_domain = false;
};

// RFC 5322 address parser for cleaning: accepts name-addr and addr-spec
// with comments, folding white space and the obsolete local-part and
// domain forms, and reports each thing it drops.
class Cleaner {
 public:
  Cleaner(std::string_view input, std::vector<std::string>* changes) : s_(input), changes_(changes) {}

  bool Run(Parsed* out);
  const std::string& reason() const { return reason_; }
  // The trimmed input, for a best-effort cleaned form when parsing fails.
  std::string_view trimmed() const { return s_.substr(b_, e_ - b_); }

 private:
  bool Fail(std::string why) {
    reason_ = std::move(why);
    if (changes_ != nullptr && prefix_changes_ <= changes_->size()) changes_->resize(prefix_changes_);
    return false;
  }
  bool AtStop() const { return i_ >= end_ || (stop_ != 0 && s_[i_] == stop_); }
  std::size_t FindAngle() const;
  bool SkipCfws(bool* skipped = nullptr);
  bool Comment();
  bool Quoted(Piece* into, bool* escapes);
  std::size_t AtomEnd(std::size_t i) const {
    while (i < end_ && IsAtomByte(static_cast<unsigned char>(s_[i]))) ++i;
    return i;
  }
  bool DisplayName(std::size_t lt);
  bool AddrSpec(Parsed* out);
  bool LocalPart(Parsed* out);
  bool Domain(Parsed* out);
  std::string NoAtReason() const;

  std::string_view s_;
  std::vector<std::string>* changes_;
  std::string reason_;
  std::size_t b_ = 0, e_ = 0;  // the address after trimming
  std::size_t i_ = 0, end_ = 0;
  char stop_ = 0;  // '>' inside angle brackets
  bool inner_space_ = false;
  std::size_t prefix_changes_ = static_cast<std::size_t>(-1);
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
      if (changes_ != nullptr)
        changes_->push_back("removed the comment \"" + Printable(s_.substr(open, i_ - open)) + "\"");
      return true;
    }
  }
  return Fail("the comment opened" + Pos(s_, open) + " is not closed");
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

bool Cleaner::Quoted(Piece* into, bool* escapes) {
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
      into->Add(s_.substr(i_, e - i_), i_);
      i_ = e;
      continue;
    }
    if (++i_ >= end_) break;
    const std::size_t at = i_;
    if (s_[at] != '"' && s_[at] != '\\') *escapes = true;
    char32_t cp = 0;
    const int len = DecodeUtf8(s_, at, &cp);
    into->Add(s_.substr(at, static_cast<std::size_t>(len)), at);
    i_ = at + static_cast<std::size_t>(len);
  }
  return Fail("the quoted string opened" + Pos(s_, open) + " is not closed");
}

std::string Cleaner::NoAtReason() const {
  std::string why = "the address has no @ sign";
  // Look-alikes people paste from full-width or small-form text.
  for (std::size_t i = b_; i + 2 < e_; ++i) {
    const std::string_view three = s_.substr(i, 3);
    if (three == "\xEF\xBC\xA0")
      return why + " (character U+FF20" + Pos(s_, i) + " is a full-width at sign)";
    if (three == "\xEF\xB9\xAB")
      return why + " (character U+FE6B" + Pos(s_, i) + " is a small at sign)";
  }
  return why;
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
    std::string word;
    if (c == '"') {
      Piece p;
      bool escapes = false;
      if (!Quoted(&p, &escapes)) return false;
      word = p.text;
    } else if (IsAtomByte(static_cast<unsigned char>(c))) {
      const std::size_t e = AtomEnd(i_);
      word = std::string(s_.substr(i_, e - i_));
      i_ = e;
    } else if (c == '.') {  // RFC 5322 obs-phrase
      ++i_;
      shown += '.';
      continue;
    } else {
      char32_t cp = static_cast<unsigned char>(c);
      return Fail(DescribeChar(cp) + Pos(s_, i_) + " is not allowed in a display name unless it is quoted");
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

bool Cleaner::LocalPart(Parsed* out) {
  bool last_quoted = false;
  int words = 0;
  while (true) {
    // Here a word must start.
    if (AtStop()) return Fail(words == 0 ? "the address is empty" : NoAtReason());
    const char c = s_[i_];
    if (c == '"') {
      if (!Quoted(&out->local, &out->escapes)) return false;
      out->quoted = last_quoted = true;
    } else if (IsAtomByte(static_cast<unsigned char>(c))) {
      // A dot-atom with nothing between its atoms and dots is taken whole.
      std::size_t e = AtomEnd(i_);
      while (e + 1 < end_ && s_[e] == '.' && IsAtomByte(static_cast<unsigned char>(s_[e + 1]))) e = AtomEnd(e + 1);
      out->local.Add(s_.substr(i_, e - i_), i_);
      i_ = e;
      last_quoted = false;
    } else if (c == '.') {
      return Fail(words == 0 ? "the local part starts with a dot" : "the local part has two dots in a row" + Pos(s_, i_));
    } else if (c == '@') {
      return Fail(words == 0 ? "the address has nothing before the @ sign" : "the local part ends with a dot");
    } else {
      return Fail(DescribeChar(static_cast<unsigned char>(c)) + Pos(s_, i_) +
                  " is not allowed in a local part unless it is quoted");
    }
    ++words;
    const std::size_t gap = i_;
    bool spaced = false;
    if (!SkipCfws(&spaced)) return false;
    if (AtStop()) return Fail(NoAtReason());
    const char n = s_[i_];
    if (n == '@') break;
    if (n == '.') {
      out->local.Add(".", i_);
      ++i_;
      if (!SkipCfws(&spaced)) return false;
      continue;
    }
    if (n == '"' || IsAtomByte(static_cast<unsigned char>(n))) {
      if (spaced) return Fail("a space or comment" + Pos(s_, gap) + " splits the local part");
      if (last_quoted) return Fail("the local part goes on after its closing quote" + Pos(s_, i_) + " without a dot");
    }
    return Fail(DescribeChar(static_cast<unsigned char>(n)) + Pos(s_, i_) +
                " is not allowed in a local part unless it is quoted");
  }
  out->obsolete = out->quoted && words > 1;
  return true;
}

bool Cleaner::Domain(Parsed* out) {
  ++i_;  // the @
  out->reached_domain = true;
  if (!SkipCfws()) return false;
  if (AtStop()) return Fail("the address has nothing after the @ sign");
  if (s_[i_] == '[') {
    const std::size_t open = i_++;
    std::size_t e = i_;
    while (e < end_ && s_[e] != ']' && s_[e] != '[' && s_[e] != '\\') ++e;
    out->domain.Add(s_.substr(i_, e - i_), i_);
    i_ = e;
    if (i_ >= end_) return Fail("the address literal opened" + Pos(s_, open) + " is not closed");
    const char c = s_[i_];
    if (c != ']')
      return Fail(DescribeChar(static_cast<unsigned char>(c)) + Pos(s_, i_) + " is not allowed in an address literal");
    ++i_;
    out->literal = true;
    if (!SkipCfws()) return false;
    if (!AtStop()) return Fail("there is text after the address literal" + Pos(s_, i_));
    return true;
  }
  std::size_t gap = i_;
  bool spaced = false;
  while (!AtStop()) {
    const char c = s_[i_];
    if (c == '.' || IsAtomByte(static_cast<unsigned char>(c))) {
      if (spaced && c != '.' && !out->domain.text.empty() && out->domain.text.back() != '.')
        return Fail("a space or comment" + Pos(s_, gap) + " splits the domain");
      // The whole run of atoms and dots up to the next space, comment or end
      // in one piece: nothing between them can split the domain.
      std::size_t e = i_ + 1;
      while (e < end_ && (s_[e] == '.' || IsAtomByte(static_cast<unsigned char>(s_[e])))) ++e;
      out->domain.Add(s_.substr(i_, e - i_), i_);
      i_ = e;
      gap = i_;
      if (!SkipCfws(&spaced)) return false;
      continue;
    }
    if (c == '@') return Fail("the address has a second @ sign" + Pos(s_, i_));
    char32_t cp = static_cast<unsigned char>(c);
    return Fail(DescribeChar(cp) + Pos(s_, i_) + " is not allowed in a domain name");
  }
  return true;
}

bool Cleaner::AddrSpec(Parsed* out) {
  if (!SkipCfws()) return false;
  if (!LocalPart(out)) return false;
  return Domain(out);
}

bool Cleaner::Run(Parsed* out) {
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
    for (std::size_t k = 0; k < pasted.size(); ++k) names += (k == 0 ? "" : k + 1 == pasted.size() ? " and " : ", ") + std::string(pasted[k]);
    changes_->push_back("removed white space and invisible characters around the address, including " + names);
  } else if (b_ != 0 || e_ != s_.size()) {
    changes_->push_back("removed white space around the address");
  }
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
  if (b_ == e_) return Fail("the address is empty");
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
    if (i_ >= e_) return Fail("the angle bracket opened" + Pos(s_, lt) + " is not closed");
    ++i_;  // the >
    stop_ = 0;
    if (!SkipCfws()) return false;
    if (i_ < e_) return Fail("there is text after the closing \">\"" + Pos(s_, i_));
  }
  if (inner_space_) changes_->push_back("removed white space inside the address");
  return true;
}

// The raw local part's content (quotes and escapes removed), as the
// as-given verdict judges it.
Piece RawLocalContent(std::string_view s, std::size_t local_len, bool* quoted) {
  Piece local;
  *quoted = s[0] == '"';
  if (*quoted) {
    for (std::size_t i = 1; i + 1 < local_len; ++i) {
      if (s[i] == '\\') ++i;
      local.Add(s.substr(i, 1), i);
    }
  } else {
    local.Add(s.substr(0, local_len), 0);
  }
  return local;
}

// The local part's share of the as-given verdict past the fast scan. *wire
// gets its length as cleaning sends it: RFC 6531 takes any UTF-8, cleaning
// sends it in NFC, so the limits must hold for that form too (NFC can
// lengthen text).
bool LocalAsGiven(std::string_view s, std::size_t local_len, std::size_t* wire) {
  bool quoted = false;
  const Piece local = RawLocalContent(s, local_len, &quoted);
  if (!LocalContentReason(local, quoted, s).empty()) return false;
  std::size_t local_wire = local_len;
  if (HasNonAscii(local.text)) {
    const std::size_t nfc = syntax::Nfc(local.text).size();
    if (nfc > local.text.size()) local_wire += nfc - local.text.size();
  }
  *wire = local_wire;
  return local_wire <= kLocalMax;
}

// Octets left for the A-label domain beside a local part of `local_wire`.
std::size_t DomainRoom(std::size_t local_wire) {
  return local_wire + 1 < kAddressMax ? kAddressMax - 1 - local_wire : 0;
}

// The domain's share, judged on its own.
bool DomainAsGiven(std::string_view s, std::size_t local_len, std::size_t local_wire) {
  Piece domain;
  const std::size_t at = local_len + 1;
  if (s[at] == '[') {
    domain.Add(s.substr(at + 1, s.size() - at - 2), at + 1);
    return syntax::CheckAddressLiteral(domain, s, true).ok && s.size() - local_len + local_wire <= kAddressMax;
  }
  domain.Add(s.substr(at), at);
  const DomainResult d = syntax::CheckDomainName(domain, s, true, DomainRoom(local_wire));
  return d.ok_as_given && local_wire + 1 + d.ascii.size() <= kAddressMax;
}

// The as-given verdict for what the fast scan could not settle: non-ASCII
// text, A-labels and address literals.
bool SlowAsGiven(std::string_view s, std::size_t local_len) {
  if (!ScanReason(s).empty()) return false;
  std::size_t local_wire = 0;
  return LocalAsGiven(s, local_len, &local_wire) && DomainAsGiven(s, local_len, local_wire);
}

enum class Given { No, Yes, Slow };

// What one pass over the input found: whether it has the shape of an RFC
// 5321 Mailbox as it stands (Slow: up to what needs Unicode data or IDNA),
// and where its parts are. Both verdicts read it: the as-given one settles
// with it alone for ASCII, and cleaning takes such a mailbox as it stands.
struct Scan {
  Given given = Given::No;
  std::size_t local_len = 0;  // the local part as typed, when given != No
  bool quoted = false;        // the local part is a Quoted-string
  bool upper = false;         // the domain has an ASCII capital
};

// RFC 5321 Quoted-string, qtextSMTP widened by RFC 6531: the length of the
// one that opens `s`, or 0 when it is not one.
std::size_t QuotedStringLength(std::string_view s, bool* non_ascii) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 1; i < s.size(); ++i) {
    const unsigned char c = p[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (++i >= s.size() || p[i] < 0x20 || p[i] > 0x7E) return 0;
    } else if (c >= 0x80) {
      *non_ascii = true;
    } else if (c < 0x20 || c == 0x7F) {
      return 0;
    }
  }
  return 0;
}

Scan ScanMailbox(std::string_view s) {
  Scan r;
  const std::size_t n = s.size();
  if (n < 3 || n > kAsGivenInputMax) return r;
  bool slow = false;
  std::size_t at = 0;
  if (s[0] == '"') {
    r.quoted = true;
    at = QuotedStringLength(s, &slow);
    if (at == 0) return r;
  } else if (!DotStringPrefix(s, &at, &slow)) {
    return r;
  }
  if (at >= n || s[at] != '@' || at > kLocalMax) return r;
  r.local_len = at;
  const std::string_view domain = s.substr(at + 1);
  if (domain.empty()) return r;
  if (domain[0] == '[') {
    if (domain.size() > 2 && domain.back() == ']') r.given = Given::Slow;
    return r;
  }
  switch (syntax::ScanName(domain, &r.upper)) {
    case syntax::NameShape::Bad:
      return r;
    case syntax::NameShape::NeedsIdna:
      r.given = Given::Slow;
      return r;
    case syntax::NameShape::Plain:
      r.given = slow ? Given::Slow : n <= kAddressMax ? Given::Yes : Given::No;
      return r;
  }
  return r;
}

std::string Join(std::string_view local, std::string_view domain) {
  std::string out;
  out.reserve(local.size() + 1 + domain.size());
  out.append(local);
  out += '@';
  out.append(domain);
  return out;
}

// What the cleaning path found, beside the verdicts it sets on the result.
struct Cleaned {
  bool mailbox = false;    // local "@" domain, with both domain forms
  std::string local, domain, ascii;
  std::string text;        // otherwise: the best-effort cleaned form
  std::size_t local_size = 0;  // of which the local part's bytes
};

void Fallback(Cleaned* out, std::string text, std::size_t local_size) {
  out->text = std::move(text);
  out->local_size = local_size;
}

// Cleaning and both verdicts for everything but the plain mailbox.
void CleanAndJudge(std::string_view input, const Scan& scan, AddressCheck& r, Cleaned* out) {
  r.reason = ScanReason(input);
  if (!r.reason.empty()) return;
  const Given given = scan.given;
  const std::size_t local_len = scan.local_len;
  // Where cleaning fails before the domain the as-given verdict is judged
  // on its own (it is false then: a mailbox valid as given cleans to a
  // valid one); past that point it shares the cleaned checks.
  const auto given_alone = [&] { return given == Given::Yes || (given == Given::Slow && SlowAsGiven(input, local_len)); };

  Parsed p;
  Cleaner cleaner(input, &r.changes);
  if (!cleaner.Run(&p)) {
    r.valid_as_given = given_alone();
    r.reason = cleaner.reason();
    Fallback(out, std::string(cleaner.trimmed()), 0);
    return;
  }
  std::string domain_text;
  if (p.literal) {
    domain_text.reserve(p.domain.text.size() + 2);
    domain_text += '[';
    domain_text += p.domain.text;
    domain_text += ']';
  }
  const std::string& domain_typed = p.literal ? domain_text : p.domain.text;

  r.reason = LocalContentReason(p.local, p.quoted, input);
  if (!r.reason.empty()) {
    r.valid_as_given = given_alone();
    Fallback(out, Join(p.local.text, domain_typed), 0);
    return;
  }
  // Whether the local part as typed is the content cleaning judged: then
  // that verdict and its NFC length serve the as-given verdict too. Asked
  // before the content moves on.
  bool raw_local_same = false;
  std::size_t raw_local_size = 0;
  if (given == Given::Slow) {
    bool quoted = false;
    const Piece raw = RawLocalContent(input, local_len, &quoted);
    raw_local_same = raw.text == p.local.text && quoted == p.quoted;
    raw_local_size = raw.text.size();
  }
  std::string content = std::move(p.local.text);
  bool nfc_changed = false;
  if (HasNonAscii(content)) {
    std::string nfc = syntax::Nfc(content);
    if (nfc != content) {
      r.changes.push_back("normalised the local part to Unicode NFC");
      content = std::move(nfc);
      nfc_changed = true;
    }
  }
  const std::size_t nfc_size = content.size();
  std::string& local_part = out->local;
  // Unquoted text that NFC left alone has just passed the unquoted rules.
  if (IsDotString(content) && ((!p.quoted && !nfc_changed) || CanGoUnquoted(content, input))) {
    local_part = std::move(content);
    if (p.quoted) r.changes.push_back("removed needless quotes around the local part");
  } else {
    local_part = QuoteLocal(content);
    if (p.obsolete) r.changes.push_back("joined the words of the local part into one quoted string");
    if (p.escapes) r.changes.push_back("removed needless backslashes from the quoted local part");
  }
  r.needs_smtputf8 = HasNonAscii(local_part);
  if (local_part.size() > kLocalMax) {
    r.valid_as_given = given_alone();
    r.reason = "the local part is " + std::to_string(local_part.size()) + " octets; the limit is 64";
    Fallback(out, Join(local_part, domain_typed), local_part.size());
    return;
  }

  bool as_given = given == Given::Yes;
  std::size_t local_wire = 0;
  if (given == Given::Slow) {
    if (raw_local_same) {
      local_wire = local_len + (nfc_size > raw_local_size ? nfc_size - raw_local_size : 0);
      as_given = local_wire <= kLocalMax;
    } else {
      as_given = LocalAsGiven(input, local_len, &local_wire);
    }
  }

  const std::size_t at = local_len + 1;
  DomainResult d = p.literal ? syntax::CheckAddressLiteral(p.domain, input, false)
                             : syntax::CheckDomainName(p.domain, input, given == Given::Slow && as_given,
                                                       DomainRoom(local_wire));
  if (given == Given::Slow && as_given) {
    // Cleaning takes a mailbox that passed the fast scan as it stands, so
    // the cleaned domain is the typed one and its check serves both
    // verdicts; anything else is judged on its own.
    const std::string_view raw = input.substr(at);
    if (p.literal && raw.size() > 2 && raw.front() == '[' && raw.substr(1, raw.size() - 2) == p.domain.text &&
        !p.domain.text.empty() && !IsWsp(p.domain.text.front()) && !IsWsp(p.domain.text.back())) {
      as_given = d.ok && input.size() - local_len + local_wire <= kAddressMax;
    } else if (!p.literal && raw == p.domain.text) {
      as_given = d.ok_as_given && local_wire + 1 + d.ascii.size() <= kAddressMax;
    } else {
      as_given = DomainAsGiven(input, local_len, local_wire);
    }
  }
  r.valid_as_given = as_given;
  if (!d.ok) {
    r.reason = std::move(d.reason);
    Fallback(out, Join(local_part, domain_typed), local_part.size());
    return;
  }
  for (std::string& c : d.changes) r.changes.push_back(std::move(c));
  out->mailbox = true;
  out->domain = std::move(d.shown);
  out->ascii = std::move(d.ascii);
  r.domain_kind = d.kind;

  const std::size_t wire = local_part.size() + 1 + (p.literal ? out->domain.size() : out->ascii.size());
  if (wire > kAddressMax) {
    const bool idn = !p.literal && out->domain != out->ascii;
    r.reason = "the address is " + std::to_string(wire) + " octets" +
               (idn ? " with its domain in A-label form" : "") + "; the limit is 254";
    return;
  }
  r.valid = true;
}

}  // namespace

void AddressCheck::SetMailbox(std::string_view local, std::string_view domain, std::string_view ascii) {
  const std::size_t mailbox = local.size() + 1 + domain.size();
  // The A-label form of an ASCII name is the name, and a literal's address
  // ends its shown form: only an IDN needs its A-labels kept apart.
  const bool inside = ascii == domain || (domain.size() >= ascii.size() + 2 &&
                                          domain.substr(domain.size() - 1 - ascii.size(), ascii.size()) == ascii);
  char* text = Reserve(mailbox + (inside ? 0 : ascii.size()));
  std::memcpy(text, local.data(), local.size());
  text[local.size()] = '@';
  std::memcpy(text + local.size() + 1, domain.data(), domain.size());
  cleaned_size_ = mailbox;
  local_size_ = local.size();
  domain_at_ = local.size() + 1;
  domain_size_ = domain.size();
  ascii_size_ = ascii.size();
  if (inside) {
    ascii_at_ = ascii == domain ? domain_at_ : mailbox - 1 - ascii.size();
  } else {
    ascii_at_ = mailbox;
    std::memcpy(text + mailbox, ascii.data(), ascii.size());
  }
}

void AddressCheck::SetCleaned(std::string_view cleaned, std::size_t local_size) {
  std::memcpy(Reserve(cleaned.size()), cleaned.data(), cleaned.size());
  cleaned_size_ = cleaned.size();
  local_size_ = local_size;
}

char* AddressCheck::Reserve(std::size_t size) {
  if (size <= kInline) {
    heap_.clear();
    inline_size_ = size;
    return reinterpret_cast<char*>(inline_);
  }
  heap_.assign(size, '\0');
  return heap_.data();
}

bool IsMailboxAsGiven(std::string_view s) {
  const Scan scan = ScanMailbox(s);
  return scan.given == Given::Yes || (scan.given == Given::Slow && SlowAsGiven(s, scan.local_len));
}

AddressCheck CheckAddress(std::string_view input) {
  AddressCheck r;
  const Scan scan = ScanMailbox(input);
  if (scan.given == Given::Yes && !scan.quoted) {
    // An ASCII mailbox valid as it stands with a Dot-string local part: all
    // printable ASCII, nothing for cleaning to remove or for the local-part
    // rules to refuse. Only the domain's case is left to clean.
    const std::size_t at = scan.local_len;
    char* text = r.Reserve(input.size());
    std::memcpy(text, input.data(), input.size());
    if (scan.upper) {
      for (std::size_t i = at + 1; i < input.size(); ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
      r.changes.push_back("lower-cased the domain");
    }
    r.cleaned_size_ = input.size();
    r.local_size_ = at;
    r.domain_at_ = r.ascii_at_ = at + 1;
    r.domain_size_ = r.ascii_size_ = input.size() - at - 1;
    r.special_use_ = syntax::SpecialUseName(r.ascii_domain());
    r.valid_as_given = r.valid = true;
    return r;
  }
  Cleaned out;
  CleanAndJudge(input, scan, r, &out);
  if (out.mailbox) {
    r.SetMailbox(out.local, out.domain, out.ascii);
    if (r.domain_kind == DomainKind::Name) r.special_use_ = syntax::SpecialUseName(r.ascii_domain());
  } else {
    r.SetCleaned(out.text, out.local_size);
  }
  return r;
}

}  // namespace verifier
