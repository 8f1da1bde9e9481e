#include "component/lists/domain_lists.h"

#include <cstdint>

namespace verifier {

// The lists' text, built into the program by embedded.cpp.
extern "C" {
extern const char verifier_list_disposable[], verifier_list_disposable_end[];
extern const char verifier_list_free[], verifier_list_free_end[];
extern const char verifier_list_role[], verifier_list_role_end[];
extern const std::uint32_t verifier_index_disposable[], verifier_index_disposable_end[];
extern const std::uint32_t verifier_index_free[], verifier_index_free_end[];
extern const std::uint32_t verifier_index_role[], verifier_index_role_end[];
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view ListText(NameList list) {
  switch (list) {
    case NameList::Disposable:
      return {verifier_list_disposable, static_cast<std::size_t>(verifier_list_disposable_end - verifier_list_disposable)};
    case NameList::FreeProvider:
      return {verifier_list_free, static_cast<std::size_t>(verifier_list_free_end - verifier_list_free)};
    case NameList::Role:
      return {verifier_list_role, static_cast<std::size_t>(verifier_list_role_end - verifier_list_role)};
  }
  return {};
}

}  // namespace

const NameSet& ListSet(NameList list) {
  const auto make = [](NameList which, const std::uint32_t* index, const std::uint32_t* end) {
    return NameSet(ListText(which), index, static_cast<std::size_t>(end - index));
  };
  static const NameSet disposable =
      make(NameList::Disposable, verifier_index_disposable, verifier_index_disposable_end);
  static const NameSet free_providers = make(NameList::FreeProvider, verifier_index_free, verifier_index_free_end);
  static const NameSet roles = make(NameList::Role, verifier_index_role, verifier_index_role_end);
  switch (list) {
    case NameList::Disposable: return disposable;
    case NameList::FreeProvider: return free_providers;
    case NameList::Role: break;
  }
  return roles;
}

std::string ListSource(NameList list) {
  const std::string_view text = ListText(list);
  if (text.substr(0, 2) != "# ") return "unnamed list";
  return std::string(text.substr(2, text.find('\n') - 2));
}

std::string ListedDomain(NameList list, std::string_view ascii_domain) {
  const std::string domain = Lower(ascii_domain);
  const NameSet& set = ListSet(list);
  // The name itself, then each domain it belongs to, down to two labels:
  // one lookup a label.
  std::string_view rest = domain;
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return "";
    if (set.Contains(rest)) return std::string(rest);
    rest.remove_prefix(dot + 1);
  }
}

ListFindings LookUpLists(std::string_view local_part, std::string_view ascii_domain) {
  ListFindings found;
  found.disposable = ListedDomain(NameList::Disposable, ascii_domain);
  if (found.disposable.empty()) found.free_provider = ListedDomain(NameList::FreeProvider, ascii_domain);
  if (!local_part.empty() && local_part.front() != '"') {
    const std::string local = Lower(local_part);
    const NameSet& roles = ListSet(NameList::Role);
    if (roles.Contains(local)) {
      found.role = local;
    } else if (const std::size_t plus = local.find('+'); plus != std::string::npos && plus > 0) {
      if (roles.Contains(std::string_view(local).substr(0, plus))) found.role = local.substr(0, plus);
    }
  }
  return found;
}

}  // namespace verifier
