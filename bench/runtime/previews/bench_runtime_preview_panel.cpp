// The preview panel's costs: rebuild_preview plus one snapshot poll with 500 rows and a 100-file
// nest selected; the snapshot poll of a list of 20,000 page rows (the pages of a large PDF) as
// it stands and with one row changed; the time until a 100-file nest preview is applied in box and
// vector mode; the resident memory after the detail previews of 1, 10 and 40 rows of 4000 x 5000
// pixels have been shown; one put of a member's new thumbnail into a nest of 3,000 and 10,000
// items, and a new layout of 3,000 and 10,000 pictured members put on show. QELVO_BENCH_SMOKE=1 runs
// the smallest size only.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/metadata_probe.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "support/program_scratch.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

std::string fixture_dir() {
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_preview_panel");
  return scratch.path();
}

// An opaque disc on a transparent square with a soft rim (artwork for film).
std::string disc_png(std::uint32_t w, std::uint32_t h, const std::string& name) {
  const std::string path = fixture_dir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.45;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      const double d = std::hypot(x - cx, y - cy);
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 90;
      p[3] = d < r ? 255 : (d < r + 2 ? 128 : 0);
    }
  }
  ryn::write_png_rgba(path, w, h, 300, px);
  return path;
}

std::unique_ptr<ProductQtRuntimeService> make_service() {
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<RuntimePreviewHooks>();
  return std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
}

// A nest of `files` members (each its own row with probed metadata) plus `extra` file rows.
void fill_rows(ProductQtRuntimeService& service, int files, int extra, const std::string& mode) {
  const std::string art = disc_png(300, 200, "disc.png");
  const RuntimeFilePreviewMeta meta = probe_file_preview_meta(art, 0, service.image_processing);
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Nest";
  nest.nest_mode = mode;
  service.preparation_rows.push_back(nest);
  for (int i = 0; i < files + extra; ++i) {
    PreparationRow row;
    const bool member = i < files;
    row.id = member ? "nestfile:1:file:" + std::to_string(i + 1) : "file:" + std::to_string(i + 1);
    row.kind = member ? "nest_file" : "file";
    row.parent_id = member ? "nest:1" : "";
    row.title = "disc " + std::to_string(i + 1);
    row.subtitle = row.thumbnail_path = art;
    row.quantity = 1;
    row.nest_mode = mode;
    service.preparation_rows.push_back(row);
    service.file_preview_meta[row.id] = meta;
  }
  service.runtime_state.selected_nest_id = "nest:1";
}

void BM_RebuildAndPoll(benchmark::State& state) {
  auto service = make_service();
  fill_rows(*service, 100, 399, "box");
  // The layout itself runs on its task; here only the GUI thread's share is measured.
  preview_state(*service).nest_layout = [](const NestLayoutJob&) { return NestLayoutOutcome{}; };
  for (auto _ : state) {
    rebuild_preview(*service);
    benchmark::DoNotOptimize(service->build_main_window_snapshot());
  }
  state.counters["rows"] = static_cast<double>(service->preparation_rows.size());
}
BENCHMARK(BM_RebuildAndPoll)->Unit(benchmark::kMillisecond);

// The snapshot poll with `rows` rows, the pages of one large PDF (each with its metadata, one of
// them selected), as a hot-folder import leaves them: range(1) 0 polls the list as it stands, 1
// changes one row's quantity before each poll, 2 switches the display units before each poll (the
// size text of every row changes).
void BM_SnapshotLargeList(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  auto service = make_service();
  const std::string art = disc_png(300, 200, "disc.png");
  const RuntimeFilePreviewMeta meta = probe_file_preview_meta(art, 0, service->image_processing);
  for (int i = 0; i < rows; ++i) {
    PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "catalogue_2026.pdf - page " + std::to_string(i + 1);
    row.subtitle = row.thumbnail_path = art;
    row.page_index = i;
    row.page_count = rows;
    row.quantity = 1;
    row.copies_text = "1 copy";
    row.nest_mode = "box";
    service->preparation_rows.push_back(row);
    service->file_preview_meta[row.id] = meta;
  }
  service->runtime_state.selected_preparation_ids = {"file:1"};
  benchmark::DoNotOptimize(service->build_main_window_snapshot());
  std::size_t shown = 0;
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    if (mode == 1) {
      PreparationRow& row = service->preparation_rows[static_cast<std::size_t>(turn % rows)];
      row.quantity = 1 + turn % 5;
      refresh_row_copies_text(row);
    } else if (mode == 2) {
      service->rip_settings.display_units = turn % 2 == 0 ? "in" : "mm";
    }
    const ryn::qtui::MainWindowSnapshot snapshot = service->build_main_window_snapshot();
    shown = snapshot.preparation_rows.size();
  }
  state.counters["rows"] = static_cast<double>(shown);
}
BENCHMARK(BM_SnapshotLargeList)
    ->Apply([](benchmark::internal::Benchmark* b) {
      const int rows = qelvo_bench::smoke() ? 200 : 20000;
      for (const int mode : {0, 1, 2}) b->Args({rows, mode});
    })
    ->Unit(benchmark::kMillisecond);

