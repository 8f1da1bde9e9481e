// A replacement for the global operator new that a test can make fail, to
// see that no exception crosses a COM method, a stub or the wire.
#pragma once

#include <cstddef>

namespace testing_support {

// While armed on the calling thread, the allocation after `succeed` more
// successful ones throws std::bad_alloc, and so does every one after it,
// or only the next `refuse` of them when that is given. Other threads are
// not affected.
class FailAllocations {
 public:
  explicit FailAllocations(long succeed, long refuse = -1);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
  // Whether an allocation was refused while armed.
  bool refused() const;
};

}  // namespace testing_support
