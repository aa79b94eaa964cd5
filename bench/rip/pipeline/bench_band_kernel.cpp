// The band kernel of the strip compositor on one thread: one strip of rows of a large
// photograph-like RGBA item (smooth colours, a transparent surround with a soft edge), composed
// by the generic per-pixel procedure and by the row kernels, at 1:1, at a non-integer enlargement,
// and reduced (each pixel the area mean of 3.3 x 3.3 and 8.3 x 8.3 samples: a big photo placed
// small). Arguments: kernel (0 generic, 1 fastest), scale in percent, source width. src_px/s
// counts the source pixels the strip covers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "bench_sources.h"
#include "bench_util.h"
#include "rip/pipeline/compositor_internals.h"

namespace {

using namespace ryn;

constexpr std::uint32_t kStripRows = 512;

std::shared_ptr<const LoadedImage> photo(std::uint32_t w, std::uint32_t h) {
  auto img = qelvo_bench::rgba_image(w, h, image_kind::kRaster);
  const double margin = 0.06 * w;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img->pixels[(std::size_t{y} * w + x) * 4];
      const double u = double(x) / w, v = double(y) / h;
      p[0] = static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(6.0 * u + 2.0 * v));
      p[1] = static_cast<std::uint8_t>(127.5 + 127.5 * std::cos(4.0 * v - 3.0 * u));
      p[2] = static_cast<std::uint8_t>(255.0 * u * v);
      // Transparent left and right margins with a 16-pixel soft edge.
      const double d = std::min(double(x), double(w - 1 - x)) - margin;
      p[3] = static_cast<std::uint8_t>(std::clamp(d * 16.0, 0.0, 255.0));
    }
  compute_white_coverage(*img);
  return img;
}

void BM_BandKernel(benchmark::State& state) {
  const auto kernel = state.range(0) == 0 ? BandKernel::generic : BandKernel::fastest;
  const double scale = static_cast<double>(state.range(1)) / 100.0;
  const auto src_w = static_cast<std::uint32_t>(state.range(2));
  const auto src_h = static_cast<std::uint32_t>(std::ceil(kStripRows / scale)) + 2;
  const auto image = photo(src_w, src_h);
  const auto out_w = static_cast<std::uint32_t>(std::lround(src_w * scale));
  const auto out_h = static_cast<std::uint32_t>(std::lround(src_h * scale));

  StripCompositorConfig cfg;
  cfg.src_dpi = 300;
  cfg.width_px = out_w;
  cfg.sheet_width_in = out_w / 300.0f;
  cfg.strip_h_px = kStripRows;
  cfg.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                            OutputChannel::W};
  StripCompositor c(cfg);
  ComposedStrip strip;
  strip.width = out_w;
  strip.rows = kStripRows;
  strip.channels = c.strip_channel_list();
  strip.plane_count = static_cast<std::uint32_t>(strip.channels.size());
  strip.planes.assign(strip.channels.size(), std::vector<std::uint8_t>(std::size_t{out_w} * kStripRows));
  strip.spot_white_marker.assign(std::size_t{out_w} * kStripRows, 0);

  ItemBandContext ctx;
  ctx.compositor = &c;
  ctx.strip = &strip;
  const CropRect crop = effective_crop(0, 0, 0, 0, src_w, src_h);
  ctx.plan = make_item_plan(c, image_facts_of(*image), whole_image_view(*image), crop,
                            rotation_geometry(0.0, crop.width, crop.height), out_w, out_h);
  setup_item_color(c, nullptr, ctx.plan.rgb_input, ctx.rgb_icc, ctx.cmyk_icc, ctx.n,
                   ctx.extra_map, ctx.plan);
  for (auto _ : state) {
    compose_item_band(ctx, 0, kStripRows, nullptr, kernel);
    benchmark::DoNotOptimize(strip.planes[0].data());
    benchmark::ClobberMemory();
  }
  state.counters["px/s"] = benchmark::Counter(double(out_w) * kStripRows * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["src_px/s"] = benchmark::Counter(
      double(src_w) * std::min<double>(src_h, kStripRows / scale) * state.iterations(),
      benchmark::Counter::kIsRate);
  state.SetLabel(kernel == BandKernel::generic ? "generic" : "row kernel");
}

void register_all() {
  auto* b = benchmark::RegisterBenchmark("BM_BandKernel", BM_BandKernel)
                ->ArgNames({"kernel", "scale_pct", "src_w"})
                ->Unit(benchmark::kMillisecond);
  if (qelvo_bench::smoke()) {
    b->Args({0, 100, 256})->Args({1, 100, 256});
    return;
  }
  for (int scale : {100, 137, 30, 12})
    for (int kernel : {0, 1}) b->Args({kernel, scale, 4940});
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
