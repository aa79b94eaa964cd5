#pragma once

#include <cstdlib>
#include <string_view>

namespace qelvo_bench {

// scripts/test sets QELVO_BENCH_SMOKE=1 to run every benchmark once at its smallest size.
inline bool smoke() {
  const char* v = std::getenv("QELVO_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
}

}  // namespace qelvo_bench
