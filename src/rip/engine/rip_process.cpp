// Whole-plane and strip screening: sampling to device pixels, the choke rules, the mask.

#include <algorithm>
#include <cmath>
#include <cstring>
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


// The choke a plane is screened with: the context and which rule applies to this plane.
struct ChokeUse {
  ChokeContext built;  // a device-domain context the call had to build itself
  const ChokeContext* ctx = nullptr;
  bool device = false;  // the device-domain choke, fused per pixel
  bool white = false;   // the adaptive or hybrid white choke (keep mask)
};

// Device rows screened from one band of the fixed-point plane: a band (plus the rows the choke
// reads above and below it) stays in cache between its sampling and its screening.
constexpr std::uint32_t kBandRows = 32;

// Working rows of one row thread, kept in the scratch; every element is written before it is read.
using RowWork = RipEngine::ProcessScratch::Rows;

// Zeroes the columns of a device row outside [first, end).
void clear_outside(std::uint8_t* row, std::uint32_t first, std::uint32_t end, std::uint32_t width) {
  if (end <= first) {
    std::memset(row, 0, width);
    return;
  }
  std::memset(row, 0, first);
  std::memset(row + end, 0, width - end);
}

// One call of the engine over a whole plane or a strip: its device rows, sampling tables and
// scratch, and the steps that screen it. Smooth sampling takes the 8.8 fixed-point path, whole
// planes and reports included, so neither the entry point nor a requested report changes a dot;
// hard sampling takes the float path.
class PlaneRun {
 public:
  PlaneRun(const RipEngine& engine, const PlaneRequest& r)
      : e_(engine), cfg_(engine.config()), r_(r), s_(r.scratch ? *r.scratch : local_),
        lut_(engine.luts()[static_cast<std::size_t>(r.channel)]),
        // Only a table that gives ink for 0 can put ink where nothing is printed.
        film_(r.film != nullptr && engine.luts()[static_cast<std::size_t>(r.channel)][0] > 0.0f
                  ? r.film
                  : nullptr),
        white_(engine.is_white_channel(r.channel)),
        hard_(!white_ && cfg_.color_resampling_mode == ResamplingMode::hard),
        edge_(white_ ? r.src : (hard_ ? nullptr : r.coverage)),
        dev_w_(engine.device_width(r.w)), dev_h_(engine.device_height(r.height)),
        mask_(engine.masks(), r.channel, r.phase, dev_w_) {
    d1_ = dev_h_;
    if (!r.whole_plane) engine.strip_device_rows(r.rows, r.y0, r.height, d0_, d1_);
    n_ = d1_ - d0_;
  }

  DropMap screen() {
    if (r_.whole_plane) {
      rip_log::log(Level::info, "RipEngine ch=", r_.channel, " src=", r_.w, "x", r_.height,
                   " dev=", dev_w_, "x", dev_h_);
      e_.ensure_row_sampling(static_cast<int>(r_.w), static_cast<int>(dev_w_));
    }
    select_kept_rows();
    DropMap out;
    out.width = dev_w_;
    if (k1_ == k0_) {
      allocate_output(out);
      return out;
    }
    threads_ = r_.whole_plane ? 1 : e_.row_threads(k1_ - k0_, dev_w_);
    src_threads_ = r_.whole_plane ? 1 : e_.row_threads(r_.rows, dev_w_);
    build_sampling_tables();
    if (!hard_) {
      prepare_horizontal();
    } else {
      s_.rows_f32.clear();
    }
    need_plane_ = e_.uses_device_domain_choke(r_.channel, r_.coverage) ||
                  e_.uses_white_choke(r_.channel, r_.choke) || r_.report != nullptr;
    allocate_output(out);
    if (!hard_) {
      screen_fixed(out);
    } else {
      screen_float(out);
    }
    if (r_.whole_plane) rip_log::log(Level::info, "RipEngine ch=", r_.channel, " done.");
    return out;
  }

 private:
  // The kept rows [k0_, k1_) of the call's n_ device rows.
  void select_kept_rows() {
    const StripOutput& o = r_.output;
    if (o.first_row > n_ || (o.rows != StripOutput::kAllRows && o.rows > n_ - o.first_row))
      throw std::invalid_argument("RipEngine::process_strip_rows: kept rows leave the strip");
    k0_ = o.first_row;
    k1_ = o.rows == StripOutput::kAllRows ? n_ : o.first_row + o.rows;
  }

