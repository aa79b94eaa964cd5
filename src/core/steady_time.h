#pragma once

#include <chrono>
#include <cstdint>

namespace ryn {

// Nanoseconds on the steady clock: for measuring spans of time, never for dates.
inline std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace ryn
