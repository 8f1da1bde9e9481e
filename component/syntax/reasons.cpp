// Every reason the syntax engine gives, in English, built from the fault the
// rules found.
#include <cstdio>

#include <idn2.h>
#include <unictype.h>

#include "component/syntax/limits.h"
#include "component/syntax/problem.h"
#include "component/syntax/unicode.h"

namespace verifier::syntax {

namespace {

// "U+2005".
std::string CodePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// A character's name inside a reason: "!" in quotes for visible ASCII,
// `a space`, `a double quote`, `a backslash`, `U+2005` otherwise.
std::string CharName(char32_t cp) {
  if (cp == ' ') return "a space";
  if (cp == '"') return "a double quote";
  if (cp == '\\') return "a backslash";
  if (cp > 0x20 && cp < 0x7F) return std::string("\"") + static_cast<char>(cp) + "\"";
  return CodePointName(cp);
}

// `character "!"`, `character U+2005`, or the bare name for the three above.
std::string DescribeChar(char32_t cp) {
  if (cp == ' ' || cp == '"' || cp == '\\') return CharName(cp);
  return "character " + CharName(cp);
}

bool Invisible(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp < 0x80) return false;
  return uc_is_general_category_withtable(cp, UC_CATEGORY_MASK_C | UC_CATEGORY_MASK_Z);
}

std::string Quoted(std::string_view s) { return "\"" + Printable(s) + "\""; }

const char* TroublePhrase(CharTrouble t) {
  switch (t) {
    case CharTrouble::Ok: return "is allowed";
    case CharTrouble::Control: return "is a control character";
    case CharTrouble::Format: return "is an invisible formatting character";
    case CharTrouble::Unassigned: return "is not an assigned Unicode character";
    case CharTrouble::Noncharacter: return "is a Unicode noncharacter";
    case CharTrouble::PrivateUse: return "is a private-use character";
    case CharTrouble::LineSeparator: return "is a line or paragraph separator";
    case CharTrouble::Space: return "is white space, which an unquoted local part may not contain";
    case CharTrouble::Mark: return "is a combining mark with no character before it to combine with";
  }
  return "is not allowed";
}

// What libidn2 refused a whole label for.
std::string IdnaLabelReason(std::string_view label, int rc) {
  const std::string q = Quoted(label);
  switch (rc) {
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

// The rules of RFC 5892 Appendix A and RFC 5893 that libidn2 leaves out,
// as said of the character that breaks them.
const char* ContextPhrase(Problem p) {
  switch (p) {
    case Problem::NotInIdna2008: return "is not allowed in a domain name";
    case Problem::MiddleDot: return "(middle dot) is allowed in a domain name only between two l's";
    case Problem::GreekKeraia: return "(Greek keraia) is allowed in a domain name only before a Greek letter";
    case Problem::HebrewGeresh: return "(Hebrew geresh) is allowed in a domain name only after a Hebrew letter";
    case Problem::HebrewGershayim: return "(Hebrew gershayim) is allowed in a domain name only after a Hebrew letter";
    case Problem::KatakanaMiddleDot:
      return "(katakana middle dot) is allowed in a domain name only in a label with Hiragana, Katakana or Han "
             "characters";
    case Problem::MixedArabicIndicDigits:
      return "is an Arabic-Indic digit in a label that mixes Arabic-Indic and extended Arabic-Indic digits";
    case Problem::ArabicDigitWithEuropean:
      return "is an Arabic digit in a label that also has European digits, which the IDNA rule for right-to-left "
             "text does not allow";
    case Problem::BidiLabelEnd:
      return "ends a right-to-left label, which the IDNA rule for right-to-left text does not allow: only a "
             "right-to-left letter or a digit may, before any combining marks";
    default: return "is not allowed in a domain name";
  }
}

std::string GroupsText(const Fault& f) { return std::to_string(f.count) + " groups"; }

std::string Pos(const Fault& f, std::string_view input) {
  return " at position " + std::to_string(CharPosition(input, f.at));
}

// The input as a whole and its local part.
std::string AddressReason(const Fault& f, std::string_view input) {
  const auto pos = [&] { return Pos(f, input); };
  const auto the_char = [&] { return DescribeChar(f.cp) + pos(); };
  switch (f.problem) {
    case Problem::NotUtf8: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(f.code));
      return std::string("byte ") + buf + pos() + " is not valid UTF-8";
    }
    case Problem::ReplacementCharacter:
      return "character U+FFFD" + pos() +
             " is the replacement character: the input held bytes that could not be read as text";
    case Problem::CarriageReturn:
      return "character U+000D" + pos() + " is a carriage return; an address never contains a line break";
    case Problem::LineFeed:
      return "character U+000A" + pos() + " is a line feed; an address never contains a line break";
    case Problem::Nul: return "character U+0000" + pos() + " is a NUL character";
    case Problem::ControlCharacter: return "character " + CodePointName(f.cp) + pos() + " is a control character";
    case Problem::Empty: return "the address is empty";
    case Problem::NoAtSign:
      if (f.cp == 0xFF20) return "the address has no @ sign (character U+FF20" + pos() + " is a full-width at sign)";
      if (f.cp == 0xFE6B) return "the address has no @ sign (character U+FE6B" + pos() + " is a small at sign)";
      return "the address has no @ sign";
    case Problem::CommentNotClosed: return "the comment opened" + pos() + " is not closed";
    case Problem::QuoteNotClosed: return "the quoted string opened" + pos() + " is not closed";
    case Problem::AngleNotClosed: return "the angle bracket opened" + pos() + " is not closed";
    case Problem::TextAfterAngle: return "there is text after the closing \">\"" + pos();
    case Problem::DisplayNameCharacter: return the_char() + " is not allowed in a display name unless it is quoted";
    case Problem::LocalStartsWithDot: return "the local part starts with a dot";
    case Problem::LocalTwoDots: return "the local part has two dots in a row" + pos();
    case Problem::NothingBeforeAt: return "the address has nothing before the @ sign";
    case Problem::LocalEndsWithDot: return "the local part ends with a dot";
    case Problem::LocalCharacter: return the_char() + " is not allowed in a local part unless it is quoted";
    case Problem::LocalSplit: return "a space or comment" + pos() + " splits the local part";
    case Problem::TextAfterQuote: return "the local part goes on after its closing quote" + pos() + " without a dot";
    case Problem::LocalTab:
      return "character U+0009" + pos() + " is a tab, which SMTP does not allow in a local part";
    case Problem::LocalCharacterTrouble:
      return the_char() + " " + TroublePhrase(static_cast<CharTrouble>(f.code));
    case Problem::LocalDecomposes:
      return the_char() + " decomposes to " + CharName(f.other) + ", which an unquoted local part may not contain";
    case Problem::LocalTooLong:
      return "the local part is " + std::to_string(f.count) + " octets; the limit is " + std::to_string(kLocalPartMax);
    case Problem::MailboxTooLong:
      return "the address is " + std::to_string(f.count) + " octets" +
             (f.flag ? " with its domain in A-label form" : "") + "; the limit is " + std::to_string(kMailboxMax);
    default: return "";
  }
}

// The domain: its place in the address, and names.
std::string NameReason(const Fault& f, std::string_view input) {
  const auto pos = [&] { return Pos(f, input); };
  const auto the_char = [&] { return DescribeChar(f.cp) + pos(); };
  const std::string label = "the domain label " + Quoted(f.text);
  const char* const a_label_form = f.flag ? " in its A-label form" : "";
  switch (f.problem) {
    case Problem::NothingAfterAt: return "the address has nothing after the @ sign";
    case Problem::LiteralNotClosed: return "the address literal opened" + pos() + " is not closed";
    case Problem::LiteralCharacter: return the_char() + " is not allowed in an address literal";
    case Problem::TextAfterLiteral: return "there is text after the address literal" + pos();
    case Problem::DomainSplit: return "a space or comment" + pos() + " splits the domain";
    case Problem::SecondAtSign: return "the address has a second @ sign" + pos();
    case Problem::DomainCharacter: return the_char() + " is not allowed in a domain name";
    case Problem::DomainStartsWithDot: return "the domain starts with a dot";
    case Problem::DomainEndsWithDot: return "the domain ends with a dot";
    case Problem::DomainTwoDots: return "the domain has two dots in a row" + pos();
    case Problem::ZeroWidthSpaceInName: return the_char() + " is a zero-width space, which a domain name may not contain";
    case Problem::ByteOrderMarkInName: return the_char() + " is a byte-order mark, which a domain name may not contain";
    case Problem::NotAnALabel: return label + " is not a valid A-label";
    case Problem::NotAnInternationalLabel: return label + " is not a valid internationalised label";
    case Problem::IdnaRefused: return IdnaLabelReason(f.text, f.code);
    case Problem::CharacterRefused:
      return the_char() + (f.flag ? " is not an assigned Unicode character" : " is not allowed in a domain name");
    case Problem::MapsToCharacter:
      return the_char() + " becomes " + CharName(f.other) + " under IDNA mapping, which is not allowed in a domain name";
    case Problem::LabelMapsToCharacter:
      return label + " maps to " + DescribeChar(f.other) + ", which is not allowed in a domain name";
    case Problem::EmptyAfterMapping: return label + " is empty once IDNA mapping drops its invisible characters";
    case Problem::LabelTooLong:
      return label + " is " + std::to_string(f.count) + " octets" + a_label_form + "; the limit is " +
             std::to_string(kLabelMax);
    case Problem::LabelStartsWithHyphen: return label + " starts with a hyphen";
    case Problem::LabelEndsWithHyphen: return label + " ends with a hyphen";
    case Problem::LabelReservedHyphens:
      return label + " has hyphens in the third and fourth positions, which are reserved";
    case Problem::DomainTooLong:
      return "the domain is " + std::to_string(f.count) + " octets" + a_label_form + "; the limit is " +
             std::to_string(kDomainMax);
    case Problem::NotInIdna2008:
    case Problem::MiddleDot:
    case Problem::GreekKeraia:
    case Problem::HebrewGeresh:
    case Problem::HebrewGershayim:
    case Problem::KatakanaMiddleDot:
    case Problem::MixedArabicIndicDigits:
    case Problem::ArabicDigitWithEuropean:
    case Problem::BidiLabelEnd:
      if (f.at != kNowhere) return the_char() + " " + ContextPhrase(f.problem);
      return DescribeChar(f.cp) + " in the domain label \"" + Printable(f.text) + "\" " + ContextPhrase(f.problem);
    default: return "";
  }
}

// Address literals.
std::string LiteralReason(const Fault& f, std::string_view input) {
  const auto pos = [&] { return Pos(f, input); };
  const auto the_char = [&] { return DescribeChar(f.cp) + pos(); };
  switch (f.problem) {
    case Problem::LiteralEmpty: return "the address literal \"[]\" is empty";
    case Problem::LiteralUntagged:
      return "the address literal " + Quoted("[" + f.text + "]") + " is neither an IPv4 address nor a tagged address";
    case Problem::LiteralTagUnregistered:
      return "the address literal tag " + Quoted(f.text) + " is not registered; the only one is \"IPv6\"";
    case Problem::LiteralNoTag:
      return "the address literal " + Quoted("[" + f.text + "]") + " has no valid tag before \":\"";
    case Problem::Ipv4PartTooLong: return "the IPv4 address has a part of more than three digits" + pos();
    case Problem::Ipv4Character: return the_char() + " is not allowed in an IPv4 address";
    case Problem::Ipv4EmptyPart: return "the IPv4 address has an empty part" + pos();
    case Problem::Ipv4PartOver255: return "the IPv4 address part \"" + f.text + "\"" + pos() + " is over 255";
    case Problem::Ipv4PartCount:
      return "the IPv4 address \"" + f.text + "\" has " + std::to_string(f.count) + " parts; it needs 4";
    case Problem::Ipv6Empty: return "the IPv6 address is empty";
    case Problem::Ipv6LeadingColon: return "the IPv6 address starts with a single colon";
    case Problem::Ipv6Character: return the_char() + " is not allowed in an IPv6 address";
    case Problem::Ipv6EmptyGroup: return "the IPv6 address has an empty group" + pos();
    case Problem::Ipv6LongGroup: return "the IPv6 address has a group of more than four hex digits" + pos();
    case Problem::Ipv6DoubleColonTwice: return "the IPv6 address has \"::\" more than once" + pos();
    case Problem::Ipv6TrailingColon: return "the IPv6 address ends with a single colon";
    case Problem::Ipv6GroupsBesideCompression:
      return "the IPv6 address has " + GroupsText(f) + " besides \"::\"" + (f.flag ? " and its IPv4 part" : "") +
             "; the limit is " + std::to_string(f.flag ? 4 : 6);
    case Problem::Ipv6GroupCount:
      return "the IPv6 address has " + GroupsText(f) + (f.flag ? " before its IPv4 part" : "") + "; it needs " +
             std::to_string(f.flag ? 6 : 8) + " without \"::\"";
    case Problem::Ipv6Invalid: return "the IPv6 address " + Quoted(f.text) + " is not valid";
    default: return "";
  }
}

}  // namespace

