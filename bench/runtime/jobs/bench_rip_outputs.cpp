// The RIP output store's files: writing the preview store of a two-sheet output with large
// sheet rasters, and saving and restoring state.json for a long list of grouped outputs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// The stride is in bytes but the buffer holds 32-bit words, one per pixel with no row padding.
ryn::qtui::PreviewImage gradient_picture(std::int32_t width, std::int32_t height) {
  ryn::qtui::PreviewImage image;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  auto words = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(width) *
                                                            static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // The xor gives a pattern that repeats every 256 pixels. At x 200, y 100, v is 172 and the
      // word is 0xFFAC5600: a full top byte, v, half of v, and a zero low byte.
      const std::uint32_t v = static_cast<std::uint32_t>((x ^ y) & 0xFF);
      (*words)[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | v << 16 | (v / 2) << 8;
    }
  }
  image.shared_pixels = std::move(words);
  return image;
}

// Looks at the folder's own entries without descending, so it expects a flat folder of files; it
// throws if the folder does not exist.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) total += entry.file_size();
  return total;
}

// Two sheets whose rasters are `side` pixels on their long edge, three thumbnails each.
void BM_PreviewStoreWrite(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  // QELVO_CONFIG_HOME has to point at the temp folder before any store path is asked for. Locals
  // are destroyed in reverse order, so the variable's scope ends before the folder's does.
  qelvo_test::TempDir home("qelvo_bench_preview_store");
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", home.path().string());
  std::vector<ryn::qtui::PreviewSheet> sheets(2);
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    sheets[s].id = "sheet-" + std::to_string(s + 1);
    sheets[s].width_in = 22;
    sheets[s].height_in = 40;
    sheets[s].raster_image = gradient_picture(side / 2, side);
    sheets[s].items.resize(3);
    for (auto& item : sheets[s].items.for_change())
      item.thumbnail_image = gradient_picture(256, 256);
  }
  // Every iteration writes the same output id, whose colon becomes an underscore in the folder
  // name, so the sizes below are those of one store rather than a sum.
  for (auto _ : state) write_preview_sheet_store("ripout:1", sheets);
  const fs::path folder = ready_rip_outputs_dir() / "ripout_1";
  state.counters["store_bytes"] = static_cast<double>(folder_bytes(folder));
  state.counters["raster_png_bytes"] =
      static_cast<double>(fs::file_size(folder / "sheet_1_raster.png"));
  state.counters["index_bytes"] =
      static_cast<double>(fs::file_size(folder / kPreviewSheetStoreFileName));
}

struct RestoreHooks : ProductQtRuntimeHooks {
  void restore_rip_output_state(ProductQtRuntimeService& s) override {
    // The qualification is required: inside the override the bare name finds the member itself and
    // would recurse without end.
    ryn::gui::runtime::restore_rip_output_state(s);
  }
};

// With restore false no hooks are set, and the benchmarks add the rows themselves. With restore
// true the caller relies on construction running the hook, because it reads the rows right after.
std::unique_ptr<ProductQtRuntimeService> make_service(bool restore) {
  ProductQtRuntimeServiceOptions options;
  if (restore) options.hooks = std::make_shared<RestoreHooks>();
  options.hardware_concurrency = [] { return 2u; };
  return std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
}

// `outputs` groups of three printer files each, in the service's store.
void fill_grouped_outputs(ProductQtRuntimeService& service, std::size_t outputs) {
  for (std::size_t i = 0; i < outputs; ++i) {
    const std::string id = "ripout:" + std::to_string(i + 1);
    const fs::path folder = ready_rip_outputs_dir() / ("ripout_" + std::to_string(i + 1));
    fs::create_directories(folder);
    RuntimeQueueRowState row;
    row.id = id;
    row.title = "Job " + std::to_string(i + 1);
    row.state = ryn::qtui::QueueItemState::ready;
    row.state_text = "Ready";
    row.kind = kRipOutputGroupKind;
    row.order_index = i + 1;
    // Has to agree with the three files made below.
    row.child_count = 3;
    RipOutputRecord record;
    for (int f = 1; f <= 3; ++f) {
      const fs::path file = folder / ("job_S" + std::to_string(f) + ".prt");
      // The temporary stream closes at the end of the statement, so the one-byte file is on disk
      // when a restore checks it.
      std::ofstream(file) << "x";
      record.output_paths.push_back(file.string());
    }
    record.record_kind = kRipOutputGroupKind;
    record.preview_title = row.title;
    record.prepared_for_tcp = true;
    service.rip_outputs.append_rip_output_row(row, record);
  }
  // The outputs took ids 1 to n, so the next free number is n + 1.
  service.next_id = outputs + 1;
}

// range(1) 0: the save as the GUI thread pays it (the document made and handed to the writer);
// 1: the save and its write (atomic, with fsync) waited for, as the GUI thread paid it before.
void BM_RipOutputStateSave(benchmark::State& state) {
  qelvo_test::TempDir home("qelvo_bench_state");
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", home.path().string());
  auto service = make_service(false);
  fill_grouped_outputs(*service, static_cast<std::size_t>(state.range(0)));
  const bool wait = state.range(1) != 0;
  for (auto _ : state) {
    save_rip_output_state(*service);
    if (wait) wait_for_rip_output_state_save(*service);
  }
  // In mode 0 the last save may still be with the writer; its file must be complete before its
  // size is read and the temp folder goes.
  wait_for_rip_output_state_save(*service);
  state.counters["state_bytes"] = static_cast<double>(fs::file_size(rip_output_state_path()));
}

// A new service restores the file: every file is checked and the children are rebuilt.
void BM_RipOutputStateRestore(benchmark::State& state) {
  qelvo_test::TempDir home("qelvo_bench_state");
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", home.path().string());
  auto service = make_service(false);
  fill_grouped_outputs(*service, static_cast<std::size_t>(state.range(0)));
  save_rip_output_state(*service);
  // The restoring services get these rows only through the file, so the write has to be finished
  // before the loop.
  wait_for_rip_output_state_save(*service);
  const std::uintmax_t bytes = fs::file_size(rip_output_state_path());
  std::size_t restored = 0;
  for (auto _ : state) {
    // Construction, restore and the destruction of back at the end of the body are all timed.
    auto back = make_service(true);
    restored = back->rip_outputs.rows.size();
    benchmark::DoNotOptimize(restored);
  }
  state.counters["state_bytes"] = static_cast<double>(bytes);
  state.counters["restored_rows"] = static_cast<double>(restored);
}

void preview_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(512);
  if (!qelvo_bench::smoke()) b->Arg(4096);
  b->Unit(benchmark::kMillisecond);
}

void state_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10);
  if (!qelvo_bench::smoke()) b->Arg(1000);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PreviewStoreWrite)->Apply(preview_sizes);
BENCHMARK(BM_RipOutputStateSave)->Apply([](benchmark::internal::Benchmark* b) {
  // Pairs each list length with both save modes; 1000 outputs stand for 3000 printer files.
  for (const long outputs : qelvo_bench::smoke() ? std::vector<long>{10} : std::vector<long>{10, 1000}) {
    b->Args({outputs, 0})->Args({outputs, 1});
  }
  b->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_RipOutputStateRestore)->Apply(state_sizes);

}  // namespace

BENCHMARK_MAIN();
