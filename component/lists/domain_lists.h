// What public lists say about an address: a throwaway-mailbox domain, a free
// webmail provider, a role mailbox shared by a team. The lists are data
// (data/, refreshed by scripts/refresh-lists.sh) described by one table
// (lists.def), built into the component together with their hash indexes
// (list_index), so a check pays nothing to load them: it touches only the
// pages its few lookups reach.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "component/lists/name_set.h"

namespace verifier {

enum class NameList {
#define VERIFIER_LIST(id, ...) id,
#include "component/lists/lists.def"
#undef VERIFIER_LIST
};

// What a list's names are matched against.
enum class ListMatch { Domain, LocalPart };

// A list as lists.def describes it.
struct ListDescription {
  NameList list;
  ListMatch matches;
  const char* log_name;                // "disposable-domain"
  const char* meaning;                 // "a disposable (throwaway) mailbox service"
  std::optional<NameList> yields_to;  // a match there keeps this one's from being reported
};

// Every built-in list, in the order findings are told.
inline constexpr ListDescription kLists[] = {
#define VERIFIER_LIST(id, file, matches, log_name, meaning, yields_to) \
  {NameList::id, ListMatch::matches, log_name, meaning, yields_to},
#include "component/lists/lists.def"
#undef VERIFIER_LIST
};
inline constexpr std::size_t kListCount = sizeof kLists / sizeof kLists[0];

constexpr const ListDescription& Describe(NameList list) { return kLists[static_cast<std::size_t>(list)]; }

// The set of a built-in list. Thread-safe.
const NameSet& ListSet(NameList list);

// The list's first comment line without its "# ": package, version,
// publication date and licence, for the log.
std::string ListSource(NameList list);

// The first line of a built-in data file without its "# ", which names its
// source, or "unnamed data".
std::string DataSource(std::string_view text);

// Per list, the listed name an address falls under, or "".
class ListFindings {
 public:
  const std::string& operator[](NameList list) const { return names_[static_cast<std::size_t>(list)]; }
  std::string& operator[](NameList list) { return names_[static_cast<std::size_t>(list)]; }

 private:
  std::array<std::string, kListCount> names_;
};

// Every list's answer for an address, a list that yields to another left
// empty where that one matched. `ascii_domain` in A-label form, `local_part`
// in its wire form.
ListFindings LookUpLists(std::string_view local_part, std::string_view ascii_domain);

// The listed domain `ascii_domain` falls under in `list`, or "": the name
// itself or a domain it belongs to (a.mailinator.com under mailinator.com; a
// top-level label alone never matches); case does not matter.
std::string ListedDomain(NameList list, std::string_view ascii_domain);

// The listed name `local_part` is in `list`, lower case, or "": the local
// part as a whole or up to a "+" tag (info+news is info); case does not
// matter; a quoted local part never matches.
std::string ListedLocalPart(NameList list, std::string_view local_part);

}  // namespace verifier
