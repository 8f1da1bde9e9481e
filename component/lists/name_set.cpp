/*
 * Builds an open-addressed hash index over a list of one name a line, and answers whether a name
 * is on it. BuildNameIndex counts the names, sizes the table, then stores each name's offset plus
 * one; NameSet builds its own index or borrows one built earlier, and Contains probes linearly
 * from the name's hash.
 */
#include "component/lists/name_set.h"

#include <stdexcept>

namespace verifier {
namespace {

std::uint64_t Hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

template <typename Fn>
void ForEachName(std::string_view text, Fn fn) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A last line without its line end is never a name.
    if (end == std::string_view::npos) break;
    if (end > at && text[at] != '#') fn(text.substr(at, end - at), at);
    at = end + 1;
  }
}

// The name whose first byte is at offset, up to its line end.
std::string_view NameAt(std::string_view text, std::size_t offset) {
  return text.substr(offset, text.find('\n', offset) - offset);
}

}  // namespace

std::vector<std::uint32_t> BuildNameIndex(std::string_view text) {
  // A slot holds an offset plus one, which must fit in 32 bits.
  if (text.size() >= UINT32_MAX) throw std::length_error("a name list over 4 GiB");
  std::size_t lines = 0;
  ForEachName(text, [&lines](std::string_view, std::size_t) { ++lines; });
  std::size_t slots = 16;
  while (slots < 2 * lines) slots *= 2;
  std::vector<std::uint32_t> index(1 + slots, 0);
  const std::size_t mask = slots - 1;
  ForEachName(text, [&](std::string_view name, std::size_t offset) {
    for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = index[1 + i];
      if (slot == 0) {
        slot = static_cast<std::uint32_t>(offset + 1);
        ++index[0];
        return;
      }
      // A repeated name keeps its first offset and is counted once.
      if (NameAt(text, slot - 1) == name) return;
    }
  });
  return index;
}

NameSet::NameSet(std::string_view text) : text_(text), own_(BuildNameIndex(text)) {
  slots_ = own_.data() + 1;
  // own_ holds 1 + slots elements, so this is slots - 1.
  mask_ = own_.size() - 2;
  count_ = own_[0];
}

NameSet::NameSet(std::string_view text, const std::uint32_t* index, std::size_t index_size)
    : text_(text), slots_(index + 1), mask_(index_size - 2), count_(index[0]) {}

bool NameSet::Contains(std::string_view name) const {
  if (name.empty()) return false;
  for (std::size_t i = Hash(name) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i] == 0) return false;
    if (NameAt(text_, slots_[i] - 1) == name) return true;
  }
}

}  // namespace verifier
