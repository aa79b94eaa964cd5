// Strip composition throughput in source pixels composed per second: many small items, one huge
// item, a large TIFF-class source through the row path, and prepared-raster cache hits.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "bench_sources.h"
#include "bench_util.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/strip_compositor.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn;

// The colour channels keep the low eight bits of their sums, so they repeat as ramps: with seed 1,
// red is 255 + 1 = 256 at x = 85 and wraps to 0. A different seed shifts red and blue, which gives
// sources of the same size different pixels.
std::shared_ptr<const LoadedImage> gradient(std::uint32_t w, std::uint32_t h, std::int32_t kind,
                                            int seed) {
  auto img = qelvo_bench::rgba_image(w, h, kind);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img->pixels[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x + y + seed * 7);
      // Alpha is 0 on one-pixel diagonals where x + y is a multiple of 97, including the corner at
      // 0, 0, and 255 elsewhere, so there are no partly transparent pixels.
      p[3] = static_cast<std::uint8_t>((x + y) % 97 == 0 ? 0 : 255);
    }
  // Runs after the loop because it has to see the finished pixels.
  compute_white_coverage(*img);
  return img;
}

// Serves rows from an image already in memory, so the row path is measured without file reading or
// decoding.
class RowSource final : public ItemRasterSource {
 public:
  explicit RowSource(std::shared_ptr<const LoadedImage> image) : image_(std::move(image)) {
    // The parameter has been moved from by now, so the body reads the member. The copy keeps the
    // descriptive fields, and its pixel and coverage vectors are then emptied so that metadata()
    // carries no image data.
    meta_ = *image_;
    meta_.pixels.clear();
    meta_.white_coverage.clear();
  }
  const LoadedImage& metadata() const override { return meta_; }
  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override { return "memory rows"; }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string*) override {
    // Bytes in one row, at one byte per sample. With 2049 pixels and four channels a row is 8196
    // bytes, so first = 1024 and count = 1024 copy bytes 8392704 up to 16785408. The caller must
    // keep first + count within the image height, and whatever out held before is replaced.
    const std::size_t row = std::size_t{image_->width} * image_->channel_count;
    out.assign(image_->pixels.begin() + first * row,
               image_->pixels.begin() + (first + count) * row);
    return true;
  }

 private:
  std::shared_ptr<const LoadedImage> image_;
  LoadedImage meta_;
};

// In-memory sources behind files that exist, so that signatures are valid and caches work.
struct Sources {
  // Must stay declared before dir, which is initialised from its path.
  qelvo_test::TempDir scratch;
  std::filesystem::path dir;
  // Both maps are keyed by the full path that add() returns, and at() throws for a path that was
  // not added.
  std::map<std::string, std::shared_ptr<const LoadedImage>> images;
  std::map<std::string, bool> rows;
  explicit Sources(const char* tag) : scratch(std::string("qelvo_bench_compose_") + tag), dir(scratch.path()) {}
  std::string add(const std::string& name, std::shared_ptr<const LoadedImage> img,
                  bool row_source) {
    const std::string path = (dir / name).string();
    // The file holds just its own name as text; the pixels come from the maps. The temporary
    // stream closes at the end of the statement, so the file is complete before the path is handed
    // out.
    std::ofstream(path) << name;
    images[path] = std::move(img);
    rows[path] = row_source;
    return path;
  }
  // The callbacks capture this, so the Sources object must outlive the compositor that receives
  // them. The benchmarks ensure it by declaring src before the compositor.
  CompositorSourceAccess access() {
    CompositorSourceAccess a;
    a.load_image = [this](const ImageSourceRef& r) { return images.at(r.path); };
    a.open_raster_source = [this](const ImageSourceRef& r) -> std::shared_ptr<ItemRasterSource> {
      // A null result marks a source without row access; its pixels are then available through
      // load_image.
      if (!rows.at(r.path)) return nullptr;
      return std::make_shared<RowSource>(images.at(r.path));
    };
    a.probe_metadata = [](const ImageSourceRef&) { return ItemSourceProbe{}; };
    a.probe_source = [](const std::string&, std::string& s, std::string&) {
      s = "0000000000000000";
      return true;
    };
    // Returns the path unchanged so that it still matches the map keys.
    a.normalized_source_path = [](const std::string& p) { return p; };
    return a;
  }
};

SheetItem item(const std::string& path, double x, double y, double w, double h) {
  SheetItem it;
  it.image_path = path;
  it.x_in = static_cast<float>(x);
  it.y_in = static_cast<float>(y);
  it.width_in = static_cast<float>(w);
  it.height_in = static_cast<float>(h);
  return it;
}

StripCompositorConfig config(float width_in) {
  StripCompositorConfig cfg;
  cfg.src_dpi = 300;
  cfg.sheet_width_in = width_in;
  cfg.width_px = source_pixels_from_inches(width_in, cfg.src_dpi, "sheet width");
  cfg.parallelism = compose_parallelism_for(read_rip_run_environment());
  // Must equal the step in compose_sheet(), or strips would overlap or leave gaps.
  cfg.strip_h_px = 1024;
  cfg.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                            OutputChannel::W};
  return cfg;
}

// Walks the sheet from top to bottom and returns a sum that depends on every strip, which the
// callers can pass to DoNotOptimize. A height of 3301 gives strips at 0, 1024, 2048 and 3072; the
// last one reaches past the sheet.
std::uint64_t compose_sheet(StripCompositor& c, std::uint32_t height_px) {
  std::uint64_t sum = 0;
  for (std::uint32_t y = 0; y < height_px; y += 1024) sum += c.compose_strip(y, 0).planes[0][0];
  return sum;
}