  // The kept rows' storage: fresh and zero-filled, or the caller's storage reused as it is (every
  // byte of a kept row is written).
  void allocate_output(DropMap& out) const {
    out.height = k1_ - k0_;
    if (r_.output.reuse == nullptr) {
      out.allocate();
      return;
    }
    const std::uint64_t bytes = std::uint64_t{out.width} * out.height;
    if (bytes > (std::uint64_t{1} << 31)) throw std::length_error("DropMap: allocation exceeds 2 GiB cap");
    out.data = std::move(r_.output.reuse->data);
    resize_large(out.data, static_cast<std::size_t>(bytes));
  }

  // Room for the working rows of a loop over `rows` rows on `threads` threads (before the loop:
  // each chunk then sizes only its own rows).
  void prepare_row_work(std::uint32_t rows, std::uint32_t threads) {
    const std::uint32_t chunks = std::max(1u, std::min(threads, rows));
    if (s_.rows.size() < chunks) s_.rows.resize(chunks);
  }
  RowWork& row_work(std::uint32_t chunk) const {
    RowWork& w = s_.rows[chunk];
    w.thresholds.resize(dev_w_);
    w.values.resize(dev_w_);
    w.flags.resize(dev_w_);
    w.acc.resize(dev_w_);
    return w;
  }

  std::uint8_t* out_row(DropMap& out, std::uint32_t i) const {
    return out.data.data() + std::size_t{i - k0_} * dev_w_;
  }

  // Nearest source column per device column and the edge test of every source pixel.
  void build_sampling_tables() {
    const std::uint32_t w = r_.w;
    near_x_.resize(dev_w_);
    for (std::uint32_t x = 0; x < dev_w_; ++x) near_x_[x] = nearest_source_index(x, dev_w_, w);
    if (edge_ != nullptr && !hard_) {
      // Every byte is written, so storage kept from an earlier call is not cleared first.
      resize_working(s_.edge_mask, std::size_t{w} * r_.rows);
      std::uint8_t* mask = s_.edge_mask.data();
      parallel_for_rows(r_.rows, src_threads_, [&](std::uint32_t r0, std::uint32_t r1) {
        edge_mask_rows(edge_, w, r_.rows, r0, r1, mask + std::size_t{r0} * w);
      });
      edge_mask_ = mask;
      // The nearest source column never decreases along the row, so the device columns that
      // sample source column s are the run [edge_cols_[s], edge_cols_[s + 1]).
      edge_cols_.assign(std::size_t{w} + 1, 0);
      for (std::uint32_t x = 0; x < dev_w_; ++x) {
        if (x > 0 && near_x_[x] < near_x_[x - 1]) {
          edge_cols_.clear();
          break;
        }
        ++edge_cols_[near_x_[x] + 1];
      }
      for (std::uint32_t k = 0; k < w && !edge_cols_.empty(); ++k) edge_cols_[k + 1] += edge_cols_[k];
    }
  }

  // Nearest strip row of a device row of the plane.
  std::uint32_t near_row(std::uint32_t plane_row) const {
    std::uint32_t sr = nearest_source_index(plane_row, dev_h_, r_.height);
    sr = std::clamp(sr, r_.y0, r_.y0 + r_.rows - 1);
    return sr - r_.y0;
  }

  void progress(std::uint32_t plane_row) const {
    if (r_.whole_plane && plane_row % 2000 == 1999)
      rip_log::log(Level::debug, "  ch=", r_.channel, " row ", plane_row + 1, "/", dev_h_);
  }

  // The channel's 8.8 table and the column spans of the horizontal sampling.
  void prepare_horizontal() {
    build_fixed_lut(lut_, fixed_lut_);
    build_fixed_column_spans(r_.w, dev_w_, cfg_.src_dpi, cfg_.x_dpi, s_.columns);
    build_two_tap_spans(s_.columns, s_.column_taps);
  }

  // Source row r of the strip sampled to device columns. Columns of at most two source pixels
  // each (every upscale) take their weights without the span's tests: the same averages, with
  // no branch for each pixel (and in a build with the fuzzer's comparison tracing no call).
  void horizontal_row(std::uint32_t r, std::uint32_t* o) const {
    const std::uint8_t* in = r_.src + std::size_t{r} * r_.w;
    if (film_ != nullptr) {
      horizontal_row_on_film(in, film_ + std::size_t{r} * r_.w, o);
      return;
    }
    if (!s_.column_taps.empty()) {
      const TwoTapSpan* taps = s_.column_taps.data();
      for (std::uint32_t x = 0; x < dev_w_; ++x) {
        const TwoTapSpan& t = taps[x];
        o[x] = two_tap_average(t, fixed_lut_[in[t.first]], fixed_lut_[in[t.second]]);
      }
      return;
    }
    const FixedSpan* cols = s_.columns.data();
    for (std::uint32_t x = 0; x < dev_w_; ++x)
      o[x] = fixed_span_average(cols[x], [&](std::uint32_t k) { return fixed_lut_[in[k]]; });
  }

