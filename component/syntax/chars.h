// The byte classes of RFC 5321 and 5322 the syntax engine reads by, each in
// one table, and the Dot-string rule built on them. Internal to the syntax
// engine.
#pragma once

#include <cstddef>
#include <string_view>

#include "component/ascii.h"

namespace verifier::syntax {

// How a byte stands in a Dot-string (RFC 5321 atext, widened by RFC 6532 to
// every non-ASCII byte) and in a name's LDH form.
enum : unsigned char {
  kAtom = 1,        // atext or a byte of a non-ASCII character
  kDot = 2,         // "."
  kLetDig = 4,      // an LDH letter or digit, lower case
  kUpper = 8,       // an LDH letter, upper case
  kHyphen = 16,     // "-"
  kHigh = 32,       // above 0x7F
  kAtext = 64,      // ASCII atext
  kLowerLdh = 128,  // kLetDig or kHyphen
};
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kAtom | kAtext | kLetDig | kLowerLdh;
    for (int c = '0'; c <= '9'; ++c) of[c] = kAtom | kAtext | kLetDig | kLowerLdh;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kAtom | kAtext | kUpper;
    for (const char* p = "!#$%&'*+/=?^_`{|}~"; *p != '\0'; ++p) of[static_cast<unsigned char>(*p)] = kAtom | kAtext;
    of[static_cast<unsigned char>('-')] = kAtom | kAtext | kHyphen | kLowerLdh;
    of[static_cast<unsigned char>('.')] = kDot;
    for (int c = 0x80; c < 0x100; ++c) of[c] = kAtom | kHigh;
  }
};
inline constexpr ByteClasses kBytes;

// How many bytes from `p` on, up to `size`, have the class `k`. The scans
// run it over the bytes most names and local parts are made of, four to a
// step while four are left.
inline std::size_t RunOf(unsigned char k, const unsigned char* p, std::size_t size) {
  std::size_t n = 0;
  for (; size - n >= 4; n += 4) {
    if (!(kBytes.of[p[n]] & k)) return n;
    if (!(kBytes.of[p[n + 1]] & k)) return n + 1;
    if (!(kBytes.of[p[n + 2]] & k)) return n + 2;
    if (!(kBytes.of[p[n + 3]] & k)) return n + 3;
  }
  while (n < size && (kBytes.of[p[n]] & k)) ++n;
  return n;
}

inline bool IsAtomByte(unsigned char c) { return (kBytes.of[c] & kAtom) != 0; }
inline bool IsAtext(unsigned char c) { return c < 0x80 && IsAtomByte(c); }
inline bool IsDotStringByte(unsigned char c) { return (kBytes.of[c] & (kAtom | kDot)) != 0; }
inline bool IsLdh(unsigned char c) { return (kBytes.of[c] & (kLetDig | kUpper | kHyphen)) != 0; }
using verifier::AsciiLower;

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

inline bool HasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// RFC 5321 Dot-string, atext widened by RFC 6532: atoms joined by single
// dots. Reads `s` up to the first byte that is neither (or its end), sets
// *end there and *non_ascii when it met a byte above 0x7F, and says whether
// that much is a Dot-string.
inline bool DotStringPrefix(std::string_view s, std::size_t* end, bool* non_ascii) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  bool atom_start = true, ok = true;
  unsigned char high = 0;
  std::size_t i = 0;
  for (;; ++i) {
    if (const std::size_t run = RunOf(kAtext, p + i, n - i)) {
      i += run;
      atom_start = false;
    }
    if (i == n) break;
    const unsigned char k = kBytes.of[p[i]];
    if (k & kAtom) {  // a byte of a non-ASCII character
      high |= p[i];
      atom_start = false;
    } else if (k == kDot) {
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

inline bool IsDotString(std::string_view t) {
  std::size_t end = 0;
  bool non_ascii = false;
  return DotStringPrefix(t, &end, &non_ascii) && end == t.size();
}

}  // namespace verifier::syntax
