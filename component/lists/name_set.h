// A set of lower-case names over text of one name a line, looked up in time
// independent of its size. The index can be built when the program is
// built (list_index), so a check that uses a list pays nothing to load it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace verifier {

// The index of `text`: element 0 is the number of names, then a power of
// two of slots, at most half of them used (open addressing, linear
// probing); a slot holds 1 + the offset of a name's first byte in text, or
// 0. Blank lines, lines starting with '#' and a last line without its line
// end are not names.
std::vector<std::uint32_t> BuildNameIndex(std::string_view text);

class NameSet {
 public:
  // Builds the index of text, which must outlive the set.
  explicit NameSet(std::string_view text);
  // Uses an index BuildNameIndex made of this very text; both must outlive
  // the set.
  NameSet(std::string_view text, const std::uint32_t* index, std::size_t index_size);

  // `name` must already be lower case.
  bool Contains(std::string_view name) const;
  std::size_t size() const { return count_; }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> own_;
  const std::uint32_t* slots_ = nullptr;
  std::size_t mask_ = 0, count_ = 0;
};

}  // namespace verifier