// Many small items (state.range(0) items of 1 x 1 inch from 8 sources).
void BM_ManySmallItems(benchmark::State& state) {
  Sources src("small");
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i)
    paths.push_back(src.add("s" + std::to_string(i) + ".png", gradient(300, 300, 2, i), false));
  const int n = static_cast<int>(state.range(0));
  Sheet sheet;
  for (int i = 0; i < n; ++i)
    sheet.items.push_back(item(paths[i % 8], (i % 20) * 1.1, (i / 20) * 1.1, 1.0, 1.0));
  // Rounds the row count up: 40 items make 59 / 20 = 2 rows, or 661 pixels. The extra pixel covers
  // the truncation to an integer.
  const auto height = static_cast<std::uint32_t>(((n + 19) / 20) * 1.1 * 300 + 1);
  for (auto _ : state) {
    // Built anew in each iteration, so state held by one compositor does not speed up the next.
    StripCompositor c(config(22.0f));
    c.set_source_access(src.access());
    c.set_sheet_items(sheet);
    benchmark::DoNotOptimize(compose_sheet(c, height));
  }
  state.counters["src_px/s"] =
      benchmark::Counter(double(n) * 300 * 300 * state.iterations(), benchmark::Counter::kIsRate);
}

// One huge item through a prepared raster (state.range(0) inches on each side).
void BM_OneHugeItem(benchmark::State& state) {
  Sources src("huge");
  const double side = static_cast<double>(state.range(0));
  // Half the output resolution, so the item is enlarged twofold: 10 inches are 1500 source pixels
  // spread over 3000 output pixels.
  const auto px = static_cast<std::uint32_t>(side * 150);
  const std::string path = src.add("h.png", gradient(px, px, 2, 1), false);
  Sheet sheet;
  sheet.items.push_back(item(path, 0.5, 0, side, side));
  for (auto _ : state) {
    StripCompositor c(config(static_cast<float>(side + 1)));
    c.set_source_access(src.access());
    c.set_sheet_items(sheet);
    benchmark::DoNotOptimize(compose_sheet(c, static_cast<std::uint32_t>(side * 300)));
  }
  state.counters["src_px/s"] =
      benchmark::Counter(double(px) * px * state.iterations(), benchmark::Counter::kIsRate);
}

// A large TIFF-class source read through the row path (state.range(0) pixels on each side).
void BM_TiffRowPath(benchmark::State& state) {
  Sources src("tiff");
  const auto px = static_cast<std::uint32_t>(state.range(0));
  const std::string path = src.add("t.tif", gradient(px, px, 1, 2), true);
  Sheet sheet;
  // At 300 dpi this size maps one source pixel to one output pixel.
  sheet.items.push_back(item(path, 0, 0, px / 300.0, px / 300.0));
  for (auto _ : state) {
    StripCompositor c(config(px / 300.0f + 0.1f));
    c.set_source_access(src.access());
    c.set_sheet_items(sheet);
    benchmark::DoNotOptimize(compose_sheet(c, px));
  }
  state.counters["src_px/s"] =
      benchmark::Counter(double(px) * px * state.iterations(), benchmark::Counter::kIsRate);
}

// Repeated items answered from the prepared-raster cache: one compositor, composed again.
void BM_PreparedRasterHits(benchmark::State& state) {
  Sources src("hits");
  const std::string path = src.add("r.png", gradient(600, 600, 2, 3), false);
  const int n = static_cast<int>(state.range(0));
  Sheet sheet;
  for (int i = 0; i < n; ++i)
    sheet.items.push_back(item(path, (i % 10) * 2.1, (i / 10) * 2.1, 2.0, 2.0));
  const auto height = static_cast<std::uint32_t>(((n + 9) / 10) * 2.1 * 300 + 1);
  // Lives outside the timed loop so that what the first pass prepared is still there for the
  // measured passes.
  StripCompositor c(config(21.5f));
  c.set_source_access(src.access());
  c.set_sheet_items(sheet);
  compose_sheet(c, height);  // warm the caches
  for (auto _ : state) benchmark::DoNotOptimize(compose_sheet(c, height));
  // Counts the source pixels the placements cover, even though they share one source: 40 items
  // count as 14.4 million per pass.
  state.counters["src_px/s"] =
      benchmark::Counter(double(n) * 600 * 600 * state.iterations(), benchmark::Counter::kIsRate);
}

void register_all() {
  const bool smoke = qelvo_bench::smoke();
  auto* small = benchmark::RegisterBenchmark("BM_ManySmallItems", BM_ManySmallItems)
                    ->Unit(benchmark::kMillisecond);
  auto* huge =
      benchmark::RegisterBenchmark("BM_OneHugeItem", BM_OneHugeItem)->Unit(benchmark::kMillisecond);
  auto* tiff =
      benchmark::RegisterBenchmark("BM_TiffRowPath", BM_TiffRowPath)->Unit(benchmark::kMillisecond);
  auto* hits = benchmark::RegisterBenchmark("BM_PreparedRasterHits", BM_PreparedRasterHits)
                   ->Unit(benchmark::kMillisecond);
  if (smoke) {
    small->Arg(4);
    huge->Arg(2);
    tiff->Arg(512);
    hits->Arg(4);
    // Arg() adds sizes rather than replacing them, so returning here keeps the full sizes out of a
    // smoke run.
    return;
  }
  small->Arg(40)->Arg(200);
  huge->Arg(10)->Arg(20);
  // 2049 rows are two strips of 1024 plus one row, so the last strip holds a single row of the
  // image.
  tiff->Arg(2049)->Arg(6000);
  hits->Arg(40)->Arg(100);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
