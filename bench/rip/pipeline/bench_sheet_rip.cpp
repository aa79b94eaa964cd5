// Sheet RIP from sheet to published printer file: a synthetic 22 x 24 inch sheet of 20 items
// with ICC conversion on (sRGB to a CMYK output profile), with the strip pipeline overlapped
// (depth 3) or sequential (depth 1) and the per-sheet channel pool on or off. Reports wall time,
// device pixels per second, printer-file megabytes per second and the process's peak RSS.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_sources.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/stream_rip.h"
#include "settings/device_catalog.h"

namespace {

namespace fs = std::filesystem;

fs::path work_dir() { return qelvo_bench::bench_work_dir("sheet_rip"); }

// make_case() asks for at most four indexes, and a file of the same index and size is reused, so
// the 20 items of a full sheet need four PNGs.
std::string make_source(int index, std::uint32_t size) {
  return qelvo_bench::soft_disc_png(work_dir(), "item", index, size, 150.0f);
}
using namespace ryn;

constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct SheetCase {
  Sheet sheet;
  JobSettings job;
};

// Lays the items on a grid that fills the sheet: 4 columns of 5.5 in and 5 rows of 4.8 in make 22
// x 24 in, and the small case is 2 x 1 in. BM_SheetRip sets the matching widths of 22 and 2 in
// itself, so a change to the columns or cell width has to be made there too.
SheetCase make_case(bool small) {
  SheetCase c;
  const std::uint32_t source_px = small ? 64 : 600;
  const int cols = small ? 2 : 4;
  const int rows = small ? 1 : 5;
  const float cell_w = small ? 1.0f : 5.5f;
  const float cell_h = small ? 1.0f : 4.8f;
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      const int i = r * cols + k;
      SheetItem item;
      item.id = item.source_id = "item" + std::to_string(i);
      item.image_path = make_source(i % 4, source_px);
      // A 0.1 in border inside each cell leaves 0.2 in between neighbours. Item 5 of the full
      // sheet (row 1, column 1) starts at 5.6, 4.9 in and measures 5.3 x 4.6 in.
      item.x_in = static_cast<float>(k) * cell_w + 0.1f;
      item.y_in = static_cast<float>(r) * cell_h + 0.1f;
      item.width_in = item.content_width_in = cell_w - 0.2f;
      item.height_in = item.content_height_in = cell_h - 0.2f;
      item.page_count = 1;
      c.sheet.items.push_back(item);
    }
  }
  c.sheet.length_in = small ? 1.0f : 24.0f;
  c.job.device = {DeviceBoard::Hoson, PrintHead::i3200};
  c.job.print_mode = *find_print_mode(c.job.device, small ? "360x600_1pass" : "720x1800_6pass");
  // Without the profile on the machine the rip runs with ICC off, and its figures do not compare
  // with those of a converted sheet.
  c.job.icc.enabled = fs::exists(kCmykProfile);
  c.job.icc.output_profile = kCmykProfile;
  return c;
}

void BM_SheetRip(benchmark::State& state) {
  const bool small = state.range(0) == 0;
  const std::uint32_t depth = static_cast<std::uint32_t>(state.range(1));
  const bool pool = state.range(2) != 0;
  const SheetCase c = make_case(small);
  StreamRipConfig config = make_stream_rip_config(c.job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.stream_pipeline_depth = depth;
  config.job.sheet_width_in = small ? 2.0f : 22.0f;
  config.parallel_channels_min_pixels = 0;
  config.rip_performance.mode = RipPerformanceMode::Manual;
  config.rip_performance.parallel_channels = pool ? RipTriState::Enabled : RipTriState::Disabled;
  const fs::path out = work_dir() / "sheet.prt";
  std::uint64_t device_px = 0;
  std::uint64_t file_bytes = 0;
  // Resetting after make_case() keeps the drawing of the sources out of the reported peak.
  qelvo_bench::reset_peak_rss();
  for (auto _ : state) {
    StreamRip rip(config);
    rip.set_progress_callback([](const ProgressInfo&) {});
    rip.rip_nesting(c.sheet, out.string(), config, RipSettings{});
    file_bytes += fs::file_size(out);
  }
  // Device size of the sheet as the pipeline sizes it.
  const double x_dpi = c.job.print_mode.x_dpi;
  const double y_dpi = c.job.print_mode.y_dpi;
  // Each side is cut to whole pixels before multiplying: 22 x 24 in at 720 x 1800 dpi is 15840 x
  // 43200, or 684,288,000 pixels a sheet.
  device_px = static_cast<std::uint64_t>(config.sheet_width_in() * x_dpi) *
              static_cast<std::uint64_t>(c.sheet.length_in * y_dpi) * state.iterations();
  state.counters["device_px_per_s"] =
      benchmark::Counter(static_cast<double>(device_px), benchmark::Counter::kIsRate);
  state.counters["output_MB_per_s"] =
      benchmark::Counter(static_cast<double>(file_bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
  fs::remove(out);
}

// Apply() calls this during static initialisation, so smoke() is asked before main() runs. The
// argument order is the one BM_SheetRip reads by index; a full run covers the four pairs of depth
// and pool.
void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"full", "depth", "pool"});
  if (qelvo_bench::smoke()) {
    b->Args({0, 3, 1});
    return;
  }
  for (const int depth : {3, 1}) {
    for (const int pool : {1, 0}) b->Args({1, depth, pool});
  }
}

BENCHMARK(BM_SheetRip)->Apply(args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
