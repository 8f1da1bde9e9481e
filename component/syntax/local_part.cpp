#include "component/syntax/local_part.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <uninorm.h>

#include "component/syntax/chars.h"
#include "component/syntax/limits.h"
#include "component/syntax/unicode.h"

namespace verifier::syntax {

namespace {

// An ASCII character the canonical decomposition of `utf8` (one character)
// holds that an unquoted local part may not, or 0.
unsigned char DecomposedSpecial(std::string_view utf8) {
  // One character's decomposition fits the buffer; libunistring allocates
  // only if it does not.
  uint8_t buf[64];
  std::size_t dlen = sizeof buf;
  uint8_t* d = u8_normalize(UNINORM_NFD, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), buf, &dlen);
  if (d == nullptr) throw std::bad_alloc();
  std::unique_ptr<uint8_t, decltype(&std::free)> owner(d == buf ? nullptr : d, &std::free);
  for (std::size_t k = 0; k < dlen; ++k)
    if (d[k] < 0x80 && !IsAtext(d[k]) && d[k] != '.') return d[k];
  return 0;
}

// Characters of the local part's content (quotes and escapes removed) that
// no mailbox may hold, whatever its form. `where` maps the content back to
// the input for the reason.
Fault ContentFault(std::string_view t, bool quoted, const Piece* where) {
  const auto at = [where](std::size_t i) { return where != nullptr ? where->Offset(i) : kNowhere; };
  bool atom_start = true;
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp = static_cast<unsigned char>(t[i]);
    const int len = cp < 0x80 ? 1 : DecodeUtf8(t, i, &cp);
    if (cp < 0x80) {
      if (cp == '\t') return FaultAt(Problem::LocalTab, at(i));
      atom_start = !quoted && cp == '.';
    } else {
      const CharTrouble trouble = ClassifyNonAscii(cp);
      bool bad = trouble != CharTrouble::Ok;
      if (trouble == CharTrouble::Space && quoted) bad = false;
      if (trouble == CharTrouble::Mark && !atom_start) bad = false;
      if (bad) {
        Fault f = FaultAt(Problem::LocalCharacterTrouble, at(i), cp);
        f.code = static_cast<int>(trouble);
        return f;
      }
      // A character whose canonical decomposition holds an ASCII special
      // (U+037E -> ";", U+226E -> "<" + U+0338) would turn into one under
      // normalisation somewhere down the line.
      if (!quoted) {
        if (const unsigned char special = DecomposedSpecial(t.substr(i, static_cast<std::size_t>(len)))) {
          Fault f = FaultAt(Problem::LocalDecomposes, at(i), cp);
          f.other = special;
          return f;
        }
      }
      atom_start = false;
    }
    i += static_cast<std::size_t>(len);
  }
  return {};
}

// Whether the content of a quoted local part may stand without quotes: a
// Dot-string, with no non-ASCII character that only quotes allow.
bool CanGoUnquoted(std::string_view content) {
  if (!IsDotString(content)) return false;
  return !HasNonAscii(content) || !ContentFault(content, false, nullptr);
}

std::string QuoteLocal(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

LocalPart JudgeQuotedOrUnicode(const Parse& p, std::vector<std::string>* changes) {
  LocalPart r;
  const std::string_view content = p.local.text();
  r.view_ = content;
  if (Fault f = ContentFault(content, p.quoted, &p.local)) {
    r.fault = std::move(f);
    return r;
  }
  std::string nfc;
  const bool non_ascii = !p.local_ascii;
  if (non_ascii) {
    nfc = Nfc(content);
    if (nfc.size() > content.size()) r.nfc_growth = nfc.size() - content.size();
    if (nfc != content) changes->push_back("normalised the local part to Unicode NFC");
  }
  const bool nfc_changed = non_ascii && nfc != content;
  const std::string_view cleaned = nfc_changed ? std::string_view(nfc) : content;
  // Unquoted text that NFC left alone has just passed the unquoted rules.
  if (IsDotString(cleaned) && ((!p.quoted && !nfc_changed) || CanGoUnquoted(cleaned))) {
    if (nfc_changed) {
      r.text_ = std::move(nfc);
    }
    if (p.quoted) changes->push_back("removed needless quotes around the local part");
  } else {
    r.text_ = QuoteLocal(cleaned);
    if (p.quoted && p.words > 1) changes->push_back("joined the words of the local part into one quoted string");
    if (p.escapes) changes->push_back("removed needless backslashes from the quoted local part");
  }
  r.Measure();
  return r;
}

}  // namespace verifier::syntax