// The snapshot poll with a nest preview of `items` items on one sheet (3,000 small files, as a big
// nest lays them out, each item with its own picture) and no rows: range(1) 0 polls with the
// preview unchanged (the list is shared with the snapshot), 1 changes the preview before each poll
// (a new list: its copy, what every poll paid while the snapshot copied the sheets).
void BM_SnapshotNestPreview(benchmark::State& state) {
  const auto items = static_cast<int>(state.range(0));
  const bool changed = state.range(1) != 0;
  auto service = make_service();
  auto pixels = std::make_shared<const std::vector<std::uint32_t>>(64 * 48, 0xFF336699u);
  ryn::qtui::PreviewSheet sheet;
  sheet.id = "nest:1#1";
  sheet.title = "nest #1";
  sheet.width_in = 22.0;
  sheet.height_in = 833.0;
  for (int i = 0; i < items; ++i) {
    ryn::qtui::PreviewSheetItem item;
    item.id = "nestfile:1:file:" + std::to_string(i + 1) + "#1";
    item.source_id = "nestfile:1:file:" + std::to_string(i + 1);
    item.title = "art_" + std::to_string(i + 1) + ".png";
    item.image_path = "/work/art/art_" + std::to_string(i + 1) + ".png";
    item.x_in = (i % 8) * 2.7;
    item.y_in = (i / 8) * 2.2;
    item.width_in = item.content_width_in = 2.67;
    item.height_in = item.content_height_in = 2.0;
    item.thumbnail_image.width = 64;
    item.thumbnail_image.height = 48;
    item.thumbnail_image.stride = 64 * 4;
    item.thumbnail_image.shared_pixels = pixels;
    item.thumbnail_image.source_path = item.image_path;
    item.contour_polygons = {{{0, 0}, {2.67, 0}, {2.67, 2.0}, {0, 2.0}}};
    sheet.items.push_back(std::move(item));
  }
  service->preview_sheets = {std::move(sheet)};
  service->preview_title = "nest #1";
  // The window holds the last snapshot's list (its canvas shows it): a change copies the sheets.
  ryn::qtui::MainWindowSnapshot shown_by_window = service->build_main_window_snapshot();
  for (auto _ : state) {
    if (changed) service->preview_sheets.edit()[0].content_signature += 1;
    shown_by_window = service->build_main_window_snapshot();
  }
  const std::size_t shown =
      shown_by_window.preview_sheets.empty() ? 0 : shown_by_window.preview_sheets.front().items.size();
  state.counters["items"] = static_cast<double>(shown);
}
BENCHMARK(BM_SnapshotNestPreview)
    ->Apply([](benchmark::internal::Benchmark* b) {
      const int items = qelvo_bench::smoke() ? 100 : 3000;
      for (const int mode : {0, 1}) b->Args({items, mode});
    })
    ->Unit(benchmark::kMillisecond);