void AppendPrintable(std::string* text, std::string_view s, std::size_t max_chars) {
  std::string& out = *text;
  std::size_t i = 0, run = 0;  // text from `run` to `i` is copied as it stands, in one piece
  const auto copy_run = [&] { out.append(s.substr(run, i - run)); };
  for (std::size_t chars = 0; i < s.size(); ++chars) {
    if (chars == max_chars) {
      copy_run();
      out += "...";
      return;
    }
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp;
    const int len = DecodeUtf8(s, i, &cp);
    if (len != 0 && !Invisible(cp)) {
      i += static_cast<std::size_t>(len);
      continue;
    }
    copy_run();
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<0x%02X>", b);
      out += buf;
      ++i;
    } else {
      out += "<" + CodePointName(cp) + ">";
      i += static_cast<std::size_t>(len);
    }
    run = i;
  }
  copy_run();
}

std::string Printable(std::string_view s, std::size_t max_chars) {
  std::string out;
  AppendPrintable(&out, s, max_chars);
  return out;
}

std::string Reason(const Fault& f, std::string_view input) {
  if (f.problem == Problem::None) return "";
  if (f.problem >= Problem::LiteralEmpty) return LiteralReason(f, input);
  if (f.problem >= Problem::NothingAfterAt) return NameReason(f, input);
  return AddressReason(f, input);
}

}  // namespace verifier::syntax
