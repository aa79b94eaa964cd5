// The white channel's nearest-like screening path, used when white resampling is hard.

#include <algorithm>
#include <cmath>

#include "rip/engine/choke_rules.h"
#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/row_loops.h"

namespace ryn {

DropMap RipEngine::white_special_path(const std::uint8_t* src, std::uint32_t width,
                                      std::uint32_t rows, std::uint32_t y0, std::uint32_t height,
                                      bool strip, const MaskPhase& phase, int channel,
                                      RipStageReport* report, const ChokeContext* choke,
                                      const std::uint8_t* film) const {
  const std::uint32_t dev_w = device_width(width);
  const std::uint32_t h_all = device_height(height);
  std::uint32_t d0 = 0, d1 = h_all;
  if (strip) strip_device_rows(rows, y0, height, d0, d1);
  const std::uint32_t n = d1 - d0;
  DropMap out;
  out.width = dev_w;
  out.height = n;
  out.allocate();
  if (n == 0) return out;

  // The context must cover exactly the device rows of this call (also on a strip), else the white
  // would stay unchoked on every strip whose source row count differs from its device row count.
  const bool white = uses_white_choke(channel, choke) && choke->width == dev_w && choke->height == n;
  const std::size_t N = std::size_t{dev_w} * n;
  if (report) {
    report->width = dev_w;
    report->height = n;
    report->applied = white;
    report->kind = !white ? "rip_pre_threshold_standard"
                          : (choke->hybrid ? "rip_pre_threshold_device_domain_hybrid_white"
                                           : "rip_pre_threshold_device_domain_adaptive_white");
    if (choke) report->copy_choke_context(*choke, true);
    report->pre_threshold.assign(N, 0);
  }

  const auto& lut = luts_[static_cast<std::size_t>(channel)];
  // Only a table that gives ink for 0 can put ink where nothing is printed.
  if (!(lut[0] > 0.0f)) film = nullptr;
  std::vector<std::uint32_t> sx(dev_w);
  for (std::uint32_t j = 0; j < dev_w; ++j) sx[j] = nearest_source_index(j, dev_w, width);
  auto source_row = [&](std::uint32_t plane_row) {
    std::uint32_t r = nearest_source_index(plane_row, h_all, height);
    if (strip) r = std::clamp(r, y0, y0 + rows - 1) - y0;
    return src + std::size_t{r} * width;
  };
  auto sample = [&](std::uint32_t i, std::uint32_t x, const std::uint8_t* row) {
    (void)i;
    // The film plane has the source plane's geometry: the same offset finds its pixel.
    if (film != nullptr && film[static_cast<std::size_t>(row - src) + sx[x]] == 0) return 0.0f;
    return std::clamp(lut[row[sx[x]]], 0.0f, 255.0f);
  };
  const auto sample_row = [&](std::uint32_t i, float* to) {
    const std::uint8_t* row = source_row(d0 + i);
    for (std::uint32_t x = 0; x < dev_w; ++x) to[x] = sample(i, x, row);
  };

  // A hybrid context erodes the sampled plane: each row thread samples its rows band by band
  // with the rows the ring reads around them, and erodes and screens the band from there; a band
  // keeps the rows the next one shares with it.
  const bool erode = white && choke->hybrid;
  const std::uint32_t margin = erode ? choke_rules::ring_reach_rows(*choke) : 0;
  // Rows are independent, so the whole plane's erosion takes the row threads as a strip does.
  const std::uint32_t threads = strip || erode ? row_threads(n, dev_w) : 1;
  constexpr std::uint32_t kBandRows = 32;
  const std::int64_t tw = masks_.tile_w();
  std::vector<std::uint32_t> mcol(dev_w);
  for (std::uint32_t x = 0; x < dev_w; ++x) mcol[x] = static_cast<std::uint32_t>(((x + phase.x) % tw + tw) % tw);
  parallel_for_rows(n, threads, [&](std::uint32_t i0, std::uint32_t i1) {
    std::vector<float> band, eroded;
    std::uint32_t held_lo = 0, held_hi = 0;  // rows the band holds, from its first row
    if (erode) {
      band.resize(std::size_t{std::min(n, kBandRows + 2 * margin)} * dev_w);
      eroded.resize(dev_w);
    }
    for (std::uint32_t a = i0; a < i1; a += kBandRows) {
      const std::uint32_t b = std::min(i1, a + kBandRows);
      std::uint32_t lo = 0;
      if (erode) {
        lo = a > margin ? a - margin : 0;
        const std::uint32_t hi = std::min(n, b + margin);
        std::uint32_t from = lo;
        if (held_hi > lo && held_lo <= lo) {
          std::copy(band.begin() + std::ptrdiff_t{lo - held_lo} * dev_w,
                    band.begin() + std::ptrdiff_t{held_hi - held_lo} * dev_w, band.begin());
          from = held_hi;
        }
        for (std::uint32_t r = from; r < hi; ++r) sample_row(r, band.data() + std::size_t{r - lo} * dev_w);
        held_lo = lo;
        held_hi = hi;
      }
      for (std::uint32_t i = a; i < b; ++i) {
        const std::uint8_t* row = erode ? nullptr : source_row(d0 + i);
        if (erode) choke_rules::hybrid_white_row(*choke, band.data(), lo, i, 0, dev_w, eroded.data());
        const std::uint8_t* m = masks_.mask_row_with_phase(channel, d0 + i, phase);
        std::uint8_t* o = out.data.data() + std::size_t{i} * dev_w;
        for (std::uint32_t x = 0; x < dev_w; ++x) {
          const std::size_t p = std::size_t{i} * dev_w + x;
          float v = erode ? eroded[x] : sample(i, x, row);
          if (white && choke->white_keep[p] == 0) v = 0.0f;
          if (report) report->pre_threshold[p] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
          o[x] = screen_code(v, m ? m[mcol[x]] : 0);
        }
      }
    }
  });
  return out;
}

}  // namespace ryn
