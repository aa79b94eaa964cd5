// The preview canvas with a large nest: 40 sheets of 10 items each with thumbnails made from
// real PNGs (Debian's openclipart-png), painted in fit mode, and set_preview with changed and
// with unchanged content, and one put of a picture into a nest of thousands. Times are
// milliseconds per paint and per call.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "nesting/preview_sheet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;

const char* const kArtwork[] = {
    "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png",
    "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_red_02.png",
    "/usr/share/openclipart/png/animals/bat_orlando_karam_.png",
    "/usr/share/openclipart/png/animals/bison_leif_lodahl_01.png",
    "/usr/share/openclipart/png/animals/baby-tux_alex_kuehne_01.png",
};

// One thumbnail per item, each in its own buffer, as the runtime delivers them.
PreviewImage thumbnail(int index) {
  QImage image(QString::fromUtf8(kArtwork[index % 5]));
  if (image.isNull()) {
    image = QImage(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40 + index % 200, 90, 160, 200));
  }
  image = image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto words = std::make_shared<std::vector<std::uint32_t>>(
      static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(row, row + image.width(),
              words->begin() + static_cast<std::ptrdiff_t>(y) * image.width());
  }
  PreviewImage out;
  out.width = image.width();
  out.height = image.height();
  out.stride = image.width() * 4;
  out.shared_pixels = std::move(words);
  return out;
}