// Gives `files` members of a nest (fill_rows) each its own file and a read thumbnail, and lays
// them out on sheets of `per_sheet` items, as a layout of them does; with `pictured` each item
// holds its member's picture already.
std::vector<ryn::qtui::PreviewSheet> pictured_members_on_sheets(ProductQtRuntimeService& service, int files,
                                                                int per_sheet, bool pictured) {
  const auto pixels = std::make_shared<const std::vector<std::uint32_t>>(24 * 18, 0xFF336699u);
  std::vector<ryn::qtui::PreviewSheet> sheets;
  for (int i = 0; i < files; ++i) {
    PreparationRow& row = service.preparation_rows[static_cast<std::size_t>(i) + 1];
    row.subtitle = "/work/art/art_" + std::to_string(i + 1) + ".png";  // each member its own file
    row.thumbnail.width = 24;
    row.thumbnail.height = 18;
    row.thumbnail.stride = 24 * 4;
    row.thumbnail.shared_pixels = pixels;
    if (i % per_sheet == 0) {
      ryn::qtui::PreviewSheet sheet;
      sheet.id = "nest:1#" + std::to_string(sheets.size() + 1);
      sheet.title = "nest #" + std::to_string(sheets.size() + 1);
      sheet.width_in = 22.0;
      sheet.height_in = 0.1 * (per_sheet / 200 + 1);
      sheets.push_back(std::move(sheet));
    }
    const int at = i % per_sheet;
    ryn::qtui::PreviewSheetItem item;
    item.id = row.id + "#1";
    item.source_id = row.id;
    item.title = row.title;
    item.image_path = row.subtitle;
    item.x_in = 0.1 * (at % 200);
    item.y_in = 0.1 * (at / 200);
    item.width_in = item.content_width_in = 0.08;
    item.height_in = item.content_height_in = 0.06;
    if (pictured) {
      item.thumbnail_image = row.thumbnail;
      item.thumbnail_shared_pixels = pixels;
      item.thumbnail_width_px = 24;
      item.thumbnail_height_px = 18;
    }
    item.contour_polygons = {{{0, 0}, {0.08, 0}, {0.08, 0.06}, {0, 0.06}}};
    sheets.back().items.push_back(std::move(item));
  }
  return sheets;
}

// One put of a member's new thumbnail into a big nest on show, the runtime's part on the window
// thread: range(0) members (each its row with read metadata and a thumbnail) laid out on sheets
// of range(1) items, the window's snapshot holding the list; each iteration gives one member a
// new picture, puts the polled thumbnails (the spacing out of the way) and makes the snapshot.
void BM_ThumbnailPut(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const auto per_sheet = static_cast<int>(state.range(1));
  auto service = make_service();
  fill_rows(*service, files, 0, "box");
  std::vector<ryn::qtui::PreviewSheet> sheets = pictured_members_on_sheets(*service, files, per_sheet, true);
  service->preview_sheets = std::move(sheets);
  service->preview_title = "nest #1";
  RuntimePreviewState& previews = preview_state(*service);
  ryn::qtui::MainWindowSnapshot shown_by_window = service->build_main_window_snapshot();
  std::size_t turn = 0;
  for (auto _ : state) {
    PreparationRow& row =
        service->preparation_rows[1 + (turn * 7919) % static_cast<std::size_t>(files)];
    row.thumbnail.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(
        24 * 18, 0xFF000000u + static_cast<std::uint32_t>(turn));
    previews.poll_thumbnail_rows.push_back(row.id);
    previews.poll_thumbnails_read = true;
    previews.thumbnails_put_at_ns.reset();
    put_polled_thumbnails(*service);
    shown_by_window = service->build_main_window_snapshot();
    ++turn;
  }
  state.counters["items"] = static_cast<double>(files);
}
BENCHMARK(BM_ThumbnailPut)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int items :
           qelvo_bench::smoke() ? std::vector<int>{200} : std::vector<int>{3000, 10000}) {
        for (const int per_sheet : {items, 500}) b->Args({items, per_sheet});
      }
    })
    ->Unit(benchmark::kMillisecond);

