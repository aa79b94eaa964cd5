// Whole-plane and strip screening: sampling to device pixels, the choke rules, the mask.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "rip/engine/choke_rules.h"
#include "rip/engine/engine_log.h"
#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/row_loops.h"

namespace ryn {
namespace {

using rip_log::Level;

// Mask lookups of one call: the channel's mask tiled over plane rows and columns, shifted by the phase.
class MaskLookup {
 public:
  MaskLookup(const MaskCache& masks, int channel, const MaskPhase& phase, std::uint32_t dev_w)
      : masks_(masks), channel_(channel), phase_(phase), col_(dev_w) {
    const std::int64_t tw = masks.tile_w();
    for (std::uint32_t x = 0; x < dev_w; ++x) col_[x] = static_cast<std::uint32_t>(((x + phase.x) % tw + tw) % tw);
  }
  const std::uint8_t* row(std::uint32_t plane_row) const {
    return masks_.mask_row_with_phase(channel_, plane_row, phase_);
  }
  std::uint8_t at(const std::uint8_t* row, std::uint32_t x) const { return row ? row[col_[x]] : 0; }
  std::uint8_t at(std::uint32_t x, std::uint32_t plane_row) const { return at(row(plane_row), x); }
  // Thresholds of columns [first, end) of a mask row into out[first, end).
  void fill(const std::uint8_t* row, std::uint32_t first, std::uint32_t end, std::uint8_t* out) const {
    if (end > first) tile_mask_row(row, static_cast<std::uint32_t>(masks_.tile_w()), col_[first], out + first, end - first);
  }

 private:
  const MaskCache& masks_;
  int channel_;
  MaskPhase phase_;
  std::vector<std::uint32_t> col_;
};

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

DropMap RipEngine::process(const std::uint8_t* src, int width, unsigned height, int channel,
                           const std::uint8_t* coverage, RipStageReport* report,
                           const ChokeContext* choke, ProcessScratch* scratch) const {
  if (src == nullptr || width <= 0 || height == 0)
    throw std::invalid_argument("RipEngine::process: invalid source buffer");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= cfg_.n_channels)
    throw std::invalid_argument("RipEngine::process: channel out of range");
  return run(src, static_cast<std::uint32_t>(width), height, 0, height, MaskPhase{}, channel,
             coverage, report, choke, scratch, /*whole_plane=*/true);
}

DropMap RipEngine::process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                                 unsigned height, int channel, const std::uint8_t* coverage,
                                 RipStageReport* report, const ChokeContext* choke,
                                 ProcessScratch* scratch) const {
  return process_strip(src, width, rows, y0, height, MaskPhase{}, channel, coverage, report, choke,
                       scratch);
}

DropMap RipEngine::process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                                 unsigned height, const MaskPhase& phase, int channel,
                                 const std::uint8_t* coverage, RipStageReport* report,
                                 const ChokeContext* choke, ProcessScratch* scratch) const {
  if (src == nullptr || width <= 0 || rows == 0 || height == 0)
    throw std::invalid_argument("RipEngine::process_strip: invalid source strip");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= cfg_.n_channels)
    throw std::invalid_argument("RipEngine::process_strip: channel out of range");
  if (y0 >= height || height - y0 < rows)
    throw std::invalid_argument("RipEngine::process_strip: strip source bounds are invalid");
  return run(src, static_cast<std::uint32_t>(width), rows, y0, height, phase, channel, coverage,
             report, choke, scratch, /*whole_plane=*/false);
}

