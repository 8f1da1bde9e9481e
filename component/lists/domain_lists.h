// What public lists say about an address: a throwaway-mailbox domain, a free
// webmail provider, a role mailbox shared by a team. The lists are data
// (data/, refreshed by scripts/refresh-lists.sh), built into the component
// and turned into hash sets on first use, each list only when it is asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace verifier {

// A set of lower-case names, looked up in time independent of its size: open
// addressing over views into text that outlives the set.
class NameSet {
 public:
  // `text` holds one name a line; blank lines and lines starting with '#'
  // are skipped, and so is a final line without its line end.
  explicit NameSet(std::string_view text);
  // `name` must already be lower case.
  bool Contains(std::string_view name) const;
  std::size_t size() const { return count_; }

 private:
  std::vector<std::string_view> slots_;  // empty view: a free slot
  std::size_t mask_ = 0, count_ = 0;
};

enum class NameList { Disposable, FreeProvider, Role };

// The set built from a list's data, on the first call for that list.
// Thread-safe.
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