  // The same where the channel's table gives ink for 0: a source pixel where nothing is printed
  // counts as 0, not as the table's value for 0.
  void horizontal_row_on_film(const std::uint8_t* in, const std::uint8_t* film,
                              std::uint32_t* o) const {
    const auto value = [&](std::uint32_t k) { return fixed_value(in, film, k); };
    if (!s_.column_taps.empty()) {
      const TwoTapSpan* taps = s_.column_taps.data();
      for (std::uint32_t x = 0; x < dev_w_; ++x)
        o[x] = two_tap_average(taps[x], value(taps[x].first), value(taps[x].second));
      return;
    }
    const FixedSpan* cols = s_.columns.data();
    for (std::uint32_t x = 0; x < dev_w_; ++x) o[x] = fixed_span_average(cols[x], value);
  }

  // The 8.8 value of source pixel k of a row (`film` its row of the film plane, or null).
  std::uint32_t fixed_value(const std::uint8_t* in, const std::uint8_t* film, std::size_t k) const {
    return film != nullptr && film[k] == 0 ? 0u : fixed_lut_[in[k]];
  }
  const std::uint8_t* film_row(std::uint32_t strip_row) const {
    return film_ != nullptr ? film_ + std::size_t{strip_row} * r_.w : nullptr;
  }

  // Every source row of the strip sampled to device columns, into the scratch.
  void horizontal_pass_fixed() {
    resize_working(s_.rows_fixed, std::size_t{r_.rows} * dev_w_);
    parallel_for_rows(r_.rows, src_threads_, [&](std::uint32_t r0, std::uint32_t r1) {
      for (std::uint32_t r = r0; r < r1; ++r) horizontal_row(r, s_.rows_fixed.data() + std::size_t{r} * dev_w_);
    });
  }

  // Device row i of the strip from the horizontally sampled rows at `base`, which holds the
  // strip's source rows from `base_row` on (its first row is source row base_row; only the rows
  // the row's span reads need to be there): vertical average, edges nearest.
  void build_row_fixed(const std::vector<FixedSpan>& row_spans, std::uint32_t i, std::uint32_t* row,
                       std::uint64_t* acc, const std::uint32_t* base,
                       std::uint32_t base_row) const {
    const std::uint32_t dev_w = dev_w_;
    const FixedSpan& sp = row_spans[i];
    const auto source_row = [&](std::uint32_t k) {
      return base + std::size_t{k - base_row} * dev_w;
    };
    if (sp.length == 0) {
      std::fill(row, row + dev_w, 0u);
    } else if (sp.first == sp.last) {
      std::copy(source_row(sp.first), source_row(sp.first) + dev_w, row);
    } else if (sp.last == sp.first + 1) {
      const std::uint64_t split = std::uint64_t{sp.last} * kFixedOne;
      const std::uint64_t wa = split - sp.start, wb = sp.end - split;
      const std::uint32_t* a = source_row(sp.first);
      const std::uint32_t* b = source_row(sp.last);
      for (std::uint32_t x = 0; x < dev_w; ++x)
        row[x] = static_cast<std::uint32_t>((wa * a[x] + wb * b[x] + sp.length / 2) / sp.length);
    } else {
      std::fill(acc, acc + dev_w, 0u);
      for (std::uint32_t k = sp.first; k <= sp.last; ++k) {
        const std::uint64_t lo = std::max<std::uint64_t>(sp.start, std::uint64_t{k} * kFixedOne);
        const std::uint64_t hi = std::min<std::uint64_t>(sp.end, std::uint64_t{k + 1} * kFixedOne);
        if (hi <= lo) continue;
        const std::uint32_t* r = source_row(k);
        for (std::uint32_t x = 0; x < dev_w; ++x) acc[x] += std::uint64_t{r[x]} * (hi - lo);
      }
      for (std::uint32_t x = 0; x < dev_w; ++x)
        row[x] = static_cast<std::uint32_t>((acc[x] + sp.length / 2) / sp.length);
    }
    if (edge_mask_ != nullptr) {
      const std::uint32_t sr = near_row(d0_ + i);
      const std::uint8_t* em = edge_mask_ + std::size_t{sr} * r_.w;
      const std::uint8_t* in = r_.src + std::size_t{sr} * r_.w;
      const std::uint8_t* film = film_row(sr);
      if (edge_cols_.empty()) {
        for (std::uint32_t x = 0; x < dev_w; ++x)
          if (em[near_x_[x]]) row[x] = fixed_value(in, film, near_x_[x]);
      } else {
        // Edge pixels are few: find them in the source row and write the device columns of each.
        for (std::size_t s = next_flag(em, 0, r_.w); s < r_.w; s = next_flag(em, s + 1, r_.w))
          std::fill(row + edge_cols_[s], row + edge_cols_[s + 1], fixed_value(in, film, s));
      }
    }
  }

