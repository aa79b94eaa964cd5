#pragma once

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace qelvo_bench {

// scripts/test sets QELVO_BENCH_SMOKE=1 to run every benchmark once at its smallest size.
inline bool smoke() {
  const char* v = std::getenv("QELVO_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
}

// Milliseconds since `start` on the steady clock.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qelvo_bench

// main() of a benchmark program whose cases are registered at run time by `register_fn` (their
// sizes depend on smoke()).
#define QELVO_BENCH_MAIN_WITH(register_fn)    \
  int main(int argc, char** argv) {           \
    register_fn();                            \
    benchmark::Initialize(&argc, argv);       \
    benchmark::RunSpecifiedBenchmarks();      \
    benchmark::Shutdown();                    \
    return 0;                                 \
  }

// The same for a program whose cases need a Qt application: the offscreen platform and a
// QApplication before anything else (the program includes QApplication and cstdlib).
#define QELVO_QT_BENCH_MAIN_WITH(register_fn)      \
  int main(int argc, char** argv) {                \
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);   \
    QApplication app(argc, argv);                  \
    register_fn();                                 \
    benchmark::Initialize(&argc, argv);            \
    benchmark::RunSpecifiedBenchmarks();           \
    benchmark::Shutdown();                         \
    return 0;                                      \
  }
