// Processed pixels: one authoritative processed source of a 22 x 24 inch item at 300 DPI
// (6600 x 7200 pixels) with knockout and halftone, with its time and peak heap; one processed
// preview at detail size (4096 pixels on the longer side); the processed-effects signature of a
// row with a 4096 x 4096 background-hint mask; unfinished 50-point hint batches on a 4000 x 4000
// row. QELVO_BENCH_SMOKE=1 runs the smallest size only.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "heap_counter.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_sources.h"
#include "support/program_scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

fs::path fixture_dir() {
  // The static is built on the first call and shared by every later one, so all benchmarks use one
  // directory; main empties it at the end.
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_processed");
  return scratch.path();
}

// An opaque artwork with a transparent margin and a second colour that knockout removes.
std::vector<std::uint8_t> artwork(std::uint32_t w, std::uint32_t h) {
  // Zero filling leaves the margin transparent, because the loops below write only the inner area.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  // Integer division sets the margin: at 6600 x 7200 it is 330 columns on each side and 360 rows
  // at top and bottom.
  for (std::uint32_t y = h / 20; y < h - h / 20; ++y) {
    for (std::uint32_t x = w / 20; x < w - w / 20; ++x) {
      std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
      // Squares of 64 pixels alternate. At x = 330, y = 360 both quotients are 5, the sum 10 is
      // even, and the pixel is white; at x = 384 the sum is 11 and it is coloured.
      const bool band = (x / 64 + y / 64) % 2 == 0;
      // The cast keeps the low 8 bits, so the ramp repeats every 256 pixels: x = 330 gives 74.
      p[0] = band ? 255 : std::uint8_t(x);
      p[1] = band ? 255 : std::uint8_t(y);
      p[2] = band ? 255 : 128;
      p[3] = 255;
    }
  }
  return px;
}

RuntimePreviewEffectSettings knockout_and_halftone() {
  RuntimePreviewEffectSettings effects = default_preview_effect_settings();
  // Each effect has two flags, one on the row's effects and one in the nested settings; both are
  // set together here.
  effects.halftone_on = effects.settings.halftone_enabled = true;
  effects.knockout_on = effects.settings.color_knockout_enabled = true;
  // This must stay the white that artwork() paints in its even squares, or knockout finds no
  // matching pixels.
  effects.settings.knockout_color_rgb = 0xFFFFFF;
  return effects;
}

// Arg: tenths of the item's size (10: 22 x 24 inches).
void BM_ProcessedSource(benchmark::State& state) {
  // At 10 this gives 6600 x 7200, at 1 it gives 660 x 720.
  const auto w = static_cast<std::uint32_t>(22 * 30 * state.range(0));
  const auto h = static_cast<std::uint32_t>(24 * 30 * state.range(0));
  // The width in the name keeps the sizes apart, so a run at one size never reads the picture of
  // another.
  const std::string source = (fixture_dir() / ("source_" + std::to_string(w) + ".png")).string();
  if (!fs::exists(source)) ryn::write_png_rgba(source, w, h, 300.0f, artwork(w, h));
  const std::string out = (fixture_dir() / "rip_sources" / "rip_source_bench.png").string();
  std::int64_t peak = 0;
  for (auto _ : state) {
    // Removing the last output and resetting the peak stay outside the measured time; each pass
    // then starts with no file at the output path.
    state.PauseTiming();
    fs::remove(out);
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    state.ResumeTiming();
    const RuntimeProcessedCropAnalysisResult result =
        write_processed_source("file:1", source, 0, std::min(w, h), std::max(w, h),
                               knockout_and_halftone(), false, true, true, out);
    // SkipWithError does not leave the body: the line below still runs, and the loop ends at its
    // next check.
    if (!result.ok) state.SkipWithError(result.error.c_str());
    // Subtracting the base leaves out heap that was already in use before the call; the highest
    // pass is the one reported.
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
  }
  state.counters["pixels"] = double(w) * h;
  state.counters["peak_heap_MiB"] = double(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ProcessedSource)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(1);
      // Apply runs while the benchmark is registered, before main, so the smoke setting has to be
      // in place when the program starts.
      if (!qelvo_bench::smoke()) b->Arg(10);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: the longer side of the detail preview.
void BM_ProcessedPreview(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  // Width is the longer side: 4096 gives 3072 rows, 512 gives 384.
  const std::uint32_t h = w * 3 / 4;
  // Built once before the loop, so the time holds the effects alone and not the making of the
  // input.
  const ryn::qtui::PreviewImage image = make_preview_image_from_rgba(
      artwork(w, h), static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), {});
  for (auto _ : state) {
    RuntimeProcessedPreviewCompletion completion = write_processed_preview_cache(
        "file:1", image, knockout_and_halftone(), false, true, true, "");
    if (!completion.ok) state.SkipWithError(completion.error.c_str());
    benchmark::DoNotOptimize(completion);
  }
}
BENCHMARK(BM_ProcessedPreview)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(512);
      if (!qelvo_bench::smoke()) b->Arg(4096);
    })
    ->Unit(benchmark::kMillisecond);