  // The channel's value for 0 on the float path.
  float empty_float() const { return std::clamp(lut_[0], 0.0f, 255.0f); }

  // Hard sampling: the nearest source pixel through the channel's table.
  void build_row_float(std::uint32_t plane_row, float* row) const {
    const std::uint32_t sr = near_row(plane_row);
    const std::uint8_t* in = r_.src + std::size_t{sr} * r_.w;
    const std::uint8_t* film = film_row(sr);
    for (std::uint32_t x = 0; x < dev_w_; ++x)
      row[x] = film != nullptr && film[near_x_[x]] == 0 ? 0.0f
                                                        : std::clamp(lut_[in[near_x_[x]]], 0.0f, 255.0f);
  }

  // Which choke rule screens this plane; logs the rule that applies.
  void resolve_choke(ChokeUse& use) const {
    if (e_.uses_device_domain_choke(r_.channel, r_.coverage)) {
      use.ctx = r_.choke;
      if (use.ctx == nullptr) {
        use.built = e_.build_choke_context(r_.coverage, r_.w, r_.rows, r_.y0, r_.height, nullptr,
                                           nullptr, nullptr, 0,
                                           r_.report ? ChokePlanes::analysis : ChokePlanes::screening);
        use.ctx = &use.built;
      }
      use.device = use.ctx->width == dev_w_ && use.ctx->height == n_;
      if (!use.device) return;
      const ChokeContext& ctx = *use.ctx;
      if (r_.whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", r_.channel, " applying device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.white_choke.white_choke_amount_px_at_300dpi, " radius_in=", ctx.radius_in,
                     " radius_px_x=", ctx.radius_px_x, " radius_px_y=", ctx.radius_px_y);
      else
        rip_log::log(Level::debug, "RipEngine strip ch=", r_.channel, " device-domain choke pre-threshold",
                     " amount_px@300=", cfg_.white_choke.white_choke_amount_px_at_300dpi, " radius_px_x=", ctx.radius_px_x,
                     " radius_px_y=", ctx.radius_px_y);
    } else if (e_.uses_white_choke(r_.channel, r_.choke)) {
      use.ctx = r_.choke;
      use.white = use.ctx->width == dev_w_ && use.ctx->height == n_;
      if (!use.white) return;
      const ChokeContext& ctx = *use.ctx;
      if (r_.whole_plane)
        rip_log::log(Level::info, "RipEngine ch=", r_.channel, " applying ", white_choke_mode_name(cfg_.white_choke.mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.white_choke.white_choke_amount_px_at_300dpi,
                     " radius_in=", ctx.radius_in, " min_width_dots=", ctx.min_width_dots);
      else
        rip_log::log(Level::debug, "RipEngine strip ch=", r_.channel, " ", white_choke_mode_name(cfg_.white_choke.mode),
                     " white choke pre-threshold", " amount_px@300=", cfg_.white_choke.white_choke_amount_px_at_300dpi,
                     " radius_px_x=", ctx.radius_px_x, " radius_px_y=", ctx.radius_px_y,
                     " min_width_dots=", ctx.min_width_dots);
    }
  }

  // The plane as it is screened (the choke fused per pixel, the white keep mask applied); `empty`
  // is the channel's value for 0 in the plane's form.
  template <class T, class ToByte>
  void fill_report(const ChokeUse& use, const T* plane, T empty, ToByte to_report_byte) const {
    RipStageReport& report = *r_.report;
    report.width = dev_w_;
    report.height = n_;
    report.applied = use.device || use.white;
    if (use.white) {
      report.kind = use.ctx->hybrid ? "rip_pre_threshold_device_domain_hybrid_white"
                                    : "rip_pre_threshold_device_domain_adaptive_white";
    } else if (use.device) {
      report.kind = "rip_pre_threshold_device_domain";
    } else {
      report.kind = "rip_pre_threshold_standard";
    }
    if (use.ctx) report.copy_choke_context(*use.ctx, false);
    report.pre_threshold.resize(std::size_t{n_} * dev_w_);
    std::vector<T> eroded(use.white && use.ctx->hybrid ? dev_w_ : 0);
    for (std::uint32_t i = 0; i < n_; ++i) {
      if (!eroded.empty()) choke_rules::hybrid_white_row(*use.ctx, plane, 0, i, 0, dev_w_, eroded.data());
      for (std::uint32_t x = 0; x < dev_w_; ++x) {
        const std::size_t p = std::size_t{i} * dev_w_ + x;
        T v = use.device ? choke_rules::device_fused(*use.ctx, plane, 0, x, i, empty).value
                         : (eroded.empty() ? plane[p] : eroded[x]);
        if (use.white && use.ctx->white_keep[p] == 0) v = T{};
        report.pre_threshold[p] = to_report_byte(v);
      }
    }
  }

  void screen_fixed(DropMap& out) {
    build_fixed_row_spans(r_.rows, r_.y0, d0_, n_, cfg_.src_dpi, cfg_.y_dpi, s_.row_spans);
    const std::vector<FixedSpan>& row_spans = s_.row_spans;
    if (!need_plane_) {
      // Without a choke or a report each row reads only its own source rows: band by band too,
      // so no strip-sized pass is stored.
      screen_fixed_bands(out, row_spans, ChokeUse{});
      return;
    }
    ChokeUse use;
    resolve_choke(use);
    // A report and the adaptive spread read the whole plane; the production ring, the hybrid
    // erosion and the keep mask read only rows near the one screened, so those go band by band.
    const bool whole = r_.report != nullptr || (use.device && use.ctx->adaptive);
    if (whole) {
      screen_fixed_whole(out, row_spans, use);
    } else {
      screen_fixed_bands(out, row_spans, use);
    }
  }

  void screen_fixed_whole(DropMap& out, const std::vector<FixedSpan>& row_spans, const ChokeUse& use) {
    const std::uint32_t dev_w = dev_w_;
    horizontal_pass_fixed();
    resize_working(s_.plane_fixed, std::size_t{n_} * dev_w);
    prepare_row_work(n_, threads_);
    parallel_for_rows(n_, threads_, [&](std::uint32_t i0, std::uint32_t i1, std::uint32_t chunk) {
      RowWork& w = row_work(chunk);
      for (std::uint32_t i = i0; i < i1; ++i)
        build_row_fixed(row_spans, i, s_.plane_fixed.data() + std::size_t{i} * dev_w, w.acc.data(),
                        s_.rows_fixed.data(), 0);
    });
    if (r_.report) {
      fill_report(use, s_.plane_fixed.data(), fixed_lut_[0], [](std::uint32_t v) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v + 128) >> 8));
      });
    }
    prepare_row_work(k1_ - k0_, threads_);
    parallel_for_rows(k1_ - k0_, threads_, [&](std::uint32_t j0, std::uint32_t j1, std::uint32_t chunk) {
      RowWork& w = row_work(chunk);
      for (std::uint32_t i = k0_ + j0; i < k0_ + j1; ++i) {
        screen_plane_row(use, s_.plane_fixed.data(), 0, i, w, out_row(out, i));
        progress(d0_ + i);
      }
    });
  }

  // Each row thread samples its rows band by band into its own storage (kept across calls in the
  // scratch) with the rows the ring reads around them, and screens the band from there; a band
  // keeps the rows the next one shares with it. The source rows a band samples are resampled
  // horizontally into a second band of the thread's, so no whole-strip pass is stored.
  void screen_fixed_bands(DropMap& out, const std::vector<FixedSpan>& row_spans, const ChokeUse& use) {
    const std::uint32_t dev_w = dev_w_;
    const std::uint32_t kept = k1_ - k0_;
    // The rows the ring reads around a screened row: the production growth's and the hybrid
    // erosion's.
    const std::uint32_t margin =
        use.device || (use.white && use.ctx->hybrid) ? choke_rules::ring_reach_rows(*use.ctx) : 0;
    const std::uint32_t chunks = std::max(1u, std::min(threads_, kept));
    if (s_.bands.size() < chunks) s_.bands.resize(chunks);
    if (s_.source_bands.size() < chunks) s_.source_bands.resize(chunks);
    const std::size_t band_rows = std::min<std::size_t>(n_, kBandRows + 2ull * margin);
    prepare_row_work(kept, threads_);
    parallel_for_rows(kept, threads_, [&](std::uint32_t j0, std::uint32_t j1, std::uint32_t chunk) {
      std::vector<std::uint32_t>& band = s_.bands[chunk];
      std::vector<std::uint32_t>& source = s_.source_bands[chunk];
      resize_working(band, band_rows * dev_w);
      RowWork& w = row_work(chunk);
      std::uint32_t held_lo = 0, held_hi = 0;  // plane rows the band holds, from its first row
      std::uint32_t src_lo = 0, src_hi = 0;    // source rows the source band holds
      for (std::uint32_t a = k0_ + j0; a < k0_ + j1; a += kBandRows) {
        const std::uint32_t b = std::min(k0_ + j1, a + kBandRows);
        const std::uint32_t lo = a > margin ? a - margin : 0;
        const std::uint32_t hi = std::min(n_, b + margin);
        std::uint32_t from = lo;
        if (held_hi > lo && held_lo <= lo) {
          std::memmove(band.data(), band.data() + std::size_t{lo - held_lo} * dev_w,
                       std::size_t{held_hi - lo} * dev_w * sizeof(std::uint32_t));
          from = held_hi;
        }
        sample_source_rows(row_spans, from, hi, source, src_lo, src_hi);
        for (std::uint32_t r = from; r < hi; ++r)
          build_row_fixed(row_spans, r, band.data() + std::size_t{r - lo} * dev_w, w.acc.data(),
                          source.data(), src_lo);
        held_lo = lo;
        held_hi = hi;
        // The band holds the strip's plane rows [lo, hi): row r at band row r - lo. The ring of a
        // row in [a, b) stays within the margin, so it reads no row outside the band.
        for (std::uint32_t i = a; i < b; ++i) {
          screen_plane_row(use, band.data(), lo, i, w, out_row(out, i));
          progress(d0_ + i);
        }
      }
    });
  }

  // The source rows device rows [from, hi) read, sampled to device columns into `source`, which
  // holds source rows [lo, held_hi) on entry and keeps those it shares with the new ones; on return
  // it holds source rows [lo, held_hi) again (unchanged when no row reads a source row).
  void sample_source_rows(const std::vector<FixedSpan>& row_spans, std::uint32_t from,
                          std::uint32_t hi, std::vector<std::uint32_t>& source, std::uint32_t& lo,
                          std::uint32_t& held_hi) const {
    const std::uint32_t dev_w = dev_w_;
    std::uint32_t first = UINT32_MAX, last = 0;
    for (std::uint32_t r = from; r < hi; ++r) {
      if (row_spans[r].length == 0) continue;
      first = std::min(first, row_spans[r].first);
      last = std::max(last, row_spans[r].last);
    }
    if (first > last) return;
    const std::uint32_t end = last + 1;
    const std::size_t need = std::size_t{end - first} * dev_w;
    if (source.size() < need) source.resize(need);
    std::uint32_t build_from = first;
    if (lo <= first && held_hi > first) {
      const std::uint32_t keep_end = std::min(held_hi, end);
      std::memmove(source.data(), source.data() + std::size_t{first - lo} * dev_w,
                   std::size_t{keep_end - first} * dev_w * sizeof(std::uint32_t));
      build_from = keep_end;
    }
    for (std::uint32_t r = build_from; r < end; ++r) horizontal_row(r, source.data() + std::size_t{r - first} * dev_w);
    lo = first;
    held_hi = end;
  }

  // Device row i of the strip screened from `plane`, which holds the strip's plane rows from
  // `row0` on (every row the choke reads around row i), into o; columns outside the row's span of
  // colour reach or white keep are 0, unless the channel's table gives ink for 0: colour then
  // reaches no further, but every pixel of the art keeps that ink, so the whole row is screened.
  void screen_plane_row(const ChokeUse& use, const std::uint32_t* plane, std::uint32_t row0,
                        std::uint32_t i, RowWork& w, std::uint8_t* o) const {
    const std::uint32_t dev_w = dev_w_;
    const ChokeContext* ctx = use.ctx;
    std::uint32_t first = 0, end = dev_w;
    const std::vector<std::uint32_t>* fv = nullptr;
    const std::vector<std::uint32_t>* ev = nullptr;
    if (use.device && fixed_lut_[0] == 0)
      fv = &ctx->colour_reach_first, ev = &ctx->colour_reach_end;
    if (use.white) fv = &ctx->white_keep_first, ev = &ctx->white_keep_end;
    if (fv && i < fv->size() && i < ev->size()) {
      first = std::min(dev_w, (*fv)[i]);
      end = std::min(dev_w, (*ev)[i]);
    }
    const std::uint32_t* prow = plane + std::size_t{i - row0} * dev_w;
    mask_.fill(mask_.row(d0_ + i), first, end, w.thresholds.data());
    if (use.device) {
      const auto remote = [&](std::int64_t at) {
        return mask_.at(static_cast<std::uint32_t>(at % dev_w), d0_ + static_cast<std::uint32_t>(at / dev_w));
      };
      screen_row_device_choke(*ctx, plane, row0, i, first, end, w.thresholds.data(),
                              w.values.data(), w.flags.data(), remote, o, fixed_lut_[0]);
    } else if (use.white && end > first) {
      if (ctx->hybrid) {
        choke_rules::hybrid_white_row(*ctx, plane, row0, i, first, end, w.values.data());
      } else {
        const std::uint8_t* keep = ctx->white_keep.data() + std::size_t{i} * dev_w;
        for (std::uint32_t x = first; x < end; ++x) w.values[x - first] = keep[x] == 0 ? 0u : prow[x];
      }
      screen_row_fixed(w.values.data(), w.thresholds.data() + first, o + first, end - first);
    } else if (end > first) {
      screen_row_fixed(prow + first, w.thresholds.data() + first, o + first, end - first);
    }
    clear_outside(o, first, end, dev_w);
  }

  void screen_float(DropMap& out) {
    const std::uint32_t dev_w = dev_w_;
    if (!need_plane_) {
      // Row by row: hard sampling without choke or report.
      parallel_for_rows(k1_ - k0_, threads_, [&](std::uint32_t j0, std::uint32_t j1) {
        std::vector<float> local_row;
        float* row = nullptr;
        if (r_.whole_plane) {
          s_.row_f32.resize(dev_w);
          row = s_.row_f32.data();
        } else {
          local_row.resize(dev_w);
          row = local_row.data();
        }
        for (std::uint32_t i = k0_ + j0; i < k0_ + j1; ++i) {
          build_row_float(d0_ + i, row);
          const std::uint8_t* m = mask_.row(d0_ + i);
          std::uint8_t* o = out_row(out, i);
          for (std::uint32_t x = 0; x < dev_w; ++x) o[x] = screen_code(row[x], mask_.at(m, x));
          progress(d0_ + i);
        }
      });
      return;
    }
    // The plane: hard sampling with a choke or a report.
    const std::uint32_t plane_threads = r_.report ? 1 : threads_;
    s_.plane_f32.resize(std::size_t{n_} * dev_w);
    parallel_for_rows(n_, plane_threads, [&](std::uint32_t i0, std::uint32_t i1) {
      for (std::uint32_t i = i0; i < i1; ++i) build_row_float(d0_ + i, s_.plane_f32.data() + std::size_t{i} * dev_w);
    });
    ChokeUse use;
    resolve_choke(use);
    if (use.white) {
      if (use.ctx->hybrid) choke_rules::hybrid_erosion(*use.ctx, s_.plane_f32.data(), threads_);
      if (r_.report || use.ctx->hybrid) choke_rules::apply_keep_mask(*use.ctx, s_.plane_f32.data());
    }
    if (r_.report)
      fill_report(use, s_.plane_f32.data(), empty_float(), [](float v) { return to_byte(v); });
    // A report reads the same values: the choke stays fused, so the dots do not depend on it.
    const ChokeContext* ctx = use.ctx;
    const float empty = empty_float();
    parallel_for_rows(k1_ - k0_, plane_threads, [&](std::uint32_t j0, std::uint32_t j1) {
      for (std::uint32_t i = k0_ + j0; i < k0_ + j1; ++i) {
        const std::uint8_t* m = mask_.row(d0_ + i);
        std::uint8_t* o = out_row(out, i);
        for (std::uint32_t x = 0; x < dev_w; ++x) {
          const std::size_t p = std::size_t{i} * dev_w + x;
          float v = s_.plane_f32[p];
          std::uint8_t t = 0;
          if (use.device) {
            const auto r = choke_rules::device_fused(*ctx, s_.plane_f32.data(), 0, x, i, empty);
            v = r.value;
            if (r.at == choke_rules::kOwn) t = mask_.at(m, x);
            else if (r.at >= 0)
              t = mask_.at(static_cast<std::uint32_t>(r.at % dev_w), d0_ + static_cast<std::uint32_t>(r.at / dev_w));
          } else {
            t = mask_.at(m, x);
          }
          if (use.white && ctx->white_keep[p] == 0) v = 0.0f;
          o[x] = screen_code(v, t);
        }
        progress(d0_ + i);
      }
    });
  }

  const RipEngine& e_;
  const RipEngineConfig& cfg_;
  const PlaneRequest& r_;
  RipEngine::ProcessScratch local_;
  RipEngine::ProcessScratch& s_;
  const std::vector<float>& lut_;
  const std::uint8_t* const film_;  // r.film when the channel's table gives ink for 0, else null
  const bool white_;
  const bool hard_;
  const std::uint8_t* const edge_;
  const std::uint32_t dev_w_;
  const std::uint32_t dev_h_;
  std::uint32_t d0_ = 0;
  std::uint32_t d1_ = 0;
  std::uint32_t n_ = 0;
  std::uint32_t k0_ = 0;
  std::uint32_t k1_ = 0;
  std::uint32_t threads_ = 1;
  std::uint32_t src_threads_ = 1;
  bool need_plane_ = false;
  MaskLookup mask_;
  std::vector<std::uint32_t> near_x_;
  std::vector<std::uint32_t> edge_cols_;  // device columns of each source column; empty: none
  const std::uint8_t* edge_mask_ = nullptr;  // the edge test of every source pixel, when sampled
  std::uint32_t fixed_lut_[256] = {};
};

}  // namespace

