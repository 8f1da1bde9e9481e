// Times as both backends keep them: wall-clock milliseconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>

#include "component/store/store.h"

namespace verifier::store_time {

inline std::int64_t Ms(std::chrono::milliseconds span) { return span.count(); }

inline std::int64_t NowMs() {
  return Ms(std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch()));
}

inline WallClock::time_point FromMs(std::int64_t ms) { return WallClock::time_point(std::chrono::milliseconds(ms)); }

}  // namespace verifier::store_time
