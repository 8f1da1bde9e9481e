// The lists as a check uses them: hits, misses, subdomains, upper case and
// internationalised names, one table per list; then the typo suggester.
#include <gtest/gtest.h>

#include <string>

#include "component/lists/domain_lists.h"
#include "component/lists/lookalike.h"
#include "component/lists/typo.h"

namespace verifier {
namespace {

struct DomainCase {
  std::string domain;  // as the syntax stage hands it on: A-labels
  std::string listed;  // the listed domain it falls under, "" for a miss
};

template <std::size_t N>
void ExpectDomains(NameList list, const DomainCase (&cases)[N]) {
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(ListedDomain(list, c.domain), c.listed);
  }
}

TEST(Lists, DisposableDomains) {
  const DomainCase cases[] = {
      {"mailinator.com", "mailinator.com"},
      {"guerrillamail.com", "guerrillamail.com"},
      {"yopmail.com", "yopmail.com"},
      {"a.mailinator.com", "mailinator.com"},         // subdomains fall under the listed name
      {"x.y.z.mailinator.com", "mailinator.com"},
      {"MAILINATOR.COM", "mailinator.com"},           // case does not matter
      {"Sub.Mailinator.Com", "mailinator.com"},
      {"xn--bcher-kva.mailinator.com", "mailinator.com"},  // bücher.mailinator.com in A-label form
      {"gmail.com", ""},
      {"example.com", ""},
      {"mailinator.com.example.org", ""},             // the name must end in the listed one
      {"xmailinator.com", ""},                        // a label boundary, not a string suffix
      {"com", ""},                                    // a top-level label alone never matches
      {"mailinator", ""},
      {"", ""},
  };
  ExpectDomains(NameList::Disposable, cases);
}

TEST(Lists, FreeProviders) {
  const DomainCase cases[] = {
      {"gmail.com", "gmail.com"},
      {"outlook.com", "outlook.com"},
      {"GMX.DE", "gmx.de"},
      {"mx.gmail.com", "gmail.com"},
      {"xn--bcher-kva.gmail.com", "gmail.com"},
      {"example.com", ""},
      {"gmail.com.evil.test", ""},
      {"xn--gmil-6na.com", ""},  // gmäil.com is not gmail.com
  };
  ExpectDomains(NameList::FreeProvider, cases);
}

TEST(Lists, RoleMailboxesAndFindingsTogether) {
  const struct {
    std::string local, domain;
    std::string role, disposable, free_provider;
  } cases[] = {
      {"info", "example.com", "info", "", ""},
      {"postmaster", "example.com", "postmaster", "", ""},
      {"NoReply", "example.com", "noreply", "", ""},   // case does not matter
      {"admin+alerts", "example.com", "admin", "", ""},  // a "+" tag keeps the role
      {"alice", "example.com", "", "", ""},
      {"infos", "example.com", "", "", ""},          // whole names only
      {"+info", "example.com", "", "", ""},
      {"\"info\"", "example.com", "", "", ""},       // a quoted local part is not taken apart
      {"alice", "a.mailinator.com", "", "mailinator.com", ""},
      // A throwaway service that a free list also carries is named as throwaway only.
      {"alice", "guerrillamail.com", "", "guerrillamail.com", ""},
      {"support", "GMAIL.com", "support", "", "gmail.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + "@" + c.domain);
    const ListFindings f = LookUpLists(c.local, c.domain);
    EXPECT_EQ(f[NameList::Role], c.role);
    EXPECT_EQ(f[NameList::Disposable], c.disposable);
    EXPECT_EQ(f[NameList::FreeProvider], c.free_provider);
  }
}

TEST(Lists, SetsHoldEveryLineAndNameTheirSource) {
  const NameSet set("# header\nb.org\n\na.org\nb.org\nlast-without-end");
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.Contains("a.org"));
  EXPECT_TRUE(set.Contains("b.org"));
  EXPECT_FALSE(set.Contains("# header"));
  EXPECT_FALSE(set.Contains("last-without-end"));
  EXPECT_FALSE(set.Contains(""));
  EXPECT_FALSE(NameSet("").Contains("a.org"));
  // The built-in lists are whole, and each names its package and licence.
  EXPECT_GT(ListSet(NameList::Disposable).size(), 10000u);
  EXPECT_GT(ListSet(NameList::FreeProvider).size(), 1000u);
  EXPECT_GT(ListSet(NameList::Role).size(), 100u);
  for (const ListDescription& list : kLists) {
    const std::string source = ListSource(list.list);
    EXPECT_NE(source.find("licence MIT"), std::string::npos) << source;
    EXPECT_NE(source.find("published 20"), std::string::npos) << source;
  }
}

TEST(Typo, SuggestsOnlyNearAProviderAndOnlyWithoutAMailRoute) {
  const struct {
    std::string domain;
    DomainMail mail;
    std::string suggestion;
  } cases[] = {
      // The lists carry some typo domains (gmial.com is on both the
      // disposable and the free lists); they are not providers of their own.
      {"gmial.com", DomainMail::TakesNoMail, "gmail.com"},  // neighbours swapped
      {"gmial.com", DomainMail::NotLookedUp, "gmail.com"},
      {"hotmial.com", DomainMail::TakesNoMail, "hotmail.com"},
      {"yaho.com", DomainMail::TakesNoMail, "yahoo.com"},
      {"gmail.con", DomainMail::TakesNoMail, "gmail.com"},
      {"gnail.con", DomainMail::TakesNoMail, "gmail.com"},  // two edits on a long name
      {"outlok.com", DomainMail::NotLookedUp, "outlook.com"},
      // Not when DNS found a mail route, or could not tell.
      {"gmial.com", DomainMail::Other, ""},
      // Not for a provider, or a domain a free-provider list knows.
      {"gmail.com", DomainMail::NotLookedUp, ""},
      {"gmx.net", DomainMail::TakesNoMail, ""},
      {"ymail.com", DomainMail::TakesNoMail, ""},
      {"yahoo.co.jp", DomainMail::NotLookedUp, ""},  // two edits from yahoo.co.uk, but a provider itself
      // Short names get one edit only; farther names get nothing.
      {"aol.cm", DomainMail::TakesNoMail, "aol.com"},
      {"axl.cm", DomainMail::TakesNoMail, ""},
      {"example.com", DomainMail::TakesNoMail, ""},
      {"gmailcom.org", DomainMail::NotLookedUp, ""},
      // A mistyped .com, .net or .org, only once DNS said the name takes no mail.
      {"example.con", DomainMail::TakesNoMail, "example.com"},
      {"example.ogr", DomainMail::TakesNoMail, "example.org"},
      {"example.con", DomainMail::NotLookedUp, ""},
      {"example.co", DomainMail::TakesNoMail, ""},  // a real top-level domain of its own
      {"example.com", DomainMail::TakesNoMail, ""},
      {"", DomainMail::NotLookedUp, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(SuggestDomain(c.domain, c.mail), c.suggestion);
  }
}

TEST(Typo, EditDistanceCountsASwapAsOne) {
  EXPECT_EQ(EditDistance("gmail", "gmail"), 0u);
  EXPECT_EQ(EditDistance("gmial", "gmail"), 1u);
  EXPECT_EQ(EditDistance("gmal", "gmail"), 1u);
  EXPECT_EQ(EditDistance("gmaill", "gmail"), 1u);
  EXPECT_EQ(EditDistance("gnail.con", "gmail.com"), 2u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
}

// Every line of the built-in confusables is found by the lookup, first and
// last included: six hex digits in rising order, a space, an ASCII skeleton
// padded to four bytes.
TEST(Lookalike, EveryCodePointOfTheTableIsFound) {
  const std::string_view table = ConfusablesTable();
  std::size_t lines = 0;
  long previous = -1;
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    ASSERT_NE(end, std::string_view::npos) << "the last line has no line end";
    const std::string line(table.substr(at, end - at));
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 11u);
    ASSERT_EQ(line[6], ' ');
    ASSERT_EQ(line.find_first_not_of("0123456789ABCDEF"), 6u);
    const long cp = std::stol(line.substr(0, 6), nullptr, 16);
    EXPECT_GT(cp, previous);
    previous = cp;
    const std::string skeleton = line.substr(7, line.find(' ', 7) - 7);
    ASSERT_FALSE(skeleton.empty());
    EXPECT_EQ(line.find_first_not_of(' ', 7 + skeleton.size()), std::string::npos);
    for (const char c : skeleton) EXPECT_TRUE(c > ' ' && c < 0x7F);
    std::string utf8;
    if (cp < 0x80) {
      utf8 = std::string(1, static_cast<char>(cp));
    } else if (cp < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    EXPECT_EQ(Skeleton(utf8), skeleton);
    ++lines;
    at = end + 1;
  }
  EXPECT_GT(lines, 1000u);
  EXPECT_EQ(ConfusablesSource().rfind("Unicode confusables 15.0.0 (2022-08-26), licence Unicode-DFS-2016", 0), 0u);
}

TEST(Lookalike, SkeletonsOfNames) {
  const struct {
    std::string text, skeleton;
  } cases[] = {
      {"gmail.com", "grnail.corn"},                         // ASCII has confusables too: m, 1, 0
      {"gm\xD0\xB0il.com", "grnail.corn"},                  // Cyrillic a
      {"\xD0\xBF\xD1\x80\xD0\xB8.\xD1\x80\xD1\x84", "\xD0\xBFp\xD0\xB8.p\xD1\x84"},  // п, и, ф kept; р is p
      {"t1-0", "tl-O"},
      {"\xC3\xAD", "\xC3\xAD"},                            // í: its accent has no ASCII skeleton
      {"\xFF", "\xFF"},                                    // a byte that is not UTF-8 stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Skeleton(c.text), c.skeleton);
  }
}

}  // namespace
}  // namespace verifier