DropMap RipEngine::process(const std::uint8_t* src, int width, unsigned height, int channel,
                           const std::uint8_t* coverage, RipStageReport* report,
                           const ChokeContext* choke, ProcessScratch* scratch,
                           const std::uint8_t* film) const {
  if (src == nullptr || width <= 0 || height == 0)
    throw std::invalid_argument("RipEngine::process: invalid source buffer");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= cfg_.n_channels)
    throw std::invalid_argument("RipEngine::process: channel out of range");
  return run({src, static_cast<std::uint32_t>(width), height, 0, height, MaskPhase{}, channel,
              coverage, report, choke, scratch, /*whole_plane=*/true, StripOutput{}, film});
}

DropMap RipEngine::process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                                 unsigned height, int channel, const std::uint8_t* coverage,
                                 RipStageReport* report, const ChokeContext* choke,
                                 ProcessScratch* scratch) const {
  return process_strip(src, width, rows, y0, height, MaskPhase{}, channel, coverage, report, choke,
                       scratch);
}

namespace {

// The strip entry points' common argument check.
void check_strip_arguments(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                           unsigned height, int channel, std::uint32_t n_channels) {
  if (src == nullptr || width <= 0 || rows == 0 || height == 0)
    throw std::invalid_argument("RipEngine::process_strip: invalid source strip");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= n_channels)
    throw std::invalid_argument("RipEngine::process_strip: channel out of range");
  if (y0 >= height || height - y0 < rows)
    throw std::invalid_argument("RipEngine::process_strip: strip source bounds are invalid");
}

}  // namespace

