/*
 * Answers the built-in lists' lookups from the text and indexes that embedded.cpp links in. Both
 * kEmbedded and kLists are generated from lists.def, so a NameList's value indexes either one.
 * ListSet builds each list's NameSet once, on first use. The domain and local-part matchers
 * lower-case their input before looking it up, and LookUpLists then applies each list's yields_to.
 */
#include "component/lists/domain_lists.h"

#include <cstdint>
#include <vector>

#include "component/ascii.h"

namespace verifier {

// The lists' text and indexes, built into the program by embedded.cpp.
extern "C" {
// Declares the start and end symbols that embedded.cpp defines for each list's text and index.
#define VERIFIER_LIST(id, file, ...)                                                \
  extern const char verifier_list_##file[], verifier_list_##file##_end[];          \
  extern const std::uint32_t verifier_index_##file[], verifier_index_##file##_end[];
#include "component/lists/lists.def"
#undef VERIFIER_LIST
}

namespace {

struct Embedded {
  const char* text;
  const char* text_end;
  const std::uint32_t* index;
  const std::uint32_t* index_end;
};

// In the order of NameList.
const Embedded kEmbedded[] = {
#define VERIFIER_LIST(id, file, ...) \
  {verifier_list_##file, verifier_list_##file##_end, verifier_index_##file, verifier_index_##file##_end},
#include "component/lists/lists.def"
#undef VERIFIER_LIST
};

std::string_view ListText(NameList list) {
  const Embedded& e = kEmbedded[static_cast<std::size_t>(list)];
  return {e.text, static_cast<std::size_t>(e.text_end - e.text)};
}

}  // namespace

const NameSet& ListSet(NameList list) {
  // A function-local static is built once, even under concurrent first calls, and the vector's
  // order follows kLists, which is also NameList's order.
  static const std::vector<NameSet> sets = [] {
    std::vector<NameSet> made;
    made.reserve(kListCount);
    for (const ListDescription& d : kLists) {
      const Embedded& e = kEmbedded[static_cast<std::size_t>(d.list)];
      made.emplace_back(ListText(d.list), e.index, static_cast<std::size_t>(e.index_end - e.index));
    }
    return made;
  }();
  return sets[static_cast<std::size_t>(list)];
}

std::string DataSource(std::string_view text) {
  if (text.substr(0, 2) != "# ") return "unnamed data";
  // With no line end, find gives npos and the substring runs to the end of the text: "# pkg
  // 1.0\nfoo" gives "pkg 1.0".
  return std::string(text.substr(2, text.find('\n') - 2));
}

std::string ListSource(NameList list) { return DataSource(ListText(list)); }

std::string ListedDomain(NameList list, std::string_view ascii_domain) {
  const std::string domain = AsciiLower(ascii_domain);
  const NameSet& set = ListSet(list);
  // The name itself, then each domain it belongs to, down to two labels:
  // one lookup a label.
  std::string_view rest = domain;
  // For "a.mailinator.com" this looks up "a.mailinator.com", then "mailinator.com", then stops at
  // "com", which has no dot. A name without any dot is never looked up.
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return "";
    if (set.Contains(rest)) return std::string(rest);
    rest.remove_prefix(dot + 1);
  }
}

std::string ListedLocalPart(NameList list, std::string_view local_part) {
  if (local_part.empty() || local_part.front() == '"') return "";
  const std::string local = AsciiLower(local_part);
  const NameSet& set = ListSet(list);
  if (set.Contains(local)) return local;
  const std::size_t plus = local.find('+');
  // "info+news" not listed falls back to "info". A leading "+" is not treated as a tag.
  if (plus != std::string::npos && plus > 0 && set.Contains(std::string_view(local).substr(0, plus)))
    return local.substr(0, plus);
  return "";
}

ListFindings LookUpLists(std::string_view local_part, std::string_view ascii_domain) {
  ListFindings matched;
  for (const ListDescription& d : kLists)
    matched[d.list] = d.matches == ListMatch::Domain ? ListedDomain(d.list, ascii_domain)
                                                     : ListedLocalPart(d.list, local_part);
  ListFindings found = matched;
  // Yielding tests the unfiltered matches, so a list still yields to one whose own finding was
  // cleared.
  for (const ListDescription& d : kLists)
    if (d.yields_to && !matched[*d.yields_to].empty()) found[d.list].clear();
  return found;
}

}  // namespace verifier