// A new layout of a big nest put on show, the runtime's part on the window thread: range(0)
// members (each its row with read metadata and a thumbnail) laid out on sheets of range(1)
// items whose items have no picture yet. Each iteration takes the layout into the service and
// runs the polls that follow (each a snapshot) until none has work left: the pictures of every
// member given to their items, and the walk for the preview's rasters asked for by that put.
// Counters, in ms: the longest layout's step, the longest poll after it, and the sum of those
// steps.
void BM_LayoutPut(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const auto per_sheet = static_cast<int>(state.range(1));
  auto service = make_service();
  fill_rows(*service, files, 0, "box");
  const std::vector<ryn::qtui::PreviewSheet> layout = pictured_members_on_sheets(*service, files, per_sheet, false);
  service->preview_row_id = "nest:1";  // as the layout's request left it
  RuntimePreviewState& previews = preview_state(*service);
  // The rasters' reads themselves run on their tasks: each ends at once, unread.
  previews.preview_raster_task = [](const std::string&, std::uint32_t) { return RuntimeFileThumbnail{}; };
  ryn::qtui::MainWindowSnapshot shown_by_window = service->build_main_window_snapshot();
  double layout_ms = 0;
  double longest_ms = 0;
  double sum_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    service->preview_sheets.clear();
    shown_by_window = service->build_main_window_snapshot();
    ProductGuiNestingPreviewTaskCompletion completion;
    completion.row_id = "nest:1";
    completion.label = "Nest";
    completion.outcome.ok = true;
    completion.outcome.preview_sheets = layout;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    apply_nest_preview_completion(*service, completion);
    double step = qelvo_bench::ms_since(start);
    layout_ms = std::max(layout_ms, step);
    sum_ms += step;
    // A poll: the snapshot, whose steps take the results and the slices (the window's snapshot
    // of the layout's own poll comes with the first of them here).
    do {
      previews.thumbnails_put_at_ns.reset();  // the spacing out of the way
      start = std::chrono::steady_clock::now();
      shown_by_window = service->build_main_window_snapshot();
      step = qelvo_bench::ms_since(start);
      longest_ms = std::max(longest_ms, step);
      sum_ms += step;
    } while (previews.preview_raster_walk.active || !previews.layout_picture_rows.empty() ||
             !previews.poll_thumbnail_rows.empty());
  }
  state.counters["items"] = static_cast<double>(files);
  state.counters["layout_step_ms"] = layout_ms;
  state.counters["longest_poll_ms"] = longest_ms;
  state.counters["steps_ms"] = benchmark::Counter(sum_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LayoutPut)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int items :
           qelvo_bench::smoke() ? std::vector<int>{200} : std::vector<int>{3000, 10000}) {
        for (const int per_sheet : {items, 1250}) b->Args({items, per_sheet});
      }
    })
    ->Unit(benchmark::kMillisecond);

// range(0): 0 box, 1 vector.
void BM_NestPreviewApplied(benchmark::State& state) {
  const std::string mode = state.range(0) == 0 ? "box" : "vector";
  const int files = qelvo_bench::smoke() ? 5 : 100;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = make_service();
    fill_rows(*service, files, 0, mode);
    state.ResumeTiming();
    rebuild_preview(*service);
    while (service->preview_sheets.empty() || service->nesting_preview_pending) {
      poll_nesting_preview_task(*service);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.SetLabel(mode + " " + std::to_string(files) + " files");
}
BENCHMARK(BM_NestPreviewApplied)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// range(0): rows whose detail preview is shown, one after another.
void BM_DetailPreviewMemory(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string art = disc_png(4000, 5000, "large.png");
  double before = 0, after = 0;
  for (auto _ : state) {
    auto service = make_service();
    RuntimeFilePreviewMeta meta = probe_file_preview_meta(art, 0, service->image_processing);
    for (int i = 0; i < rows; ++i) {
      PreparationRow row;
      row.id = "file:" + std::to_string(i + 1);
      row.kind = "file";
      row.title = "large";
      row.subtitle = row.thumbnail_path = art;
      row.quantity = 1;
      service->preparation_rows.push_back(row);
      service->file_preview_meta[row.id] = meta;
    }
    before = resident_mib();
    for (int i = 0; i < rows; ++i) {
      service->runtime_state.selected_preparation_ids = {"file:" + std::to_string(i + 1)};
      rebuild_preview(*service);
      while (preview_state(*service).detail_previews.size() != 0) {
        apply_detail_preview_results(*service);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    after = resident_mib();
  }
  state.counters["rss_MiB"] = after;
  state.counters["rss_growth_MiB"] = after - before;
}

void memory_args(benchmark::internal::Benchmark* b) {
  if (qelvo_bench::smoke()) {
    b->Arg(1);
  } else {
    for (const int rows : {1, 10, 40}) b->Arg(rows);
  }
}
BENCHMARK(BM_DetailPreviewMemory)
    ->Apply(memory_args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
