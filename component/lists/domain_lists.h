// What public lists say about an address: a throwaway-mailbox domain, a free
// webmail provider, a role mailbox shared by a team. The lists are data
// (data/, refreshed by scripts/refresh-lists.sh), built into the component
// together with their hash indexes (list_index), so a check pays nothing to
// load them: it touches only the pages its few lookups reach.
#pragma once

#include <string>
#include <string_view>

#include "component/lists/name_set.h"

namespace verifier {

enum class NameList { Disposable, FreeProvider, Role };

// The set of a built-in list. Thread-safe.
const NameSet& ListSet(NameList list);

// The list's first comment line without its "# ": package, version,
// publication date and licence, for the log.
std::string ListSource(NameList list);

struct ListFindings {
  std::string disposable;     // the listed domain the address falls under, or ""
  std::string free_provider;  // likewise; "" when disposable (a throwaway service is not named twice)
  std::string role;           // the listed role name the local part is, or ""
};

// `ascii_domain` in A-label form, `local_part` in its wire form. A domain
// matches when it or a domain it belongs to is listed (a.mailinator.com
// under mailinator.com; a top-level label alone never matches); case does
// not matter. A local part matches as a whole or up to a "+" tag
// (info+news is info); a quoted local part never does.
ListFindings LookUpLists(std::string_view local_part, std::string_view ascii_domain);

// The listed domain `ascii_domain` falls under in `list`, or "".
std::string ListedDomain(NameList list, std::string_view ascii_domain);

}  // namespace verifier
