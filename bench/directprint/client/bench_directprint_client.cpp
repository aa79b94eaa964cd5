// The runtime checks the process interlock at every snapshot while the printer is not connected,
// on the GUI thread: one check reads the first command-line argument (or comm) of every process
// in /proc. Measured over this machine's process list, whatever it holds.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "directprint/client/process_interlock.h"
#include "directprint/profile/direct_print_profile.h"

namespace {

double count_processes() {
  double count = 0;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    ::closedir(dir);
  }
  return count;
}

void BM_ProcessInterlockCheck(benchmark::State& state) {
  ryn::direct_print::DirectPrintProfile profile;
  profile.process_interlock.image_names = {"C:\\Program Files\\Vendor\\PrintExp.exe", "PrintExpService.exe"};
  for (auto _ : state) {
    const auto check = ryn::direct_print::check_process_interlock(profile, true);
    if (!check.completed) state.SkipWithError(check.error.c_str());
    benchmark::DoNotOptimize(check);
  }
  state.counters["processes"] = count_processes();
}
BENCHMARK(BM_ProcessInterlockCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
