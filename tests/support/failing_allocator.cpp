/*
 * Replaces the global allocation and release operators so that every allocation on a thread passes
 * through one counter that FailAllocations arms. While armed, each allocation uses up one of the
 * successes left, and once none remain it throws std::bad_alloc until the refusal count runs out,
 * or forever at -1. The nothrow forms turn that throw into nullptr, and every release goes to free
 * to match malloc.
 */
#include "tests/support/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool g_armed = false;
thread_local long g_left = 0;
thread_local long g_refuse = -1;  // how many more to refuse; -1: every one
thread_local bool g_refused = false;

void* Allocate(std::size_t size) {
  if (g_armed) {
    // With succeed 2 and refuse 1, two allocations pass, the third throws, and the fourth passes
    // because g_refuse has dropped to 0.
    if (g_left <= 0 && g_refuse != 0) {
      g_refused = true;
      if (g_refuse > 0) --g_refuse;
      throw std::bad_alloc();
    }
    --g_left;
  }
  // A zero-size request asks malloc for one byte, so that a non-null pointer still comes back.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testing_support {

FailAllocations::FailAllocations(long succeed, long refuse) {
  g_left = succeed;
  g_refuse = refuse;
  g_refused = false;
  g_armed = true;
}

FailAllocations::~FailAllocations() { g_armed = false; }

bool FailAllocations::refused() const { return g_refused; }

}  // namespace testing_support
