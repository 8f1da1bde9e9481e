// Text kept inside the object up to N bytes and on the heap beyond, so an
// address of ordinary length is handled without allocating.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace verifier::syntax {

template <std::size_t N>
class SmallText {
 public:
  std::string_view view() const {
    return heap_ ? std::string_view(*heap_) : std::string_view(reinterpret_cast<const char*>(inline_), size_);
  }
  std::size_t size() const { return heap_ ? heap_->size() : size_; }
  // Room for `size` bytes replacing what was there, for the caller to fill.
  char* Resize(std::size_t size) {
    if (size <= N) {
      heap_.reset();
      size_ = size;
      return reinterpret_cast<char*>(inline_);
    }
    heap_.emplace(size, '\0');
    return heap_->data();
  }
  void Append(std::string_view s) {
    if (!heap_ && size_ + s.size() <= N) {
      std::memcpy(inline_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    if (!heap_) heap_.emplace(reinterpret_cast<const char*>(inline_), size_);
    heap_->append(s);
  }

 private:
  // Unsigned, so that copying the unused part, never written, is defined.
  unsigned char inline_[N];
  std::size_t size_ = 0;
  std::optional<std::string> heap_;  // the text, when it is longer than N
};

}  // namespace verifier::syntax
