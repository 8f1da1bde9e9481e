// Address literals (RFC 5321 4.1.3): [IPv4] and [IPv6:...].
#include "component/os/os.h"  // inet_pton, inet_ntop

#include "component/syntax/chars.h"
#include "component/syntax/domain.h"
#include "component/syntax/unicode.h"

namespace verifier::syntax {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Hex digits in either case; the IPv6 text is later reprinted by inet_ntop, so the case typed does
// not reach the output.
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The fault of the character at text offset `i` of `p`.
Fault CharFault(Problem problem, const Piece& p, std::size_t i) {
  const std::string_view t = p.text();
  // cp starts as the raw byte so that the fault names that byte when DecodeUtf8 leaves cp as it
  // is.
  char32_t cp = static_cast<unsigned char>(t[i]);
  DecodeUtf8(t, i, &cp);
  return FaultAt(problem, p.Offset(i), cp);
}

// IPv4-address-literal = Snum 3("." Snum), Snum = 1*3DIGIT of 0-255, in
// text [b, e). Writes the address without leading zeros into *canon.
Fault Ipv4Fault(const Piece& p, std::size_t b, std::size_t e, std::string* canon) {
  const std::string_view t = p.text();
  std::size_t parts = 0;
  std::size_t i = b;
  canon->clear();
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < e && IsDigit(t[i])) {
      // This fires on a fourth digit, so "1234" fails at its first digit and value never exceeds
      // 999.
      if (i - start == 3) return FaultAt(Problem::Ipv4PartTooLong, p.Offset(start));
      value = value * 10 + static_cast<unsigned>(t[i] - '0');
      ++i;
    }
    // No digits here: any byte other than a dot is a character fault, while a dot or the end means
    // an empty part. For example, "1..2" fails at the second dot and "1.2.3." fails at the end.
    if (i == start) {
      if (i < e && t[i] != '.') return CharFault(Problem::Ipv4Character, p, i);
      return FaultAt(Problem::Ipv4EmptyPart, p.Offset(i));
    }
    if (value > 255) {
      Fault f = FaultOf(Problem::Ipv4PartOver255, t.substr(start, i - start));
      f.at = p.Offset(start);
      return f;
    }
    if (!canon->empty()) *canon += '.';
    *canon += std::to_string(value);
    ++parts;
    // The loop stops only right after a part, so a trailing dot is reported as an empty part
    // rather than as a wrong part count.
    if (i == e) break;
    if (t[i] != '.') return CharFault(Problem::Ipv4Character, p, i);
    ++i;
  }
  // The count is recorded for the message: "1.2.3" gives 3 and "1.2.3.4.5" gives 5.
  if (parts != 4) {
    Fault f = FaultOf(Problem::Ipv4PartCount, t.substr(b, e - b));
    f.count = parts;
    return f;
  }
  return {};
}

// RFC 5321 4.1.3: IPv6-full / IPv6-comp / IPv6v4-full / IPv6v4-comp. "::"
// stands for at least two groups, so at most 6 groups (4 before an IPv4
// tail) may stand beside it.
Fault Ipv6Fault(const Piece& p, std::size_t b, std::size_t e) {
  const std::string_view t = p.text();
  if (b == e) return FaultAt(Problem::Ipv6Empty, kNowhere);
  std::size_t groups = 0;
  bool compressed = false, v4 = false;
  std::size_t i = b;
  // A leading "::" is consumed here and marks the compression, while a single leading colon is
  // refused. With ":::", the third colon then fails as an empty group.
  if (t[i] == ':') {
    if (i + 1 >= e || t[i + 1] != ':') return FaultAt(Problem::Ipv6LeadingColon, kNowhere);
    compressed = true;
    i += 2;
  }
  while (i < e) {
    const std::size_t start = i;
    while (i < e && IsHex(t[i])) ++i;
    // A dot means this group begins an IPv4 tail, which Ipv4Fault reads again from the group's
    // start to e. The tail must therefore end the literal, and its canonical text is discarded
    // here.
    if (i < e && t[i] == '.') {
      // The IPv4 tail: back to the start of this group.
      std::string canon;
      if (Fault f = Ipv4Fault(p, start, e, &canon)) return f;
      v4 = true;
      break;
    }
    if (i == start) {
      if (i < e && t[i] != ':') return CharFault(Problem::Ipv6Character, p, i);
      return FaultAt(Problem::Ipv6EmptyGroup, p.Offset(i));
    }
    if (i - start > 4) return FaultAt(Problem::Ipv6LongGroup, p.Offset(start));
    ++groups;
    if (i == e) break;
    if (t[i] != ':') return CharFault(Problem::Ipv6Character, p, i);
    ++i;
    // A colon right after a group's colon is the compression. A second "::" anywhere is refused,
    // and a "::" at the end ends the loop.
    if (i < e && t[i] == ':') {
      if (compressed) return FaultAt(Problem::Ipv6DoubleColonTwice, p.Offset(i - 1));
      compressed = true;
      ++i;
      if (i == e) break;
    } else if (i == e) {
      return FaultAt(Problem::Ipv6TrailingColon, kNowhere);
    }
  }
  // The IPv4 tail fills the room of two groups but is not counted in groups. For example,
  // "1:2:3:4:5:6:7::" has 7 groups beside "::", more than 8 - 2, so it fails.
  const std::size_t limit = v4 ? 6 : 8;
  Fault f;
  f.count = groups;
  f.flag = v4;
  if (compressed ? groups > limit - 2 : groups != limit)
    f.problem = compressed ? Problem::Ipv6GroupsBesideCompression : Problem::Ipv6GroupCount;
  return f;
}

