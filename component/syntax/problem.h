// What is wrong with an address, as the rules find it: a problem, where it
// stands in the input and what it concerns. The rules never write text;
// reasons.cpp turns a fault into the one English reason a user reads.
// Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verifier::syntax {

enum class Problem {
  None,
  // The input as a whole.
  NotUtf8,  // `code` is the byte
  ReplacementCharacter,
  CarriageReturn,
  LineFeed,
  Nul,
  ControlCharacter,
  Empty,
  NoAtSign,  // `cp` is a look-alike at sign found at `at`, or 0
  CommentNotClosed,
  QuoteNotClosed,
  AngleNotClosed,
  TextAfterAngle,
  DisplayNameCharacter,
  // The local part.
  LocalStartsWithDot,
  LocalTwoDots,
  NothingBeforeAt,
  LocalEndsWithDot,
  LocalCharacter,
  LocalSplit,
  TextAfterQuote,
  LocalTab,
  LocalCharacterTrouble,  // `code` is a CharTrouble
  LocalDecomposes,        // `cp` decomposes to `other`
  LocalTooLong,           // `count` octets
  MailboxTooLong,         // `count` octets; `flag`: the domain is in A-label form
  // The domain: its place in the address.
  NothingAfterAt,
  LiteralNotClosed,
  LiteralCharacter,
  TextAfterLiteral,
  DomainSplit,
  SecondAtSign,
  DomainCharacter,
  // Names.
  DomainStartsWithDot,
  DomainEndsWithDot,
  DomainTwoDots,
  ZeroWidthSpaceInName,
  ByteOrderMarkInName,
  NotAnALabel,             // `text` is the label
  NotAnInternationalLabel,
  IdnaRefused,             // `code` is libidn2's error for the label `text`
  CharacterRefused,        // `flag`: unassigned rather than disallowed
  MapsToCharacter,         // `cp` at `at` maps to the ASCII `other`
  LabelMapsToCharacter,    // the label `text` maps to `other`
  EmptyAfterMapping,
  LabelTooLong,            // `count` octets; `flag`: in A-label form
  LabelStartsWithHyphen,
  LabelEndsWithHyphen,
  LabelReservedHyphens,
  DomainTooLong,           // `count` octets; `flag`: in A-label form
  // IDNA2008 rules libidn2 leaves out, on `cp` (at `at`, or in the label `text`).
  NotInIdna2008,
  MiddleDot,
  GreekKeraia,
  HebrewGeresh,
  HebrewGershayim,
  KatakanaMiddleDot,
  MixedArabicIndicDigits,
  ArabicDigitWithEuropean,
  BidiLabelEnd,
  // Address literals.
  LiteralEmpty,
  LiteralUntagged,  // `text` is the body between the brackets
  LiteralTagUnregistered,
  LiteralNoTag,
  Ipv4PartTooLong,
  Ipv4Character,
  Ipv4EmptyPart,
  Ipv4PartOver255,  // `text` is the part
  Ipv4PartCount,    // `text` is the address, `count` its parts
  Ipv6Empty,
  Ipv6LeadingColon,
  Ipv6Character,
  Ipv6EmptyGroup,
  Ipv6LongGroup,
  Ipv6DoubleColonTwice,
  Ipv6TrailingColon,
  Ipv6GroupsBesideCompression,  // `count` groups; `flag`: with an IPv4 part
  Ipv6GroupCount,
  Ipv6Invalid,  // `text` is the address
};

inline constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

struct Fault {
  Problem problem = Problem::None;
  std::size_t at = kNowhere;  // offset in the input of what the reason points at
  char32_t cp = 0;            // the character concerned
  char32_t other = 0;         // what it decomposes or maps to
  std::size_t count = 0;
  int code = 0;
  bool flag = false;
  std::string text;  // the label, literal or part concerned, as typed

  explicit operator bool() const { return problem != Problem::None; }
};

inline Fault FaultAt(Problem p, std::size_t at, char32_t cp = 0) {
  Fault f;
  f.problem = p;
  f.at = at;
  f.cp = cp;
  return f;
}
inline Fault FaultOf(Problem p, std::string_view text = {}) {
  Fault f;
  f.problem = p;
  f.text.assign(text);
  return f;
}

// The reason a user reads: one lower-case fragment naming the character and
// its position (1-based characters of `input`), or the limit and by how much.
std::string Reason(const Fault& fault, std::string_view input);

// How much removed or refused text a reason or a change quotes: at most
// kQuotedChars characters of one text, and the first kCommentsQuoted
// comments one by one (later ones are counted in one phrase), so what the
// user reads stays small whatever the input holds.
inline constexpr std::size_t kQuotedChars = 80;
inline constexpr std::size_t kCommentsQuoted = 3;

// User text for quoting inside a reason or a change: invisible or control
// characters are written as <U+XXXX> so it stays one readable line, and text
// past `max_chars` characters is cut with a visible "...".
std::string Printable(std::string_view utf8, std::size_t max_chars = kQuotedChars);
// The same, appended to *text.
void AppendPrintable(std::string* text, std::string_view utf8, std::size_t max_chars = kQuotedChars);

}  // namespace verifier::syntax