std::vector<PreviewSheet> nest(int sheet_count, int items_per_sheet) {
  std::vector<PreviewSheet> sheets;
  int n = 0;
  for (int s = 0; s < sheet_count; ++s) {
    PreviewSheet sheet;
    sheet.id = "nest:bench:" + std::to_string(s);
    sheet.width_in = 22;
    sheet.height_in = 30;
    for (int i = 0; i < items_per_sheet; ++i, ++n) {
      PreviewSheetItem item;
      item.id = "item" + std::to_string(n);
      item.source_id = "src" + std::to_string(n % 25);
      item.x_in = 0.5 + (i % 3) * 7.2;
      item.y_in = 0.5 + (i / 3) * 7.2;
      item.width_in = 6;
      item.height_in = 6;
      item.thumbnail_image = thumbnail(n);
      item.thumbnail_width_px = item.thumbnail_image.width;
      item.thumbnail_height_px = item.thumbnail_image.height;
      item.contour_polygons = {
          {{item.x_in, item.y_in}, {item.x_in + 6, item.y_in}, {item.x_in + 6, item.y_in + 6}}};
      sheet.items.push_back(std::move(item));
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// The nest of the tall-sheet walk: one 22 x 88 in sheet holding 50 items of 4 x 8 in, each with
// its own 512 x 1024 picture (what the runtime's thumbnail gives a 600 x 1200 px sprite) clipped
// to an octagon, as the vector nest draws them.
std::vector<PreviewSheet> tall_nest() {
  PreviewSheet sheet;
  sheet.id = "nest:tall:0";
  sheet.width_in = 22;
  sheet.height_in = 88;
  for (int n = 0; n < 50; ++n) {
    PreviewSheetItem item;
    item.id = "item" + std::to_string(n);
    item.source_id = "src" + std::to_string(n);
    item.x_in = 0.2 + (n % 5) * 4.35;
    item.y_in = 0.2 + (n / 5) * 8.75;
    item.width_in = 4;
    item.height_in = 8;
    item.content_width_in = 4;
    item.content_height_in = 8;
    QImage image(512, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40 + n * 4, 90, 160, 230));
    QPainter painter(&image);
    painter.setBrush(QColor(220, 60 + n, 40));
    painter.drawEllipse(QRect(60, 60, 380, 900));
    painter.end();
    auto words = std::make_shared<std::vector<std::uint32_t>>(512 * 1024);
    std::copy_n(reinterpret_cast<const std::uint32_t*>(image.constBits()), 512 * 1024,
                words->begin());
    item.thumbnail_image.width = 512;
    item.thumbnail_image.height = 1024;
    item.thumbnail_image.stride = 512 * 4;
    item.thumbnail_image.shared_pixels = std::move(words);
    item.thumbnail_width_px = 512;
    item.thumbnail_height_px = 1024;
    const double x = item.x_in;
    const double y = item.y_in;
    item.contour_polygons = {{{x + 1.2, y},
                              {x + 2.8, y},
                              {x + 4, y + 2.4},
                              {x + 4, y + 5.6},
                              {x + 2.8, y + 8},
                              {x + 1.2, y + 8},
                              {x, y + 5.6},
                              {x, y + 2.4}}};
    sheet.items.push_back(std::move(item));
  }
  return {sheet};
}

struct Fixture {
  qelvo_test::TempDir dir{"qelvo_bench_canvas"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (dir.path() / "config").string()};
  ryn::qtui::PreviewCanvas canvas;
  Fixture() { canvas.resize(1400, 900); }
};

void BM_PaintFitMode(benchmark::State& state) {
  Fixture f;
  f.canvas.set_preview("", nest(static_cast<int>(state.range(0)), 10), "nest:bench");
  QImage target(f.canvas.size(), QImage::Format_ARGB32_Premultiplied);
  f.canvas.wait_for_sheet_layer(60000);  // the sheet layer is made once
  for (auto _ : state) {
    f.canvas.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["items"] = static_cast<double>(state.range(0) * 10);
}

// A repaint of the tall nest in fit mode at the size the canvas has in a 1366 x 768 window,
// after its first paint.
void BM_PaintTallNest(benchmark::State& state) {
  Fixture f;
  f.canvas.resize(800, 620);
  f.canvas.set_preview("", tall_nest(), "nest:tall");
  QImage target(f.canvas.size(), QImage::Format_ARGB32_Premultiplied);
  f.canvas.wait_for_sheet_layer(60000);
  for (auto _ : state) {
    f.canvas.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}

// Making the tall nest's sheet layer on the renderer's thread, from the request to the picture
// in the canvas: alternately for new content (every item picture converted again) and for a
// zoom of the same content (the converted pictures drawn again).
void BM_TallNestLayer(benchmark::State& state) {
  Fixture f;
  f.canvas.resize(800, 620);
  const bool new_content = state.range(0) != 0;
  std::vector<PreviewSheet> versions[2] = {tall_nest(), {}};
  versions[1] = versions[0];
  versions[1][0].content_signature = 1;
  f.canvas.set_preview("", versions[0], "nest:tall");
  f.canvas.wait_for_sheet_layer(60000);
  int which = 0;
  for (auto _ : state) {
    which ^= 1;
    if (new_content) {
      f.canvas.set_preview("", versions[which], "nest:tall");
    } else {
      f.canvas.zoom_by(which != 0 ? 1.25 : 0.8);
    }
    f.canvas.wait_for_sheet_layer(60000);
  }
}

void BM_SetPreviewChanged(benchmark::State& state) {
  Fixture f;
  std::vector<PreviewSheet> versions[2] = {nest(static_cast<int>(state.range(0)), 10), {}};
  versions[1] = versions[0];
  versions[1][0].content_signature = 1;
  int which = 0;
  for (auto _ : state) {
    f.canvas.set_preview("", versions[which], "nest:bench");
    which ^= 1;
  }
}

void BM_SetPreviewUnchanged(benchmark::State& state) {
  Fixture f;
  const auto sheets = nest(static_cast<int>(state.range(0)), 10);
  f.canvas.set_preview("", sheets, "nest:bench");
  for (auto _ : state) f.canvas.set_preview("", sheets, "nest:bench");
}

// A refresh of a big nest (one sheet of range(0) items) that did not change: range(1) 0 hands the
// canvas the list it shows (shared, as the snapshot now carries it), 1 an equal copy of it (what
// every refresh handed before: the copy, then three signatures of every item).
void BM_SetPreviewSameNest(benchmark::State& state) {
  Fixture f;
  const ryn::qtui::PreviewSheetList sheets = nest(1, static_cast<int>(state.range(0)));
  const bool copy = state.range(1) != 0;
  f.canvas.set_preview("", sheets, "nest:bench");
  for (auto _ : state) {
    if (copy) {
      f.canvas.set_preview("", sheets.sheets(), "nest:bench");
    } else {
      f.canvas.set_preview("", sheets, "nest:bench");
    }
  }
}

// A nest of `count` small pictures on sheets of `per_sheet` items each, every item as a read
// member carries it: its row's names and file, an outline, and a thumbnail of its own (sixteen
// buffers shared round, as pictures of one size and colour share nothing else).
ryn::qtui::PreviewSheetList big_nest(int count, int per_sheet) {
  std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> buffers;
  for (int b = 0; b < 16; ++b) {
    buffers.push_back(std::make_shared<const std::vector<std::uint32_t>>(24 * 18, 0xFF000000u + b));
  }
  std::vector<PreviewSheet> sheets;
  for (int n = 0; n < count; ++n) {
    if (n % per_sheet == 0) {
      PreviewSheet sheet;
      sheet.id = "nest:bench:" + std::to_string(sheets.size());
      sheet.title = "Sheet " + std::to_string(sheets.size() + 1);
      sheet.width_in = 22;
      sheet.height_in = 0.1 * (per_sheet / 200 + 1);
      sheets.push_back(std::move(sheet));
    }
    const int i = n % per_sheet;
    PreviewSheetItem item;
    item.id = "row-" + std::to_string(100000 + n) + "#1";
    item.source_id = "row-" + std::to_string(100000 + n);
    item.title = "art1_" + std::to_string(n) + ".png";
    item.image_path = "/home/operator/work/orders/big-order/art1_" + std::to_string(n) + ".png";
    item.x_in = 0.1 * (i % 200);
    item.y_in = 0.1 * (i / 200);
    item.width_in = 0.08;
    item.height_in = 0.06;
    item.content_width_in = 0.08;
    item.content_height_in = 0.06;
    PreviewImage& picture = item.thumbnail_image;
    picture.width = 24;
    picture.height = 18;
    picture.stride = 24 * 4;
    picture.shared_pixels = buffers[static_cast<std::size_t>(n) % buffers.size()];
    picture.source_path = item.image_path;
    item.thumbnail_shared_pixels = picture.shared_pixels;
    item.thumbnail_width_px = 24;
    item.thumbnail_height_px = 18;
    item.contour_polygons = {{{0, 0}, {0.08, 0}, {0.08, 0.06}, {0, 0.06}}};
    sheets.back().items.push_back(std::move(item));
  }
  return sheets;
}

// One put of a member's new picture into a big nest on show, the window thread's part: the
// list edited while the window's snapshot and the canvas share it (one item's thumbnail
// replaced), then handed to the canvas. range(0) items, range(1) items a sheet.
void BM_PreviewPut(benchmark::State& state) {
  Fixture f;
  ryn::qtui::PreviewSheetList sheets =
      big_nest(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  f.canvas.set_preview("", sheets, "nest:bench");
  ryn::qtui::PreviewSheetList snapshot = sheets;
  const std::shared_ptr<const std::vector<std::uint32_t>> fresh[2] = {
      std::make_shared<const std::vector<std::uint32_t>>(24 * 18, 0xFF336699u),
      std::make_shared<const std::vector<std::uint32_t>>(24 * 18, 0xFF996633u)};
  std::size_t turn = 0;
  for (auto _ : state) {
    std::vector<PreviewSheet>& edited = sheets.edit();
    PreviewSheet& sheet = edited[turn % edited.size()];
    PreviewSheetItem& item = sheet.items[(turn * 7919) % sheet.items.size()];
    item.thumbnail_image.shared_pixels = fresh[turn % 2];
    item.thumbnail_shared_pixels = item.thumbnail_image.shared_pixels;
    sheet.content_signature = (sheet.content_signature ^ turn) * 0x100000001B3ULL;
    f.canvas.set_preview("", sheets, "nest:bench");
    snapshot = sheets;
    ++turn;
  }
  state.counters["items"] = static_cast<double>(state.range(0));
}

void register_all() {
  benchmark::RegisterBenchmark("BM_PaintTallNest", BM_PaintTallNest)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_TallNestLayer", BM_TallNestLayer)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond);
  for (const long copy : {0, 1}) {
    benchmark::RegisterBenchmark("BM_SetPreviewSameNest", BM_SetPreviewSameNest)
        ->Args({qelvo_bench::smoke() ? 100 : 3000, copy})
        ->Unit(benchmark::kMillisecond);
  }
  for (const long items :
       qelvo_bench::smoke() ? std::vector<long>{200} : std::vector<long>{3000, 10000}) {
    for (const long per_sheet : {items, 500L}) {
      benchmark::RegisterBenchmark("BM_PreviewPut", BM_PreviewPut)
          ->Args({items, per_sheet})
          ->Unit(benchmark::kMillisecond);
    }
  }
  const std::vector<long> sizes =
      qelvo_bench::smoke() ? std::vector<long>{4} : std::vector<long>{4, 40};
  for (const long sheets : sizes) {
    benchmark::RegisterBenchmark("BM_PaintFitMode", BM_PaintFitMode)
        ->Arg(sheets)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SetPreviewChanged", BM_SetPreviewChanged)
        ->Arg(sheets)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SetPreviewUnchanged", BM_SetPreviewUnchanged)
        ->Arg(sheets)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

QELVO_QT_BENCH_MAIN_WITH(register_all)
