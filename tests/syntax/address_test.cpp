// The cleaner and syntax engine against RFC examples and the shapes the
// corpora cover: both verdicts, the cleaned form, the reason a user reads,
// and idempotent cleaning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "component/syntax/address.h"

// Counts the C++ heap allocations this thread makes while asked to.
namespace {
thread_local bool counting_allocations = false;
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting_allocations) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC takes the malloc behind this operator new for a mismatch once the
// library's allocator is inlined into a caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace verifier {
namespace {

struct Case {
  std::string input;
  bool as_given;
  bool valid;
  std::string cleaned;  // expected cleaned form when valid
  std::string reason;   // fragment the reason must contain when invalid
};

// Every valid case must also survive a second cleaning unchanged.
void ExpectCase(const Case& c) {
  SCOPED_TRACE("input: " + c.input);
  const AddressCheck r = CheckAddress(c.input);
  EXPECT_EQ(r.valid_as_given, c.as_given);
  EXPECT_EQ(IsMailboxAsGiven(c.input), c.as_given);
  EXPECT_EQ(r.valid, c.valid) << r.reason;
  if (c.valid) {
    EXPECT_EQ(r.cleaned(), c.cleaned);
    EXPECT_EQ(r.cleaned(), std::string(r.local_part()) + "@" + std::string(r.domain()));
    EXPECT_TRUE(r.reason.empty());
    const AddressCheck again = CheckAddress(r.cleaned());
    EXPECT_TRUE(again.valid_as_given);
    EXPECT_EQ(again.cleaned(), r.cleaned());
    EXPECT_TRUE(again.changes.empty()) << again.changes.front();
  } else {
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
  }
}

TEST(AddressSyntax, MailboxesAndCleaning) {
  const Case cases[] = {
      // RFC 5321 Mailbox as it stands; the local part keeps its case.
      {"test@iana.org", true, true, "test@iana.org", ""},
      {"Abc.123@Example.COM", true, true, "Abc.123@example.com", ""},
      {"!#$%&'*+-/=?^_`.{|}~@example.tld", true, true, "!#$%&'*+-/=?^_`.{|}~@example.tld", ""},
      {"customer/department=shipping@example.com", true, true, "customer/department=shipping@example.com", ""},
      {"xn--test@iana.org", true, true, "xn--test@iana.org", ""},
      {"test@io", true, true, "test@io", ""},  // single label: RFC 5321 syntax; DNS decides
      {"test@c--n.com", true, true, "test@c--n.com", ""},
      {"test@iana.123", true, true, "test@iana.123", ""},
      // Quoted local parts: needless quotes and escapes go, needed ones stay.
      {"\"test\"@iana.org", true, true, "test@iana.org", ""},
      {"\"Abc@def\"@example.com", true, true, "\"Abc@def\"@example.com", ""},
      {"\"Fred Bloggs\"@example.com", true, true, "\"Fred Bloggs\"@example.com", ""},
      {"\"Joe.\\Blow\"@example.com", true, true, "Joe.Blow@example.com", ""},
      {"\"esc\\\"aped\"@example.com", true, true, "\"esc\\\"aped\"@example.com", ""},
      {"\"test\\ test\"@iana.org", true, true, "\"test test\"@iana.org", ""},
      {"\"quoted..local\"@example.com", true, true, "\"quoted..local\"@example.com", ""},
      {"\"\"@iana.org", true, true, "\"\"@iana.org", ""},
      // RFC 5322 forms that cleaning reduces to a mailbox.
      {"Fred Bloggs <Fred.Bloggs@EXAMPLE.com>", false, true, "Fred.Bloggs@example.com", ""},
      {"\"Display Name\" <me@example.com>", false, true, "me@example.com", ""},
      {"Display.Name <me@example.com>", false, true, "me@example.com", ""},
      {"<me@example.com>", false, true, "me@example.com", ""},
      {"mailto:joe@Example.ORG?subject=hi", false, true, "joe@example.org", ""},
      {"  test@iana.org\t", false, true, "test@iana.org", ""},
      {"(comment)test@iana.org", false, true, "test@iana.org", ""},
      {"(comment(nested))test@iana.org", false, true, "test@iana.org", ""},
      {"test@(comment)iana.org", false, true, "test@iana.org", ""},
      {" test @iana.org", false, true, "test@iana.org", ""},
      {"test . test@iana.org", false, true, "test.test@iana.org", ""},
      {"test@ iana .com", false, true, "test@iana.com", ""},
      {"test.(comment)test@iana.org", false, true, "test.test@iana.org", ""},
      {"\"test\".\"test\"@iana.org", false, true, "test.test@iana.org", ""},
      {"\"a b\".c@x.org", false, true, "\"a b.c\"@x.org", ""},
      {"\"test\\\\\"@iana.org", true, true, "\"test\\\\\"@iana.org", ""},
      // Syntax errors, each named precisely.
      {"", false, false, "", "the address is empty"},
      {"test", false, false, "", "the address has no @ sign"},
      {"hello\xEF\xBC\xA0world", false, false, "", "(character U+FF20 at position 6 is a full-width at sign)"},
      {"@iana.org", false, false, "", "the address has nothing before the @ sign"},
      {"test@", false, false, "", "the address has nothing after the @ sign"},
      {".test@iana.org", false, false, "", "the local part starts with a dot"},
      {"test.@iana.org", false, false, "", "the local part ends with a dot"},
      {"te..st@iana.org", false, false, "", "the local part has two dots in a row at position 4"},
      {"test\\@test@iana.org", false, false, "", "a backslash at position 5 is not allowed in a local part unless it is quoted"},
      {"test\"text\"@iana.org", false, false, "", "a double quote at position 5"},
      {"\"test\"test@iana.org", false, false, "", "goes on after its closing quote at position 7"},
      {"test(c)test@iana.org", false, false, "", "a space or comment at position 5 splits the local part"},
      {"white space@test", false, false, "", "a space or comment at position 6 splits the local part"},
      {"\"test@iana.org", false, false, "", "the quoted string opened at position 1 is not closed"},
      {"(comment test@iana.org", false, false, "", "the comment opened at position 1 is not closed"},
      {"test@iana.org(comment\\)", false, false, "", "the comment opened at position 14 is not closed"},
      {"a@b@c.org", false, false, "", "the address has a second @ sign at position 4"},
      {"<me@example.com", false, false, "", "the angle bracket opened at position 1 is not closed"},
      {"<me@example.com> !", false, false, "", "there is text after the closing \">\" at position 18"},
      {"a@b.c, d@e.f", false, false, "", "character \",\" at position 6 is not allowed in a domain name"},
      {"test@iana..org", false, false, "", "the domain has two dots in a row at position 11"},
      {"test@.iana.org", false, false, "", "the domain starts with a dot"},
      {"test@iana.org.", false, false, "", "the domain ends with a dot"},
      {"test@-iana.org", false, false, "", "the domain label \"-iana\" starts with a hyphen"},
      {"test@iana-.com", false, false, "", "the domain label \"iana-\" ends with a hyphen"},
      {"me@yy--0.tld", false, false, "", "the domain label \"yy--0\" has hyphens in the third and fourth positions"},
      {"me@x_y.org", false, false, "", "character \"_\" at position 5 is not allowed in a domain name"},
      {"test@iana.org x", false, false, "", "a space or comment at position 14 splits the domain"},
      // Address literals of RFC 5321 4.1.3.
      {"me@[127.0.0.1]", true, true, "me@[127.0.0.1]", ""},
      {"me@[010.0.0.1]", true, true, "me@[10.0.0.1]", ""},
      {"me@[IPv6:::1]", true, true, "me@[IPv6:::1]", ""},
      {"me@[IPv6:0000:0000:0000:0000:0000:0000:0000:0001]", true, true, "me@[IPv6:::1]", ""},
      {"me@[ipv6:1111:2222:3333:4444:5555::8888]", true, true, "me@[IPv6:1111:2222:3333:4444:5555::8888]", ""},
      {"me@[IPv6:1111:2222:3333:4444:5555:6666:255.255.255.255]", true, true,
       "me@[IPv6:1111:2222:3333:4444:5555:6666:ffff:ffff]", ""},
      {"me@[IPv6:::ffff:1.2.3.4]", true, true, "me@[IPv6:::ffff:1.2.3.4]", ""},
      {"me@[IPv6:::ffff:001.002.003.004]", true, true, "me@[IPv6:::ffff:1.2.3.4]", ""},  // Snum allows leading zeros
      {"test@(comment)[255.255.255.255]", false, true, "test@[255.255.255.255]", ""},
      {"me@[ 127.0.0.1 ]", false, true, "me@[127.0.0.1]", ""},  // white space inside the brackets is removed
      {"me@[IPv6:1111:2222:3333:4444:5555:6666::8888]", false, false, "",
       "the IPv6 address has 7 groups besides \"::\"; the limit is 6"},
      {"me@[IPv6:1111:2222:3333:4444:5555::255.255.255.255]", false, false, "",
       "the IPv6 address has 5 groups besides \"::\" and its IPv4 part; the limit is 4"},
      {"me@[IPv6:1111:2222:3333:4444:5555:6666:7777]", false, false, "",
       "the IPv6 address has 7 groups; it needs 8 without \"::\""},
      {"me@[IPv6:1::2:]", false, false, "", "the IPv6 address ends with a single colon"},
      {"me@[IPv6::3333:4444:5555:6666:7777:8888]", false, false, "", "the IPv6 address starts with a single colon"},
      {"me@[IPv6:1111::4444:5555::8888]", false, false, "", "the IPv6 address has \"::\" more than once"},
      {"me@[IPv6:::G]", false, false, "", "character \"G\" at position 12 is not allowed in an IPv6 address"},
      {"me@[IPv6:1111:2222:3333:4444:5555:6666:7777:88888]", false, false, "",
       "a group of more than four hex digits at position 45"},
      {"me@[127.0.0.256]", false, false, "", "the IPv4 address part \"256\" at position 13 is over 255"},
      {"me@[255.255.255]", false, false, "", "the IPv4 address \"255.255.255\" has 3 parts; it needs 4"},
      {"me@[1111:2222:3333:4444:5555:6666:7777:8888]", false, false, "",
       "the address literal tag \"1111\" is not registered; the only one is \"IPv6\""},
      {"me@[tag:text]", false, false, "", "the address literal tag \"tag\" is not registered"},
      {"me@[untaggedtext]", false, false, "", "is neither an IPv4 address nor a tagged address"},
      {"test@[1.2.3.4", false, false, "", "the address literal opened at position 6 is not closed"},
      {"test@a[1.2.3.4]", false, false, "", "character \"[\" at position 7 is not allowed in a domain name"},
      {"test@[1.2.3.4]x", false, false, "", "there is text after the address literal at position 15"},
  };
  for (const Case& c : cases) ExpectCase(c);
}

TEST(AddressSyntax, ChangesNameWhatCleaningDid) {
  const struct {
    std::string input;
    std::vector<std::string> changes;
  } cases[] = {
      {"test@iana.org", {}},
      {"\"Fred\" <Fred@EXAMPLE.com>", {"removed the display name \"Fred\"", "lower-cased the domain"}},
      {" mailto:a@b.org?x=1", {"removed white space around the address", "removed the \"mailto:\" prefix",
                               "removed \"?x=1\" after the address in the mailto link"}},
      {"(hi)a@b.org", {"removed the comment \"(hi)\""}},
      // Past the first few, comments are counted where the next would be
      // named, so a flood of them stays one phrase.
      {"(a)(b)x(c)@(d)b.org(e)", {"removed the comment \"(a)\"", "removed the comment \"(b)\"",
                                   "removed the comment \"(c)\"", "removed 2 more comments (5 in all)"}},
      {"(a) <(b)x(c)@b.org(d)>", {"removed the comment \"(a)\"", "removed the angle brackets around the address",
                                  "removed the comment \"(b)\"", "removed the comment \"(c)\"",
                                  "removed 1 more comment (4 in all)"}},
      {"(a)(b)(c) x (d) @b.org", {"removed the comment \"(a)\"", "removed the comment \"(b)\"",
                                  "removed the comment \"(c)\"", "removed 1 more comment (4 in all)",
                                  "removed white space inside the address"}},
      {"(" + std::string(100, 'x') + ")a@b.org", {"removed the comment \"(" + std::string(79, 'x') + "...\""}},
      {"\"a\"@b.org", {"removed needless quotes around the local part"}},
      {"\"a\\ b\"@b.org", {"removed needless backslashes from the quoted local part"}},
      {"me@xn--fiqq24b10vi0d.tw",
       {"wrote the domain \"xn--fiqq24b10vi0d.tw\" in its Unicode form \"\xE8\x87\xBA\xE7\xB6\xB2\xE4\xB8\xAD\xE5\xBF\x83.tw\""}},
      {"me@[IPv6:0:0:0:0:0:0:0:1]", {"wrote the IPv6 address in its shortest form"}},
      // A failed parse reports no cleaning of the address itself.
      {"<me@example.com> !", {}},
      {"(a)(b)(c)(d)(e)me@@example.com", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(CheckAddress(c.input).changes, c.changes);
  }
}

// Control characters, CR, LF and NUL end the check wherever they stand:
// folding white space is never unfolded into a valid address.
TEST(AddressSyntax, ControlCharactersAndBadUtf8AreRejectedWithTheirPosition) {
  const struct {
    std::string input;
    std::string reason;
  } cases[] = {
      {"te\x07st@x.org", "character U+0007 at position 3 is a control character"},
      {"test@iana.org\r", "character U+000D at position 14 is a carriage return"},
      {"test@iana.org\n", "character U+000A at position 14 is a line feed"},
      {" \r\n test@iana.org", "character U+000D at position 2 is a carriage return"},
      {"a@b.org\r\nRCPT TO:<x@y.org>", "character U+000D at position 8 is a carriage return"},
      {std::string("\"a\0\"@x.org", 8), "character U+0000 at position 3 is a NUL character"},
      {"(\x7F)test@iana.org", "character U+007F at position 2 is a control character"},
      // Positions count characters, not bytes: é is one.
      {"\xC3\xA9\xC2\x85@x.org", "character U+0085 at position 2 is a control character"},
      {"\"a\tb\"@x.org", "character U+0009 at position 3 is a tab, which SMTP does not allow in a local part"},
      {"\xFF@x.org", "byte 0xFF at position 1 is not valid UTF-8"},
      {"ab@x.org\xC3", "byte 0xC3 at position 9 is not valid UTF-8"},
      {"\xC0\xAF@x.org", "byte 0xC0 at position 1 is not valid UTF-8"},
      {"\xED\xA0\x80@test", "byte 0xED at position 1 is not valid UTF-8"},  // a lone surrogate
      // What a text conversion leaves for bytes it could not read is never
      // probed as a mailbox, quoted or not.
      {"\xEF\xBF\xBD\xEF\xBF\xBD@example.com",
       "character U+FFFD at position 1 is the replacement character: the input held bytes that could not be read as text"},
      {"\"a\xEF\xBF\xBD\"@example.com", "character U+FFFD at position 3 is the replacement character"},
      {"alice@ex\xEF\xBF\xBD" "ample.com", "character U+FFFD at position 9 is the replacement character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const AddressCheck r = CheckAddress(c.input);
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.valid_as_given);
    EXPECT_FALSE(IsMailboxAsGiven(c.input));
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
    for (char ch : r.cleaned()) EXPECT_FALSE(ch == '\r' || ch == '\n' || ch == '\0');
  }
}

TEST(AddressSyntax, LengthLimitsAtAndOverTheLimit) {
  const std::string l63(63, 'a');
  const std::string label63(63, 'b');
  // 254 octets in all: 64 + "@" + 63 + "." + 63 + "." + 61.
  const std::string at254 = std::string(64, 'a') + "@" + label63 + "." + label63 + "." + std::string(61, 'c');
  ASSERT_EQ(at254.size(), 254u);
  const struct {
    std::string input;
    bool valid;
    std::string reason;
    bool as_given = valid;
  } cases[] = {
      {l63 + "a@x.org", true, ""},
      // As given the quotes count: 65 octets typed, 63 once they are removed.
      {"\"" + l63 + "\"@x.org", true, "", false},
      {l63 + "aa@x.org", false, "the local part is 65 octets; the limit is 64"},
      {"\"" + std::string(62, 'a') + " \"@x.org", false, "the local part is 65 octets; the limit is 64"},
      {"\"" + std::string(61, 'a') + " \"@x.org", true, ""},
      {"a@" + label63 + ".org", true, ""},
      {"a@" + label63 + "b.org", false, "is 64 octets; the limit is 63"},
      {at254, true, ""},
      {at254 + "c", false, "the address is 255 octets; the limit is 254"},
      {"a@" + label63 + "." + label63 + "." + label63 + "." + label63 + ".d", false,
       "the domain is 257 octets; the limit is 255"},
      // IDN labels are measured in their A-label form.
      {"a@\xE4\xB8\xAD" + std::string(56, '1') + ".com", false, "in its A-label form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const AddressCheck r = CheckAddress(c.input);
    EXPECT_EQ(r.valid, c.valid) << r.reason;
    EXPECT_EQ(IsMailboxAsGiven(c.input), c.as_given);
    if (!c.valid) {
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
    }
  }
}

TEST(AddressSyntax, InternationalisedDomainsShowUnicodeAndKeepTheALabel) {
  const struct {
    std::string input;
    bool as_given;
    std::string domain, ascii_domain;
  } cases[] = {
      {"jeff@\xE8\x87\xBA\xE7\xB6\xB2\xE4\xB8\xAD\xE5\xBF\x83.tw", true,
       "\xE8\x87\xBA\xE7\xB6\xB2\xE4\xB8\xAD\xE5\xBF\x83.tw", "xn--fiqq24b10vi0d.tw"},
      {"jeff@XN--FIQQ24B10VI0D.tw", true, "\xE8\x87\xBA\xE7\xB6\xB2\xE4\xB8\xAD\xE5\xBF\x83.tw",
       "xn--fiqq24b10vi0d.tw"},
      // UTS 46 maps case and full-width dots; IDNA2008 would not take them as typed.
      {"me@\xC3\x89XAMPLE.com", false, "\xC3\xA9xample.com", "xn--xample-9ua.com"},
      {"me@example\xEF\xBC\x8E" "com", false, "example.com", "example.com"},
      {"me@stra\xC3\x9F" "e.de", true, "stra\xC3\x9F" "e.de", "xn--strae-oqa.de"},  // non-transitional
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const AddressCheck r = CheckAddress(c.input);
    ASSERT_TRUE(r.valid) << r.reason;
    EXPECT_EQ(r.valid_as_given, c.as_given);
    EXPECT_EQ(r.domain(), c.domain);
    EXPECT_EQ(r.ascii_domain(), c.ascii_domain);
    EXPECT_EQ(r.domain_kind, DomainKind::Name);
    EXPECT_FALSE(r.needs_smtputf8);
  }
  const struct {
    std::string input;
    std::string reason;
  } bad[] = {
      {"me@xn--0.tld", "the domain label \"xn--0\" is not a valid A-label"},
      // Decodes, but to a label ending in a hyphen.
      {"me@xn--fi2--fi2qq4b0i.w", "the domain label \"xn--fi2--fi2qq4b0i\" is not a valid A-label"},
      {"me@\xE2\x92\x88x.com", "character U+2488 at position 4 is not allowed in a domain name"},
      {"me@\xCD\xBE.com", "character U+037E at position 4 becomes \";\" under IDNA mapping"},
      {"me@a\xE2\x80\x85" "b.com", "character U+2005 at position 5 becomes a space under IDNA mapping"},
      {"test@\xC2\xAD", "is empty once IDNA mapping drops its invisible characters"},  // soft hyphen
      {"me@\xEF\xBC\x8D" "dash.com", "starts or ends with a hyphen"},
      {"test@\xCC\x80", "starts with a combining mark"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    const AddressCheck r = CheckAddress(c.input);
    EXPECT_FALSE(r.valid);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
  }
}

TEST(AddressSyntax, UnicodeLocalParts) {
  // RFC 6531: UTF-8 local parts are mailboxes; they need SMTPUTF8.
  AddressCheck r = CheckAddress("\xC3\xB1o\xC3\xB1\xC3\xB3@example.tld");
  EXPECT_TRUE(r.valid_as_given);
  EXPECT_TRUE(r.needs_smtputf8);
  // Decomposed n + U+0303 is cleaned to NFC; as given it is still a mailbox.
  r = CheckAddress("n\xCC\x83o@example.tld");
  EXPECT_TRUE(r.valid_as_given);
  EXPECT_EQ(r.cleaned(), "\xC3\xB1o@example.tld");
  EXPECT_EQ(r.changes, std::vector<std::string>{"normalised the local part to Unicode NFC"});

  const struct {
    std::string input;
    std::string reason;
  } bad[] = {
      {"\xE2\x80\x85@test", "character U+2005 at position 1 is white space, which an unquoted local part may not contain"},
      {"a\xE2\x80\xAE" "b@x.org", "character U+202E at position 2 is an invisible formatting character"},
      {"a\xE2\x80\x8B" "b@x.org", "character U+200B at position 2 is an invisible formatting character"},
      {"\xE2\x80\xA8@x.org", "character U+2028 at position 1 is a line or paragraph separator"},
      {"\xEE\x80\x80@x.org", "character U+E000 at position 1 is a private-use character"},
      {"\xEF\xB7\xAF@x.org", "character U+FDEF at position 1 is a Unicode noncharacter"},
      {"\xCC\x80@x.org", "character U+0300 at position 1 is a combining mark with no character before it"},
      {"me.\xCD\xBE@x.org", "character U+037E at position 4 decomposes to \";\""},
      {"\xE2\x89\xAEme@x.org", "character U+226E at position 1 decomposes to \"<\""},
      {"\"test\\\xC2\xA9\"@iana.org", ""},  // valid after cleaning (RFC 6532 quoted-pair), not as given
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    const AddressCheck res = CheckAddress(c.input);
    EXPECT_FALSE(res.valid_as_given);
    if (c.reason.empty()) {
      EXPECT_TRUE(res.valid);
      continue;
    }
    EXPECT_FALSE(res.valid);
    EXPECT_NE(res.reason.find(c.reason), std::string::npos) << "reason: " << res.reason;
  }
  // NFC can make ASCII of a character that was not (U+037E is ";"): such a
  // local part needs no SMTPUTF8.
  r = CheckAddress("\"a\xCD\xBE\"@x.org");
  EXPECT_TRUE(r.valid) << r.reason;
  EXPECT_EQ(r.local_part(), "\"a;\"");
  EXPECT_FALSE(r.needs_smtputf8);
  // Inside quotes a non-ASCII space is text like any other, and the quotes
  // it needs stay.
  r = CheckAddress("\"a\xE2\x80\x85" "b\"@x.org");
  EXPECT_TRUE(r.valid_as_given);
  EXPECT_EQ(r.local_part(), "\"a\xE2\x80\x85" "b\"");
}

TEST(AddressSyntax, LiteralsAndSpecialUseNamesAreMarked) {
  AddressCheck r = CheckAddress("me@[IPv6:0:0:0:0:0:0:0:1]");
  EXPECT_EQ(r.domain_kind, DomainKind::Ipv6Literal);
  EXPECT_EQ(r.ascii_domain(), "::1");
  EXPECT_EQ(r.domain(), "[IPv6:::1]");
  r = CheckAddress("me@[192.0.2.1]");
  EXPECT_EQ(r.domain_kind, DomainKind::Ipv4Literal);
  EXPECT_EQ(r.ascii_domain(), "192.0.2.1");
  EXPECT_EQ(r.special_use(), SpecialUse::None);

  const struct {
    std::string input, special_use;
  } names[] = {
      {"x@localhost", "localhost"}, {"me@host.LOCALHOST", "localhost"}, {"me@valid.invalid", "invalid"},
      {"me@test.test", "test"},     {"me@link.local", "local"},         {"me@x.onion", "onion"},
      {"me@router.home.arpa", "home.arpa"}, {"me@anything.arpa", ""},   {"me@notlocal", ""},
      {"me@example.com", ""},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.input);
    r = CheckAddress(c.input);
    EXPECT_TRUE(r.valid) << r.reason;  // syntax is fine; the special-use name is a separate fact
    EXPECT_EQ(SpecialUseText(r.special_use()), c.special_use);
  }
}

// Text pasted from a web page or a document brings invisible characters
// along: around the address they go like SP and TAB, and the change says
// which; inside it they stay an error.
TEST(AddressSyntax, PastedInvisibleCharactersAroundTheAddress) {
  const struct {
    std::string input;
    bool valid;
    std::string detail;  // the change phrase when valid, a reason fragment otherwise
  } cases[] = {
      {"\xC2\xA0" "alice@example.com\xC2\xA0", true,
       "removed white space and invisible characters around the address, including U+00A0 (no-break space)"},
      {"\xEF\xBB\xBF" "alice@example.com", true, "including U+FEFF (byte-order mark)"},
      {"alice@example.com\xE2\x80\x8B", true, "including U+200B (zero-width space)"},
      {"\xE3\x80\x80 \t<alice@example.com>\xE3\x80\x80\xC2\xA0", true,
       "including U+3000 (ideographic space) and U+00A0 (no-break space)"},
      {"mailto:alice@example.com\xEF\xBB\xBF", true, "including U+FEFF (byte-order mark)"},
      // Inside: the local part, the domain, within the angle brackets.
      {"ali\xC2\xA0" "ce@example.com", false, "character U+00A0 at position 4 is white space"},
      {"ali\xE2\x80\x8B" "ce@example.com", false, "character U+200B at position 4 is an invisible formatting character"},
      {"alice@exa\xE2\x80\x8B" "mple.com", false, "character U+200B at position 10 is a zero-width space"},
      {"alice@exa\xEF\xBB\xBF" "mple.com", false, "character U+FEFF at position 10 is a byte-order mark"},
      {"alice@exa\xE3\x80\x80" "mple.com", false, "character U+3000 at position 10 becomes a space under IDNA mapping"},
      {"<\xC2\xA0" "alice@example.com>", false, "character U+00A0 at position 2 is white space"},
      {"\xC2\xA0", false, "the address is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const AddressCheck r = CheckAddress(c.input);
    EXPECT_FALSE(r.valid_as_given);
    ASSERT_EQ(r.valid, c.valid) << r.reason;
    if (c.valid) {
      EXPECT_EQ(r.cleaned(), "alice@example.com");
      ASSERT_FALSE(r.changes.empty());
      bool found = false;
      for (const auto& change : r.changes) found = found || change.find(c.detail) != std::string::npos;
      EXPECT_TRUE(found) << r.changes.front();
    } else {
      EXPECT_NE(r.reason.find(c.detail), std::string::npos) << "reason: " << r.reason;
    }
  }
}

// IDNA2008 rules beyond libidn2's: the contextual rules of RFC 5892
// Appendix A, rules 3 and 4 of the Bidi rule (RFC 5893), and the
// characters UTS 46 keeps but IDNA2008 refuses, so that a cleaned name is
// always valid as typed. A label typed as an A-label meets the same rules.
TEST(AddressSyntax, IdnaContextAndBidiRules) {
  const struct {
    std::string input;
    bool valid;
    std::string reason;  // fragment when refused
  } cases[] = {
      // U+00B7 MIDDLE DOT: only between two l's (Catalan l·l).
      {"alice@l\xC2\xB7l.cat", true, ""},
      {"alice@a\xC2\xB7" "b.cat", false, "character U+00B7 at position 8 (middle dot) is allowed in a domain name only between two l's"},
      {"alice@l\xC2\xB7.cat", false, "(middle dot)"},
      // U+0375 GREEK KERAIA: before a Greek letter.
      {"alice@\xCD\xB5\xCE\xB2.gr", true, ""},
      {"alice@a\xCD\xB5" "b.gr", false, "(Greek keraia) is allowed in a domain name only before a Greek letter"},
      // U+05F3 GERESH, U+05F4 GERSHAYIM: after a Hebrew letter.
      {"alice@\xD7\x90\xD7\xB3.il", true, ""},
      {"alice@\xD7\x90\xD7\xB4\xD7\x91.il", true, ""},
      {"alice@\xD7\xB3\xD7\x90.il", false, "(Hebrew geresh) is allowed in a domain name only after a Hebrew letter"},
      // U+30FB KATAKANA MIDDLE DOT: in a label with kana or Han.
      {"alice@\xE3\x82\xA2\xE3\x83\xBB\xE3\x82\xA4.jp", true, ""},
      {"alice@a\xE3\x83\xBB" "b.jp", false, "(katakana middle dot) is allowed in a domain name only in a label with"},
      // Arabic-Indic (U+0660..) and extended Arabic-Indic (U+06F0..) digits never mix.
      {"alice@\xD8\xA8\xD9\xA0\xD9\xA1.com", true, ""},
      {"alice@\xD8\xA8\xDB\xB1\xDB\xB2.com", true, ""},
      {"alice@\xD8\xA8\xD9\xA0\xDB\xB1.com", false,
       "character U+0660 at position 8 is an Arabic-Indic digit in a label that mixes Arabic-Indic and extended"},
      // RFC 5893 rule 4: European and Arabic digits never meet in a right-to-left label.
      {"alice@\xD7\x90\x31\xD9\xA0.com", false,
       "character U+0660 at position 9 is an Arabic digit in a label that also has European digits"},
      {"alice@\xD7\x90\x31\x32.com", true, ""},
      // Disallowed by IDNA2008, kept by the UTS 46 path.
      {"alice@a\xE2\x89\xA0" "b.com", false, "character U+2260 at position 8 is not allowed in a domain name"},
      {"alice@a\xE2\x89\xAE" "b.com", false, "character U+226E at position 8 is not allowed"},
      {"alice@a\xE2\x89\xAF" "b.com", false, "character U+226F at position 8 is not allowed"},
      {"alice@xn--ab-miv.com", false, "the domain label \"xn--ab-miv\" is not a valid A-label"},  // a≠b
      // RFC 5893 rule 3: a right-to-left label ends in a right-to-left letter
      // or a digit; combining marks after it do not count, and do not save a
      // hyphen, a modifier letter or a ZWNJ before them. Typed or as an A-label.
      {"alice@\xD7\x90\xD7\x91\xCC\x81.com", true, ""},
      {"alice@\xD7\x90\x31\xCC\x81.com", true, ""},
      {"alice@\xD7\x90\xD7\x91-\xD7\x92.com", true, ""},
      {"alice@\xD7\x90-\xCC\x81.com", false,
       "character \"-\" at position 8 ends a right-to-left label, which the IDNA rule for right-to-left text does not "
       "allow"},
      {"alice@xn----xbb96s.com", false, "the domain label \"xn----xbb96s\" is not a valid A-label"},
      {"alice@\xD7\x90\xCA\xB9\xCC\x81.com", false, "character U+02B9 at position 8 ends a right-to-left label"},
      {"alice@\xD8\xA8\xE0\xA5\x8D\xE2\x80\x8C\xCC\x81.com", false,
       "character U+200C at position 9 ends a right-to-left label"},
      // CONTEXTJ, which libidn2 applies: ZWNJ only after a virama or in joining context.
      {"alice@a\xE2\x80\x8C" "b.com", false, "zero-width joiner or non-joiner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const AddressCheck r = CheckAddress(c.input);
    ASSERT_EQ(r.valid, c.valid) << r.reason;
    if (c.valid) {
      // Cleaning is idempotent: the cleaned form is valid as typed.
      EXPECT_TRUE(CheckAddress(r.cleaned()).valid_as_given) << r.cleaned();
    } else {
      EXPECT_FALSE(r.valid_as_given);
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
    }
  }
}

}  // namespace
}  // namespace verifier

namespace verifier {
namespace {

// The common case is judged and cleaned without a heap allocation, up to
// the longest address; its texts live in the result, so a copy keeps them
// after the original is gone, and so does a copy of a result whose
// Unicode domain made them longer than the inline room.
TEST(AddressSyntax, OrdinaryMailboxesAllocateNothingAndResultsCopyWhole) {
  const std::string longest = std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(61, 'd');
  ASSERT_EQ(longest.size(), 254u);
  for (const std::string& input : {std::string("first.last@company-domain.example"),
                                   std::string("x@localhost"), longest}) {
    SCOPED_TRACE(input);
    allocations = 0;
    counting_allocations = true;
    const AddressCheck r = CheckAddress(input);
    const bool given = IsMailboxAsGiven(input);
    counting_allocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(r.valid && r.valid_as_given && given);
    EXPECT_EQ(r.cleaned(), input);
  }

  const std::string label = "\xC3\xBC" + std::string(50, 'x');  // "ü" and 50 x: 52 octets, an A-label of 59
  const std::string idn = "me@" + label + "." + label + "." + label + "." + label + ".de";
  AddressCheck copy;
  {
    const AddressCheck r = CheckAddress(idn);
    ASSERT_TRUE(r.valid) << r.reason;
    copy = r;
  }
  EXPECT_EQ(copy.cleaned(), idn);
  EXPECT_EQ(copy.domain(), idn.substr(3));
  EXPECT_EQ(copy.ascii_domain().substr(0, 4), "xn--");
  EXPECT_EQ(CheckAddress("me@" + std::string(copy.ascii_domain())).domain(), idn.substr(3));
  {
    const AddressCheck r = CheckAddress("first.last@Company-Domain.example");
    copy = r;
  }
  EXPECT_EQ(copy.cleaned(), "first.last@company-domain.example");
  EXPECT_EQ(copy.ascii_domain(), "company-domain.example");
  EXPECT_EQ(copy.local_part(), "first.last");
}

}  // namespace
}  // namespace verifier
