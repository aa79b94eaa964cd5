// The window's answer while a large picture rips with its preview on screen: the real main
// window over the runtime service with the program's hooks (offscreen), one picture 20 in wide
// imported and selected, sent with the window's own button, and a 10 ms heartbeat on the GUI
// thread's event loop for as long as the RIP runs. A click waits at most as long as the longest
// gap between two heartbeats.
//
// Counters: max_stall_ms (the longest gap less the 10 ms period) and max_stall_at_s (when it
// began, from the click), stalls_over_200ms, the canvas's paint events during the RIP, and rip_s
// (from the click to the finished printer file). The arguments are the picture's pixel width and
// height and its width in inches: the full size is the 21,000 x 30,000 px picture of a
// 20 x 28.57 in banner at 1050 dpi; QELVO_BENCH_SMOKE runs a 1,050 x 1,500 px one 1 in wide. The
// benchmark writes the picture into a temporary folder.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/paint_counter.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

namespace fs = std::filesystem;
using ryn::gui::runtime::ProductQtRuntimeService;

constexpr int kHeartbeatMs = 10;

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void write_chunk(std::ofstream& file, const char* type, const std::string& data) {
  std::string chunk;
  put_u32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(type, 4);
  chunk += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(chunk.data() + 4);
  put_u32(chunk, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(chunk.size() - 4))));
  file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// An RGBA PNG of `w` x `h` pixels, `width_in` wide, written a row at a time: bands of colour
// stripes between transparent top and bottom margins (Auto Crop trims them), never held whole in
// memory.
void write_banner_png(const fs::path& path, std::uint32_t w, std::uint32_t h, double width_in) {
  std::ofstream file(path, std::ios::binary);
  file.write("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, w);
  put_u32(header, h);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  write_chunk(file, "IHDR", header);
  std::string phys;
  const auto per_metre = static_cast<std::uint32_t>(w / width_in / 0.0254 + 0.5);
  put_u32(phys, per_metre);
  put_u32(phys, per_metre);
  phys.push_back('\x01');
  write_chunk(file, "pHYs", phys);

  std::array<std::vector<std::uint8_t>, 9> rows;  // eight bands and the transparent margin
  for (std::size_t k = 0; k < rows.size(); ++k) {
    rows[k].assign(1 + std::size_t{w} * 4, 0);
    if (k == 8) continue;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rows[k].data() + 1 + std::size_t{x} * 4;
      p[0] = static_cast<std::uint8_t>(x / 100 * 37 + k * 50);
      p[1] = static_cast<std::uint8_t>(x / 100 * 91 + k * 20);
      p[2] = static_cast<std::uint8_t>(k * 31);
      p[3] = 255;
    }
  }
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::vector<std::uint8_t> out(1 << 20);
  const std::uint32_t margin = h / 100;
  const auto flush = [&](int mode) {
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, mode);
      const std::size_t n = out.size() - z.avail_out;
      if (n > 0) write_chunk(file, "IDAT", std::string(reinterpret_cast<char*>(out.data()), n));
    } while (z.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<std::uint8_t>& row = rows[y < margin || y >= h - margin ? 8 : (y / 500) % 8];
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    flush(Z_NO_FLUSH);
  }
  flush(Z_FINISH);
  deflateEnd(&z);
  write_chunk(file, "IEND", "");
}

// Runs the event loop until `done` holds (checked every 20 ms) or `limit_ms` passed.
bool run_until(const std::function<bool()>& done, int limit_ms) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > limit_ms) loop.quit();
  });
  check.start(20);
  loop.exec();
  return done();
}

bool has_printer_file(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".prt") return true;
  }
  return false;
}