// RFC 5321 Standardized-tag: Ldh-str, letters or digits at both ends.
bool IsLdhTag(std::string_view tag) {
  // Shape problems such as length or reserved hyphens are ignored; only character problems count.
  // c.end equal to the size rules out a dot, since CheckLabel stops at one.
  const LabelCheck c = CheckLabel(tag);
  return !tag.empty() && c.end == tag.size() && !IsCharacterProblem(c.problem) && !c.non_ascii && tag.front() != '-' &&
         tag.back() != '-';
}

bool Ipv4Literal(const Piece& inner, std::size_t b, std::size_t e, DomainJudgement* r, bool* rewritten) {
  std::string canon;
  if (Fault f = Ipv4Fault(inner, b, e, &canon)) {
    r->fault = std::move(f);
    return false;
  }
  r->kind = DomainKind::Ipv4Literal;
  r->ascii.Append(canon);
  r->shown.Append("[" + canon + "]");
  *rewritten = canon != inner.text().substr(b, e - b);
  return true;
}

// colon is the tag's colon as an offset in inner's text, not in the trimmed body.
bool Ipv6Literal(const Piece& inner, std::size_t b, std::size_t colon, std::size_t e, DomainJudgement* r,
                 bool* rewritten) {
  if (Fault f = Ipv6Fault(inner, colon + 1, e)) {
    r->fault = std::move(f);
    return false;
  }
  const std::string_view body = inner.text().substr(b, e - b);
  std::string addr(inner.text().substr(colon + 1, e - colon - 1));
  // RFC 5321's Snum allows leading zeros in the IPv4 tail; inet_pton does not.
  if (const std::size_t tail = addr.rfind(':'); addr.find('.') != std::string::npos && tail != std::string::npos) {
    std::string canon;
    if (!Ipv4Fault(inner, colon + 1 + tail + 1, e, &canon)) addr = addr.substr(0, tail + 1) + canon;
  }
  unsigned char bin[16];
  char text[INET6_ADDRSTRLEN];
  // Parsing to 16 bytes and printing them back gives inet_ntop's own form, which becomes the ascii
  // text.
  if (inet_pton(AF_INET6, addr.c_str(), bin) != 1 || inet_ntop(AF_INET6, bin, text, sizeof text) == nullptr) {
    r->fault = FaultOf(Problem::Ipv6Invalid, addr);
    return false;
  }
  r->kind = DomainKind::Ipv6Literal;
  r->ascii.Append(text);
  const std::string shown = "[IPv6:" + std::string(text) + "]";
  r->shown.Append(shown);
  *rewritten = shown != "[" + std::string(body) + "]";
  return true;
}

}  // namespace

DomainJudgement JudgeLiteral(const Piece& inner, std::vector<std::string>* changes) {
  DomainJudgement r;
  const std::string_view t = inner.text();
  std::size_t b = 0, e = t.size();
  while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  const bool trimmed = b != 0 || e != t.size();
  r.as_typed = !trimmed;
  const std::string body(t.substr(b, e - b));
  if (body.empty()) {
    r.fault = FaultAt(Problem::LiteralEmpty, kNowhere);
    return r;
  }
  const std::size_t colon = body.find(':');
  bool rewritten = false;
  if (colon == std::string::npos) {
    // Without a colon the body must be IPv4, so "example" is refused as untagged.
    if (!IsDigit(body[0])) {
      r.fault = FaultOf(Problem::LiteralUntagged, body);
      return r;
    }
    if (!Ipv4Literal(inner, b, e, &r, &rewritten)) return r;
  } else {
    const std::string_view tag = std::string_view(body).substr(0, colon);
    if (!EqualsNoCase(tag, "IPv6")) {
      // A tag with LDH shape, such as "foo" in "foo:x", is named as unregistered. An empty or
      // malformed tag reports the whole body instead.
      r.fault = IsLdhTag(tag) ? FaultOf(Problem::LiteralTagUnregistered, tag) : FaultOf(Problem::LiteralNoTag, body);
      return r;
    }
    if (!Ipv6Literal(inner, b, b + colon, e, &r, &rewritten)) return r;
  }
  // Changes are recorded only here, because every failure has already returned.
  if (trimmed) changes->push_back("removed white space inside the address literal");
  if (rewritten)
    changes->push_back(r.kind == DomainKind::Ipv4Literal ? "wrote the IPv4 address without leading zeros"
                                                         : "wrote the IPv6 address in its shortest form");
  return r;
}

}  // namespace verifier::syntax
