#pragma once

// The body of main() for a benchmark program whose cases need the program's own Qt application
// (offscreen): the application is made first, then `register_cases` runs (sizes may depend on
// qelvo_bench::smoke()), then the cases; the application goes last.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/remove_at_exit.h"
#include "ui/theme/qt_application.h"

namespace qelvo_bench {

// Points the program's configuration folder at a private temporary one (the timing lines of
// large applies go there, never into the user's configuration); call it before the application
// is made.
inline void use_private_config_home() {
  static const std::string config = [] {
    char pattern[] = "/tmp/qelvo_bench_config_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) return std::string("/tmp");
    qelvo_test::remove_at_exit(made);
    return std::string(made);
  }();
  ::setenv("QELVO_CONFIG_HOME", config.c_str(), 1);
}

template <typename Register>
int run_with_product_qt_application(int argc, char** argv, Register register_cases) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto holder = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
  ryn::qtui::create_qt_application(*holder);
  register_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  holder.reset();
  return 0;
}

}  // namespace qelvo_bench