DropMap RipEngine::process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                                 unsigned height, const MaskPhase& phase, int channel,
                                 const std::uint8_t* coverage, RipStageReport* report,
                                 const ChokeContext* choke, ProcessScratch* scratch,
                                 const std::uint8_t* film) const {
  check_strip_arguments(src, width, rows, y0, height, channel, cfg_.n_channels);
  return run({src, static_cast<std::uint32_t>(width), rows, y0, height, phase, channel, coverage,
              report, choke, scratch, /*whole_plane=*/false, StripOutput{}, film});
}

DropMap RipEngine::process_strip_rows(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                                      unsigned height, int channel, const StripOutput& output,
                                      const std::uint8_t* coverage, const ChokeContext* choke,
                                      ProcessScratch* scratch, const std::uint8_t* film) const {
  check_strip_arguments(src, width, rows, y0, height, channel, cfg_.n_channels);
  return run({src, static_cast<std::uint32_t>(width), rows, y0, height, MaskPhase{}, channel, coverage,
              nullptr, choke, scratch, /*whole_plane=*/false, output, film});
}

DropMap RipEngine::run(const PlaneRequest& r) const {
  if (r.report) r.report->reset();
  if (is_white_channel(r.channel) && cfg_.white_resampling_mode == ResamplingMode::hard) {
    rip_log::log(r.whole_plane ? Level::info : Level::debug,
                 r.whole_plane ? "RipEngine ch=" : "RipEngine strip ch=", r.channel,
                 " using white-special nearest-like sampling path");
    DropMap full = white_special_path(r.src, r.w, r.rows, r.y0, r.height, !r.whole_plane, r.phase,
                                      r.channel, r.report, r.choke, r.film);
    const StripOutput& o = r.output;
    if (o.first_row == 0 && o.rows == StripOutput::kAllRows) return full;
    if (o.first_row > full.height || (o.rows != StripOutput::kAllRows && o.rows > full.height - o.first_row))
      throw std::invalid_argument("RipEngine::process_strip_rows: kept rows leave the strip");
    DropMap kept;
    kept.width = full.width;
    kept.height = o.rows == StripOutput::kAllRows ? full.height - o.first_row : o.rows;
    if (o.reuse != nullptr) kept.data = std::move(o.reuse->data);
    resize_large(kept.data, std::size_t{kept.width} * kept.height);
    if (!kept.data.empty())
      std::memcpy(kept.data.data(), full.data.data() + std::size_t{o.first_row} * full.width, kept.data.size());
    return kept;
  }
  return PlaneRun(*this, r).screen();
}

}  // namespace ryn