void BM_RipWithLargePreview(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto width_in = static_cast<double>(state.range(2));
  qelvo_test::TempDir dir{"qelvo_bench_rip_ui"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (dir.path() / "config").string()};
  const fs::path art = dir.path() / "art";
  fs::create_directories(art);
  const fs::path picture = art / "banner.png";
  write_banner_png(picture, w, h, width_in);

  double max_stall_ms = 0.0;
  double max_stall_at_s = 0.0;
  double over_200 = 0.0;
  double paints = 0.0;
  double rip_s = 0.0;
  for (auto _ : state) {
    std::shared_ptr<ProductQtRuntimeService> service;
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = ryn::gui::runtime::make_program_runtime_hooks();
    // The default job (a 23 in roll); the smoke run's roll is as wide as its picture.
    ryn::JobSettings job;
    if (qelvo_bench::smoke()) job.sheet_width_in = static_cast<float>(width_in);
    ryn::qtui::MainWindowCallbacks callbacks = ryn::gui::runtime::make_product_qt_callbacks(
        ryn::RipSettings{}, job, false, &service, options);
    auto window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();

    window->import_dropped_paths({picture.string()});
    std::string row_id;
    if (!run_until(
            [&] {
              for (const auto& row : service->preparation_rows) {
                const auto meta = service->file_preview_meta.find(row.id);
                if (meta != service->file_preview_meta.end() && meta->second.loaded) row_id = row.id;
              }
              return !row_id.empty();
            },
            600000)) {
      state.SkipWithError("the picture was not imported");
      return;
    }
    window->select_preparation_row(QString::fromStdString(row_id), Qt::NoModifier);
    auto* send = window->findChild<QPushButton*>("sendToRipButton");
    ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
    // The preview shows the picture before the RIP starts.
    run_until(
        [&] {
          return canvas != nullptr && !canvas->sheets().empty() &&
                 !canvas->sheets()[0].items.empty() &&
                 canvas->sheets()[0].items[0].thumbnail_image.width > 0 && send != nullptr &&
                 send->isEnabled() && !service->background_work_active();
        },
        600000);
    run_until([] { return false; }, 1000);  // the preview painted and settled
    if (send == nullptr || !send->isEnabled() || canvas == nullptr) {
      state.SkipWithError("the picture cannot be sent");
      return;
    }

    qelvo_test::PaintCounter counter;
    canvas->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longest_at = 0;
    int stalls = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      const qint64 gap = now - last - kHeartbeatMs;
      if (gap > longest) {
        longest = gap;
        longest_at = last;
      }
      if (gap > 200) ++stalls;
      last = now;
    });
    heartbeat.start(kHeartbeatMs);
    send->click();
    const bool ripped = run_until(
        [&] { return has_printer_file(art) && !service->background_work_active(); }, 3600000);
    heartbeat.stop();
    canvas->removeEventFilter(&counter);
    if (!ripped) {
      state.SkipWithError("the RIP did not finish");
      return;
    }
    if (longest > max_stall_ms) {
      max_stall_ms = static_cast<double>(longest);
      max_stall_at_s = longest_at / 1000.0;
    }
    over_200 += stalls;
    paints += counter.paints;
    rip_s += clock.elapsed() / 1000.0;
    state.SetIterationTime(clock.elapsed() / 1000.0);

    window.reset();
    callbacks = {};
    service.reset();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(art, ec)) {
      if (entry.path() != picture) fs::remove_all(entry.path(), ec);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["max_stall_ms"] = max_stall_ms;
  state.counters["max_stall_at_s"] = max_stall_at_s;
  state.counters["stalls_over_200ms"] = over_200 / n;
  state.counters["paints"] = paints / n;
  state.counters["rip_s"] = rip_s / n;
}

void register_all() {
  const bool smoke = qelvo_bench::smoke();
  benchmark::RegisterBenchmark("BM_RipWithLargePreview", BM_RipWithLargePreview)
      ->Args(smoke ? std::vector<std::int64_t>{1050, 1500, 1} : std::vector<std::int64_t>{21000, 30000, 20})
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
}

}  // namespace

QELVO_QT_BENCH_MAIN_WITH(register_all)
