// Update package download over loopback HTTPS into a file, then the file's SHA-256: MB/s of each
// and the process's peak RSS, which stays near the transfer's chunk size whatever the body size
// (the body is streamed to disk, never held). QELVO_BENCH_SMOKE=1 runs the smallest size only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_memory.h"
#include "bench_util.h"
#include "core/http_client.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/manifest_checks.h"
#include "update/package_download.h"

namespace {

// Both the CA bundle and the update service settings are process-wide test overrides, so they are
// set before the timed loop and reset at the end. A run that left them in place would hand this
// server's certificate file and host list to the next benchmark.
void BM_DownloadPackage(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  qelvo_test::TempDir dir("qelvo_bench_download");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.path().string());
  qelvo_test::LoopbackHttpsServer server;
  ryn::net::set_http_ca_bundle_for_testing(server.ca_file());
  ryn::UpdateServiceTestConfig trust;
  trust.download_hosts = {"127.0.0.1"};
  ryn::set_update_service_for_testing(trust);
  qelvo_test::ScriptedHttpAnswer answer;
  answer.generated_body_size = size;
  server.set_default_answer(answer);
  const std::string output = dir.file("package.bin");
  // The peak is reset only after the server and its answer are set up, so the growth reported
  // below leaves out what setup itself used.
  qelvo_bench::reset_peak_rss();
  const double baseline = qelvo_bench::peak_rss_mib();
  for (auto _ : state) {
    ryn::UpdateDownloadResult result;
    if (!ryn::download_update_package(server.origin() + "/p.bin", output, "primary", result)) {
      // SkipWithError does not leave the loop by itself. Breaking instead of returning lets the
      // two resets at the end run after a failed download too.
      state.SkipWithError(result.error.c_str());
      break;
    }
  }
  state.counters["peak_rss_growth_MiB"] = qelvo_bench::peak_rss_mib() - baseline;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  ryn::reset_update_service_for_testing();
  ryn::net::set_http_ca_bundle_for_testing("");
}

void BM_HashPackageFile(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  qelvo_test::TempDir dir("qelvo_bench_hash");
  const std::string path = dir.file("package.bin");
  {
    // The block around this stream closes it, which flushes the last bytes to the file before the
    // hash loop opens the path.
    std::ofstream out(path, std::ios::binary);
    const std::string piece(1 << 20, 'q');
    // A 4 MiB size takes four 1 MiB writes; a size that is no multiple of 1 MiB would end with one
    // shorter write.
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, piece.size());
      out.write(piece.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  qelvo_bench::reset_peak_rss();
  const double baseline = qelvo_bench::peak_rss_mib();
  for (auto _ : state) {
    std::string hex;
    if (!ryn::compute_file_sha256(path, hex)) {
      state.SkipWithError("hash failed");
      break;
    }
    benchmark::DoNotOptimize(hex);
  }
  state.counters["peak_rss_growth_MiB"] = qelvo_bench::peak_rss_mib() - baseline;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Registration is done in a function because the list of sizes depends on the smoke switch, read
// at run time.
void register_benchmarks() {
  auto* download = benchmark::RegisterBenchmark("BM_DownloadPackage", BM_DownloadPackage);
  auto* hash = benchmark::RegisterBenchmark("BM_HashPackageFile", BM_HashPackageFile);
  // Real time is the base for MB/s, since time spent waiting on the socket or disk would not show
  // up as CPU time.
  for (auto* b : {download, hash}) b->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (!qelvo_bench::smoke()) {
    download->Arg(256 << 20)->Iterations(1);
    hash->Arg(256 << 20)->Iterations(1);
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