DropMap RipEngine::run(const std::uint8_t* src, std::uint32_t w, std::uint32_t rows,
                       std::uint32_t y0, std::uint32_t height, const MaskPhase& phase, int channel,
                       const std::uint8_t* coverage, RipStageReport* report,
                       const ChokeContext* choke, ProcessScratch* scratch, bool whole_plane) const {
  if (report) report->reset();
  const bool white = is_white_channel(channel);
  const char* tag = whole_plane ? "RipEngine ch=" : "RipEngine strip ch=";
  const Level line_level = whole_plane ? Level::info : Level::debug;
  if (white && cfg_.white_resampling_mode == ResamplingMode::hard) {
    rip_log::log(line_level, tag, channel, " using white-special nearest-like sampling path");
    return white_special_path(src, w, rows, y0, height, !whole_plane, phase, channel, report, choke);
  }
  const bool hard = !white && cfg_.color_resampling_mode == ResamplingMode::hard;
  const std::uint8_t* edge = white ? src : (hard ? nullptr : coverage);

  const std::uint32_t dev_w = device_width(w);
  const std::uint32_t dev_h = device_height(height);
  std::uint32_t d0 = 0, d1 = dev_h;
  if (!whole_plane) strip_device_rows(rows, y0, height, d0, d1);
  const std::uint32_t n = d1 - d0;
  if (whole_plane) {
    rip_log::log(Level::info, "RipEngine ch=", channel, " src=", w, "x", height, " dev=", dev_w, "x", dev_h);
    ensure_row_sampling(static_cast<int>(w), static_cast<int>(dev_w));
  }
  DropMap out;
  out.width = dev_w;
  if (n == 0) return out;

  ProcessScratch local;
  ProcessScratch& s = scratch ? *scratch : local;
  // Smooth sampling always takes the 8.8 fixed-point path, whole planes and reports included, so
  // neither the entry point nor a requested report changes a printed dot.
  const bool fast = !hard;
  const auto& lut = luts_[static_cast<std::size_t>(channel)];
  const std::uint32_t threads = whole_plane ? 1 : row_threads(n, dev_w);
  const std::uint32_t src_threads = whole_plane ? 1 : row_threads(rows, dev_w);

  // Per-call sampling tables: nearest source column per device column, nearest strip row per device
  // row, and the edge test of every source pixel of the strip.
  std::vector<std::uint32_t> near_x(dev_w);
  for (std::uint32_t x = 0; x < dev_w; ++x) near_x[x] = nearest_source_index(x, dev_w, w);
  auto near_row = [&](std::uint32_t plane_row) {
    std::uint32_t sr = nearest_source_index(plane_row, dev_h, height);
    sr = std::clamp(sr, y0, y0 + rows - 1);
    return sr - y0;
  };
  std::vector<std::uint8_t> edge_mask;
  if (edge != nullptr && !hard) {
    edge_mask.resize(std::size_t{w} * rows);
    parallel_for_rows(rows, src_threads, [&](std::uint32_t r0, std::uint32_t r1) {
      for (std::uint32_t r = r0; r < r1; ++r)
        for (std::uint32_t x = 0; x < w; ++x)
          edge_mask[std::size_t{r} * w + x] = is_edge_pixel(edge, w, rows, x, r) ? 1 : 0;
    });
  }

  // Horizontal pass.
  std::uint32_t fixed_lut[256];
  if (fast) {
    build_fixed_lut(lut, fixed_lut);
    const auto cols = build_fixed_column_spans(w, dev_w, cfg_.src_dpi, cfg_.x_dpi);
    resize_large(s.rows_fixed, std::size_t{rows} * dev_w);
    parallel_for_rows(rows, src_threads, [&](std::uint32_t r0, std::uint32_t r1) {
      for (std::uint32_t r = r0; r < r1; ++r) {
        const std::uint8_t* in = src + std::size_t{r} * w;
        std::uint32_t* o = s.rows_fixed.data() + std::size_t{r} * dev_w;
        for (std::uint32_t x = 0; x < dev_w; ++x)
          o[x] = fixed_span_average(cols[x], [&](std::uint32_t k) { return fixed_lut[in[k]]; });
      }
    });
  } else {
    s.rows_f32.clear();
  }

  const bool device_choke = uses_device_domain_choke(channel, coverage);
  const bool white_choke = uses_white_choke(channel, choke);
  const bool need_plane = device_choke || white_choke || report != nullptr;
  out.height = n;
  out.allocate();

  // Hard sampling: the nearest source pixel through the channel's table.
  auto build_row_f = [&](std::uint32_t plane_row, float* row) {
    const std::uint8_t* in = src + std::size_t{near_row(plane_row)} * w;
    for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(lut[in[near_x[x]]], 0.0f, 255.0f);
  };
  const MaskLookup mask(masks_, channel, phase, dev_w);
  auto progress = [&](std::uint32_t plane_row) {
    if (whole_plane && plane_row % 2000 == 1999)
      rip_log::log(Level::debug, "  ch=", channel, " row ", plane_row + 1, "/", dev_h);
  };

  if (fast) {
    const auto row_spans = build_fixed_row_spans(rows, y0, d0, n, cfg_.src_dpi, cfg_.y_dpi);
    auto build_row_fixed = [&](std::uint32_t i, std::uint32_t* row, std::uint64_t* acc) {
      const FixedSpan& sp = row_spans[i];
      const std::uint32_t* base = s.rows_fixed.data();
      if (sp.length == 0) {
        std::fill(row, row + dev_w, 0u);
      } else if (sp.first == sp.last) {
        std::copy(base + std::size_t{sp.first} * dev_w, base + std::size_t{sp.first + 1} * dev_w, row);
      } else if (sp.last == sp.first + 1) {
        const std::uint64_t split = std::uint64_t{sp.last} * kFixedOne;
        const std::uint64_t wa = split - sp.start, wb = sp.end - split;
        const std::uint32_t* a = base + std::size_t{sp.first} * dev_w;
        const std::uint32_t* b = base + std::size_t{sp.last} * dev_w;
        for (std::uint32_t x = 0; x < dev_w; ++x)
          row[x] = static_cast<std::uint32_t>((wa * a[x] + wb * b[x] + sp.length / 2) / sp.length);
      } else {
        std::fill(acc, acc + dev_w, 0u);
        for (std::uint32_t k = sp.first; k <= sp.last; ++k) {
          const std::uint64_t lo = std::max<std::uint64_t>(sp.start, std::uint64_t{k} * kFixedOne);
          const std::uint64_t hi = std::min<std::uint64_t>(sp.end, std::uint64_t{k + 1} * kFixedOne);
          if (hi <= lo) continue;
          const std::uint32_t* r = base + std::size_t{k} * dev_w;
          for (std::uint32_t x = 0; x < dev_w; ++x) acc[x] += std::uint64_t{r[x]} * (hi - lo);
        }
        for (std::uint32_t x = 0; x < dev_w; ++x)
          row[x] = static_cast<std::uint32_t>((acc[x] + sp.length / 2) / sp.length);
      }
      if (!edge_mask.empty()) {
        const std::uint32_t sr = near_row(d0 + i);
        const std::uint8_t* em = edge_mask.data() + std::size_t{sr} * w;
        const std::uint8_t* in = src + std::size_t{sr} * w;
        for (std::uint32_t x = 0; x < dev_w; ++x)
          if (em[near_x[x]]) row[x] = fixed_lut[in[near_x[x]]];
      }
    };
    if (!need_plane) {
      parallel_for_rows(n, threads, [&](std::uint32_t i0, std::uint32_t i1) {
        std::vector<std::uint32_t> row(dev_w);
        std::vector<std::uint64_t> acc(dev_w);
        std::vector<std::uint8_t> thresholds(dev_w);
        for (std::uint32_t i = i0; i < i1; ++i) {
          build_row_fixed(i, row.data(), acc.data());
          mask.fill(mask.row(d0 + i), 0, dev_w, thresholds.data());
          screen_row_fixed(row.data(), thresholds.data(), out.data.data() + std::size_t{i} * dev_w, dev_w);
          progress(d0 + i);
        }
      });
      if (whole_plane) rip_log::log(Level::info, "RipEngine ch=", channel, " done.");
      return out;
    }
    resize_large(s.plane_fixed, std::size_t{n} * dev_w);
    parallel_for_rows(n, threads, [&](std::uint32_t i0, std::uint32_t i1) {
      std::vector<std::uint64_t> acc(dev_w);
      for (std::uint32_t i = i0; i < i1; ++i)
        build_row_fixed(i, s.plane_fixed.data() + std::size_t{i} * dev_w, acc.data());
    });
    ChokeContext built;
    const ChokeContext* ctx = nullptr;
    bool dev_applies = false, white_applies = false;
    if (device_choke) {
      ctx = choke;
      if (ctx == nullptr) {
        built = build_choke_context(coverage, w, rows, y0, height, nullptr, nullptr, nullptr);
        ctx = &built;
      }
      dev_applies = ctx->width == dev_w && ctx->height == n;
      if (dev_applies && whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", channel, " applying device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.choke_amount_px_at_300, " radius_in=", ctx->radius_in,
                     " radius_px_x=", ctx->radius_px_x, " radius_px_y=", ctx->radius_px_y);
      else if (dev_applies)
        rip_log::log(Level::debug, "RipEngine strip ch=", channel, " device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.choke_amount_px_at_300, " radius_px_x=", ctx->radius_px_x,
                     " radius_px_y=", ctx->radius_px_y);
    } else if (white_choke) {
      ctx = choke;
      white_applies = choke->width == dev_w && choke->height == n;
      if (white_applies && whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", channel, " applying ", white_choke_mode_name(cfg_.white_choke_mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.choke_amount_px_at_300,
                     " radius_in=", ctx->radius_in, " min_width_dots=", ctx->min_width_dots);
      else if (white_applies)
        rip_log::log(Level::debug, "RipEngine strip ch=", channel, " ", white_choke_mode_name(cfg_.white_choke_mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.choke_amount_px_at_300,
                     " radius_px_x=", ctx->radius_px_x, " radius_px_y=", ctx->radius_px_y,
                     " min_width_dots=", ctx->min_width_dots);
      if (white_applies && ctx->hybrid) choke_rules::hybrid_erosion(*ctx, s.plane_fixed.data(), threads);
    }
    if (report) {
      // The plane as it is screened: the choke's values, the white keep mask applied.
      report->width = dev_w;
      report->height = n;
      report->applied = dev_applies || white_applies;
      if (white_applies) {
        report->kind = ctx->hybrid ? "rip_pre_threshold_device_domain_hybrid_white"
                                   : "rip_pre_threshold_device_domain_adaptive_white";
      } else if (dev_applies) {
        report->kind = "rip_pre_threshold_device_domain";
      } else {
        report->kind = "rip_pre_threshold_standard";
      }
      if (ctx) report->copy_choke_context(*ctx, false);
      report->pre_threshold.resize(std::size_t{n} * dev_w);
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t x = 0; x < dev_w; ++x) {
          const std::size_t p = std::size_t{i} * dev_w + x;
          std::uint32_t v = dev_applies ? choke_rules::device_fused(*ctx, s.plane_fixed.data(), x, i).value
                                        : s.plane_fixed[p];
          if (white_applies && ctx->white_keep[p] == 0) v = 0;
          report->pre_threshold[p] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v + 128) >> 8));
        }
    }
    parallel_for_rows(n, threads, [&](std::uint32_t i0, std::uint32_t i1) {
      std::vector<std::uint8_t> thresholds(dev_w);
      std::vector<std::uint32_t> values(dev_w);
      std::vector<std::uint8_t> flags(dev_w);
      for (std::uint32_t i = i0; i < i1; ++i) {
        std::uint32_t first = 0, end = dev_w;
        const std::vector<std::uint32_t>* fv = nullptr;
        const std::vector<std::uint32_t>* ev = nullptr;
        if (dev_applies) fv = &ctx->colour_reach_first, ev = &ctx->colour_reach_end;
        if (white_applies) fv = &ctx->white_keep_first, ev = &ctx->white_keep_end;
        if (fv && i < fv->size() && i < ev->size()) {
          first = std::min(dev_w, (*fv)[i]);
          end = std::min(dev_w, (*ev)[i]);
        }
        const std::uint32_t* prow = s.plane_fixed.data() + std::size_t{i} * dev_w;
        std::uint8_t* o = out.data.data() + std::size_t{i} * dev_w;
        mask.fill(mask.row(d0 + i), first, end, thresholds.data());
        if (dev_applies) {
          const auto remote = [&](std::int64_t at) {
            return mask.at(static_cast<std::uint32_t>(at % dev_w), d0 + static_cast<std::uint32_t>(at / dev_w));
          };
          screen_row_device_choke(*ctx, s.plane_fixed.data(), i, first, end, thresholds.data(), values.data(),
                                  flags.data(), remote, o);
        } else if (white_applies && end > first) {
          const std::uint8_t* keep = ctx->white_keep.data() + std::size_t{i} * dev_w;
          for (std::uint32_t x = first; x < end; ++x) values[x - first] = keep[x] == 0 ? 0u : prow[x];
          screen_row_fixed(values.data(), thresholds.data() + first, o + first, end - first);
        } else if (end > first) {
          screen_row_fixed(prow + first, thresholds.data() + first, o + first, end - first);
        }
        progress(d0 + i);
      }
    });
    if (whole_plane) rip_log::log(Level::info, "RipEngine ch=", channel, " done.");
    return out;
  }

  if (!need_plane) {
    // Row by row in float: hard sampling without choke or report.
    parallel_for_rows(n, threads, [&](std::uint32_t i0, std::uint32_t i1) {
      std::vector<float> local_row;
      float* row = nullptr;
      if (whole_plane) {
        s.row_f32.resize(dev_w);
        row = s.row_f32.data();
      } else {
        local_row.resize(dev_w);
        row = local_row.data();
      }
      for (std::uint32_t i = i0; i < i1; ++i) {
        build_row_f(d0 + i, row);
        const std::uint8_t* m = mask.row(d0 + i);
        std::uint8_t* o = out.data.data() + std::size_t{i} * dev_w;
        for (std::uint32_t x = 0; x < dev_w; ++x) o[x] = screen_code(row[x], mask.at(m, x));
        progress(d0 + i);
      }
    });
    if (whole_plane) rip_log::log(Level::info, "RipEngine ch=", channel, " done.");
    return out;
  }

  // Float plane: hard sampling with a choke or a report.
  const std::uint32_t plane_threads = report ? 1 : threads;
  s.plane_f32.resize(std::size_t{n} * dev_w);
  parallel_for_rows(n, plane_threads, [&](std::uint32_t i0, std::uint32_t i1) {
    for (std::uint32_t i = i0; i < i1; ++i) build_row_f(d0 + i, s.plane_f32.data() + std::size_t{i} * dev_w);
  });
  ChokeContext built;
  const ChokeContext* ctx = nullptr;
  bool dev_applies = false, white_applies = false;
  if (device_choke) {
    ctx = choke;
    if (ctx == nullptr) {
      built = build_choke_context(coverage, w, rows, y0, height, nullptr, nullptr, nullptr);
      ctx = &built;
    }
    if (ctx->width == dev_w && ctx->height == n) {
      dev_applies = true;
      if (whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", channel, " applying device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.choke_amount_px_at_300, " radius_in=", ctx->radius_in,
                     " radius_px_x=", ctx->radius_px_x, " radius_px_y=", ctx->radius_px_y);
      else
        rip_log::log(Level::debug, "RipEngine strip ch=", channel, " device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.choke_amount_px_at_300, " radius_px_x=", ctx->radius_px_x,
                     " radius_px_y=", ctx->radius_px_y);
    }
  } else if (white_choke) {
    ctx = choke;
    if (ctx->width == dev_w && ctx->height == n) {
      white_applies = true;
      if (ctx->hybrid) choke_rules::hybrid_erosion(*ctx, s.plane_f32.data(), threads);
      if (report || ctx->hybrid) choke_rules::apply_keep_mask(*ctx, s.plane_f32.data());
      if (whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", channel, " applying ", white_choke_mode_name(cfg_.white_choke_mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.choke_amount_px_at_300,
                     " radius_in=", ctx->radius_in, " min_width_dots=", ctx->min_width_dots);
      else
        rip_log::log(Level::debug, "RipEngine strip ch=", channel, " ", white_choke_mode_name(cfg_.white_choke_mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.choke_amount_px_at_300,
                     " radius_px_x=", ctx->radius_px_x, " radius_px_y=", ctx->radius_px_y,
                     " min_width_dots=", ctx->min_width_dots);
    }
  }
  if (report) {
    report->width = dev_w;
    report->height = n;
    report->applied = dev_applies || white_applies;
    if (white_applies) {
      report->kind = ctx->hybrid ? "rip_pre_threshold_device_domain_hybrid_white"
                                 : "rip_pre_threshold_device_domain_adaptive_white";
    } else if (dev_applies) {
      report->kind = "rip_pre_threshold_device_domain";
    } else {
      report->kind = "rip_pre_threshold_standard";
    }
    if (ctx) report->copy_choke_context(*ctx, false);
    // The values as they are screened below (the choke fused per pixel).
    report->pre_threshold.resize(s.plane_f32.size());
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t x = 0; x < dev_w; ++x) {
        const std::size_t p = std::size_t{i} * dev_w + x;
        float v = dev_applies ? choke_rules::device_fused(*ctx, s.plane_f32.data(), x, i).value : s.plane_f32[p];
        if (white_applies && ctx->white_keep[p] == 0) v = 0.0f;
        report->pre_threshold[p] = to_byte(v);
      }
  }
  // A report reads the same values: the choke stays fused, so the dots do not depend on it.
  const bool fused_device = dev_applies;
  const bool fused_white = white_applies;
  parallel_for_rows(n, plane_threads, [&](std::uint32_t i0, std::uint32_t i1) {
    for (std::uint32_t i = i0; i < i1; ++i) {
      const std::uint8_t* m = mask.row(d0 + i);
      std::uint8_t* o = out.data.data() + std::size_t{i} * dev_w;
      for (std::uint32_t x = 0; x < dev_w; ++x) {
        const std::size_t p = std::size_t{i} * dev_w + x;
        float v = s.plane_f32[p];
        std::uint8_t t = 0;
        if (fused_device) {
          const auto r = choke_rules::device_fused(*ctx, s.plane_f32.data(), x, i);
          v = r.value;
          if (r.at == choke_rules::kOwn) t = mask.at(m, x);
          else if (r.at >= 0)
            t = mask.at(static_cast<std::uint32_t>(r.at % dev_w), d0 + static_cast<std::uint32_t>(r.at / dev_w));
        } else {
          t = mask.at(m, x);
        }
        if (fused_white && ctx->white_keep[p] == 0) v = 0.0f;
        o[x] = screen_code(v, t);
      }
      progress(d0 + i);
    }
  });
  if (whole_plane) rip_log::log(Level::info, "RipEngine ch=", channel, " done.");
  return out;
}

}  // namespace ryn
