// The resident memory of the window's process per nest item: a nest of 1,000 files, each an
// 833 x 833 px PNG picture or a one-page PDF (8.5 x 11 in, vector artwork), read by the file
// preview queue into the window (offscreen, 1366 x 768) with the nest selected, as a hot-folder
// ZIP leaves it. Each poll is one refresh of the window: the runtime's poll steps, the snapshot,
// its apply and the events that follow (cards, the nest preview on the canvas). Reported: the
// resident memory before the rows and once every file is read and the nest preview is on show,
// the growth per item, the thumbnails' bytes per item and the growth per item beyond them, the
// bytes of the previews' image pool (one budget for the program) and the growth per item beyond
// the thumbnails and the pool. QELVO_BENCH_SMOKE=1 reads 5 files of each kind.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// An 833 x 833 px picture at 300 ppi: a soft disc on a transparent square.
void write_picture(const std::string& path) {
  const std::uint32_t side = 833;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * side + x) * 4];
      const double dx = x - side / 2.0, dy = y - side / 2.0;
      const bool inside = dx * dx + dy * dy < side * side * 0.2;
      p[0] = static_cast<std::uint8_t>(x * 255 / side);
      p[1] = static_cast<std::uint8_t>(y * 255 / side);
      p[2] = 90;
      p[3] = inside ? 255 : 0;
    }
  }
  ryn::write_png_rgba(path, side, side, 300, px);
}

// A one-page PDF of 8.5 x 11 in: a grid of filled squares in DeviceRGB.
void write_page(const std::string& path) {
  std::string content;
  char line[128];
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 8; ++c) {
      std::snprintf(line, sizeof(line), "%.2f %.2f %.2f rg %d %d 60 60 re f\n", c / 7.0, r / 9.0,
                    0.4, 36 + c * 68, 36 + r * 72);
      content += line;
    }
  }
  std::ofstream(path, std::ios::binary) << qelvo_test::one_page_pdf("[0 0 612 792]", "<< >>", content);
}

// range(0): files; range(1): 0 PNG pictures, 1 one-page PDFs.
void BM_NestItemMemory(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool pdf = state.range(1) != 0;
  qelvo_test::TempDir dir("bench_nest_item_memory");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  fs::create_directories(dir.path() / "art");
  const fs::path first = dir.path() / "art" / (pdf ? "page 0.pdf" : "art 0.png");
  if (pdf) {
    write_page(first.string());
  } else {
    write_picture(first.string());
  }
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    const fs::path copy =
        dir.path() / "art" / ((pdf ? "page " : "art ") + std::to_string(i) + (pdf ? ".pdf" : ".png"));
    if (i > 0) fs::copy_file(first, copy);
    paths.push_back(copy.string());
  }
  double before = 0, after = 0, thumb_bytes = 0, pool_bytes = 0;
  int polls = 0;
  int read = 0;
  std::string first_error;
  for (auto _ : state) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RuntimePreviewHooks>();
    auto service =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    auto window = std::make_unique<ryn::qtui::QtMainWindowPreview>(
        ryn::qtui::MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    window->resize(1366, 768);
    window->show();
    window->apply_main_window_snapshot(service->build_main_window_snapshot());
    QApplication::processEvents();
    before = resident_mib();

    ryn::qtui::PreparationRow nest;
    nest.id = "nest:1";
    nest.kind = "nest";
    nest.title = "Hot folder nest";
    nest.nest_mode = "box";
    nest.expanded = true;
    service->preparation_rows.push_back(nest);
    for (int i = 0; i < files; ++i) {
      ryn::qtui::PreparationRow row;
      row.id = "nestfile:1:file:" + std::to_string(i + 1);
      row.kind = "nest_file";
      row.parent_id = "nest:1";
      row.title = fs::path(paths[static_cast<std::size_t>(i)]).filename().string();
      row.subtitle = row.thumbnail_path = paths[static_cast<std::size_t>(i)];
      row.quantity = 1;
      row.nest_mode = "box";
      service->preparation_rows.push_back(row);
    }
    service->runtime_state.selected_nest_id = "nest:1";
    service->runtime_state.selected_preparation_ids = {"nest:1"};
    const std::vector<ryn::qtui::PreparationRow> rows = service->preparation_rows;
    for (const ryn::qtui::PreparationRow& row : rows) ensure_row_metadata_requested(*service, row);
    rebuild_preview(*service);
    // Polled as the window's refreshes poll, until nothing is left to read or lay out.
    int quiet = 0;
    polls = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(40);
    while (quiet < 3 && std::chrono::steady_clock::now() < until) {
      window->apply_main_window_snapshot(service->build_main_window_snapshot());
      QApplication::processEvents();
      ++polls;
      quiet = service->background_work_active() ? 0 : quiet + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    after = resident_mib();
    std::set<const void*> buffers;
    thumb_bytes = 0;
    read = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && row.thumbnail.is_valid()) ++read;
      if (!row.source_error.empty() && first_error.empty()) first_error = row.source_error;
      if (row.thumbnail.is_valid() && buffers.insert(row.thumbnail.pixel_words().data()).second) {
        thumb_bytes += static_cast<double>(row.thumbnail.pixel_words().size()) * 4.0;
      }
    }
    pool_bytes = static_cast<double>(preview_state(*service).image_pool->bytes());
    window.reset();
    service.reset();
    QApplication::processEvents();
  }
  const double growth_kib = (after - before) * 1024.0;
  state.counters["items"] = files;
  state.counters["items_with_thumbnail"] = read;
  state.counters["polls"] = polls;
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = after;
  state.counters["rss_per_item_KiB"] = growth_kib / files;
  state.counters["thumbnail_per_item_KiB"] = thumb_bytes / 1024.0 / files;
  state.counters["beyond_thumbnail_per_item_KiB"] = (growth_kib - thumb_bytes / 1024.0) / files;
  state.counters["image_pool_MiB"] = pool_bytes / 1048576.0;
  // The pool is one budget for the whole program, not a cost of each item.
  state.counters["beyond_thumbnail_and_pool_per_item_KiB"] =
      (growth_kib - thumb_bytes / 1024.0 - pool_bytes / 1024.0) / files;
  state.SetLabel(std::string(pdf ? "one-page PDFs" : "833 x 833 px PNG pictures") +
                 (first_error.empty() ? "" : "; first error: " + first_error));
}

void register_all() {
  auto* bench = benchmark::RegisterBenchmark("BM_NestItemMemory", BM_NestItemMemory);
  const int files = qelvo_bench::smoke() ? 5 : 1000;
  bench->Args({files, 0})->Args({files, 1});
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    register_all();
  });
}