// Arg: the hint mask's side.
void BM_EffectsSignatureWithHints(benchmark::State& state) {
  ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{});
  set_row_preview_effect(service, "file:1", kBackgroundRemovalRows, true);
  // A reference, so the mask below is written into the service's own settings, where the signature
  // call looks up the row.
  auto& background = service.preview_effect_settings["file:1"].background;
  const auto side = static_cast<std::uint32_t>(state.range(0));
  background.hint_width = background.hint_height = side;
  // One entry per pixel, matching the width and height set above; 4096 gives 16,777,216 entries.
  // Widening before the product keeps it out of 32-bit arithmetic.
  background.hint_mask.assign(std::size_t(side) * side, 0);
  // A single entry differs from zero, at the start of the middle row: with side 4096, index
  // 8,388,608 is row 2048, column 0.
  background.hint_mask[std::size_t(side) * side / 2] = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(processed_effects_signature(service, "file:1", true));
  }
}
BENCHMARK(BM_EffectsSignatureWithHints)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(256);
      if (!qelvo_bench::smoke()) b->Arg(4096);
    })
    ->Unit(benchmark::kMillisecond);

// Unfinished hint batches of 50 points, the brush path that must stay interactive. Arg: the row's
// side in pixels.
void BM_RealtimeHintBatch(benchmark::State& state) {
  ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{});
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const std::string path = (fixture_dir() / "hint_row.png").string();
  // The file is only 64 x 64 whatever the argument; the large size comes from the metadata and the
  // cached preview set below.
  if (!fs::exists(path)) ryn::write_png_rgba(path, 64, 64, 300.0f, artwork(64, 64));
  ryn::qtui::PreparationRow row;
  row.id = "file:1";
  row.kind = "file";
  row.subtitle = row.thumbnail_path = path;
  service.preparation_rows.push_back(row);
  RuntimeFilePreviewMeta meta;
  meta.source_path = path;
  meta.pixel_width = meta.pixel_height = side;
  meta.dpi_x = meta.dpi_y = 300.0f;
  meta.loaded = true;
  service.file_preview_meta[row.id] = meta;
  // The key is made from the row and its metadata, so both must be filled in first. Placing the
  // image in the cache beforehand provides a full-size detail preview without reading one from the
  // file.
  preview_state(service).detail_preview_cache[detail_preview_key(row, meta)] =
      make_preview_image_from_rgba(artwork(side, side), std::int32_t(side), std::int32_t(side), {});
  std::string points;
  for (int i = 0; i < 50; ++i) {
    // The separator goes before each point but the first, so the list has no empty last entry. The
    // points run from 0.2,0.3 to 0.69,0.545 and are the same for every side.
    if (i != 0) points += ";";
    points += std::to_string(0.2 + i * 0.01) + "," + std::to_string(0.3 + i * 0.005);
  }
  const std::string command = "add_background_hint_batch:remove:24:" + points + ":0";
  // All passes send the same command to the same service, so a pass starts from whatever state the
  // one before it left.
  for (auto _ : state) {
    const ryn::qtui::CommandResult result = apply_preview_effect_command(service, row.id, command);
    // The code is compared, not just success, so a command answered in another way fails the
    // benchmark instead of being timed as a realtime hint.
    if (result.code != "product_gui_runtime.preview_effect.realtime_hint") {
      state.SkipWithError(result.message.c_str());
    }
  }
  // One item is one batch of 50 points, so the reported rate counts batches, not points.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeHintBatch)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(256);
      if (!qelvo_bench::smoke()) b->Arg(4000);
    })
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, so leftover files do not
  // change the exit code.
  fs::remove_all(fixture_dir(), ignored);
  return 0;
}
