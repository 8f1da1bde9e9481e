#include "component/lists/domain_lists.h"

#include <cstdint>

namespace verifier {

// The lists' text, built into the program by embedded.cpp.
extern "C" {
extern const char verifier_list_disposable[], verifier_list_disposable_end[];
extern const char verifier_list_free[], verifier_list_free_end[];
extern const char verifier_list_role[], verifier_list_role_end[];
}

namespace {

std::uint64_t Hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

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

template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.front() != '#') fn(line);
    at = end + 1;
  }
}

}  // namespace

NameSet::NameSet(std::string_view text) {
  std::size_t lines = 0;
  ForEachLine(text, [&lines](std::string_view) { ++lines; });
  // At most half full, so a miss ends after a few probes.
  std::size_t capacity = 16;
  while (capacity < 2 * lines) capacity *= 2;
  slots_.assign(capacity, std::string_view());
  mask_ = capacity - 1;
  ForEachLine(text, [this](std::string_view name) {
    for (std::size_t i = Hash(name) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].empty()) {
        slots_[i] = name;
        ++count_;
        return;
      }
      if (slots_[i] == name) return;
    }
  });
}

bool NameSet::Contains(std::string_view name) const {
  if (name.empty()) return false;
  for (std::size_t i = Hash(name) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i].empty()) return false;
    if (slots_[i] == name) return true;
  }
}

const NameSet& ListSet(NameList list) {
  // Each built once, when first needed: a check is one process, and most
  // checks need one or two of the lists.
  switch (list) {
    case NameList::Disposable: {
      static const NameSet set(ListText(NameList::Disposable));
      return set;
    }
    case NameList::FreeProvider: {
      static const NameSet set(ListText(NameList::FreeProvider));
      return set;
    }
    case NameList::Role:
      break;
  }
  static const NameSet set(ListText(NameList::Role));
  return set;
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
