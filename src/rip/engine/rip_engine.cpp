/*
 * Completes an engine's configuration at construction, answers which choke rule a channel takes,
 * and converts source sizes to device sizes. The constructor derives the linearisation tables and
 * the mask count once; the screening run then reads them and asks here for the device size and a
 * strip's device rows. The float samplers share one mutable column table, which build_row_sampling
 * fills and resample_row reads, so it must match the source and device widths before a row is
 * sampled.
 */
#include "rip/engine/rip_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "rip/engine/engine_log.h"
#include "rip/engine/row_loops.h"

namespace ryn {
namespace {

// Gives 0 for 0, so a channel that falls back to this table gets no ink from empty source pixels.
std::vector<float> identity_table() {
  std::vector<float> t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i);
  return t;
}

// Validates the configuration and returns the working linearisation tables.
std::vector<std::vector<float>> prepare_luts(const RipEngineConfig& cfg) {
  if (cfg.src_dpi == 0 || cfg.x_dpi == 0 || cfg.y_dpi == 0)
    throw std::invalid_argument("RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  if (cfg.n_channels == 0) throw std::invalid_argument("RipEngine: n_channels must be > 0");
  std::vector<std::vector<float>> luts = cfg.linear_lut;
  if (luts.empty()) {
    // Each pair is a peak and an exponent: byte j gives (j / 255)^exponent x peak, so the first
    // curve maps 255 to 220. They serve channels 0 to 3; later channels get the identity table.
    static constexpr float kCurves[4][2] = {{220.0f, 1.2f}, {220.0f, 1.2f}, {190.0f, 1.4f}, {150.0f, 1.5f}};
    for (const auto& c : kCurves) {
      std::vector<float> t(256);
      for (int j = 0; j < 256; ++j) t[j] = std::pow(static_cast<float>(j) / 255.0f, c[1]) * c[0];
      luts.push_back(std::move(t));
    }
  }
  while (luts.size() < cfg.n_channels) luts.push_back(identity_table());
  // With fewer channels than tables, the extra tables stay in the result as they are; the process
  // entry points reject their channel numbers.
  for (std::uint32_t i = 0; i < cfg.n_channels; ++i) {
    auto& t = luts[i];
    if (t.size() != 256) {
      rip_log::log(rip_log::Level::warn, "RipEngine: linear_lut channel ", i, " has ", t.size(),
                   " values; replacing with identity 256-entry LUT");
      t = identity_table();
      continue;
    }
    // NaN and infinities become 0, 300 becomes 255. With 256 finite entries per channel, a source
    // byte can index its table without a bounds check.
    for (float& v : t) v = std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f;
  }
  return luts;
}

// Never below the channel count, and rounded up to 6, 9 or 12: 7 channels with 6 masks give 9,
// while 13 stays 13.
std::uint32_t engine_mask_count(const RipEngineConfig& cfg) {
  const std::uint32_t m = std::max(cfg.n_masks, cfg.n_channels);
  if (m <= 6) return 6;
  if (m <= 9) return 9;
  if (m <= 12) return 12;
  return m;
}

MaskCacheParams mask_params(const RipEngineConfig& cfg, std::uint32_t count) {
  MaskCacheParams p;
  p.tile_w = cfg.tile_w;
  p.tile_h = cfg.tile_h;
  p.n_masks = count;
  p.sigma = cfg.sigma;
  p.version = cfg.mask_version;
  return p;
}

}  // namespace

const char* white_choke_mode_name(WhiteChokeMode mode) {
  switch (mode) {
    case WhiteChokeMode::adaptive: return "adaptive";
    case WhiteChokeMode::hybrid: return "hybrid";
    default: return "production";
  }
}

// Leaves the size, kind, applied flag and pre-threshold plane to the caller. Without light
// protection, light_protected keeps its old content, so the report must be reset beforehand, as
// run does.
void RipStageReport::copy_choke_context(const ChokeContext& choke, bool with_light_protection) {
  static_cast<ChokeParameters&>(*this) = choke;
  if (!with_light_protection) {
    light_protection = ChokeParameters{}.light_protection;
    lightness_threshold = ChokeParameters{}.lightness_threshold;
  }
  colour_present = choke.colour_present;
  protected_pixels = choke.protected_pixels;
  choke_weight = choke.choke_weight;
  colour_keep = choke.colour_keep;
  white_present = choke.white_present;
  white_keep = choke.white_keep;
  if (with_light_protection) light_protected = choke.light_protected;
}

// The members are initialised in declaration order, each from the ones before: prepare_luts throws
// on a bad configuration before the mask cache is constructed.
RipEngine::RipEngine(const RipEngineConfig& config)
    : cfg_(config),
      luts_(prepare_luts(cfg_)),
      mask_count_(engine_mask_count(cfg_)),
      masks_(mask_params(cfg_, mask_count_), cfg_.mask_dir) {}

bool RipEngine::tables_ink_zero() const {
  for (std::uint32_t c = 0; c < cfg_.n_channels && c < luts_.size(); ++c)
    if (!luts_[c].empty() && luts_[c][0] > 0.0f) return true;
  return false;
}

// Configured roles decide alone, and a channel beyond their list is not white. Without roles,
// channels from 4 up are white if there are at least five: 4 and 5 of six, none of four.
bool RipEngine::is_white_channel(int ch) const {
  if (ch < 0) return false;
  if (!cfg_.channel_roles.empty()) {
    return static_cast<std::size_t>(ch) < cfg_.channel_roles.size() && cfg_.channel_roles[ch] == 4;
  }
  return cfg_.n_channels >= 5 && ch >= 4 && static_cast<std::uint32_t>(ch) < cfg_.n_channels;
}

bool RipEngine::uses_device_domain_choke(int ch, const std::uint8_t* coverage) const {
  return ch >= 0 && static_cast<std::uint32_t>(ch) < cfg_.n_channels && !is_white_channel(ch) &&
         cfg_.white_choke.colour_rule() && coverage != nullptr;
}

// Excludes uses_device_domain_choke, since one needs a white channel and the other a non-white
// one. The keep mask must fill the context's whole grid because screening indexes it by device
// pixel.
bool RipEngine::uses_white_choke(int ch, const ChokeContext* choke) const {
  return ch >= 0 && static_cast<std::uint32_t>(ch) < cfg_.n_channels && is_white_channel(ch) &&
         cfg_.white_choke.white_rule() && choke != nullptr && (choke->adaptive || choke->hybrid) &&
         choke->white_keep.size() == std::size_t{choke->width} * choke->height;
}

// At 300 to 720 dpi, 100 source pixels give 240 device columns. The minimum of 1 keeps a narrow
// plane from vanishing when a downscale rounds to 0.
std::uint32_t RipEngine::device_width(std::uint32_t width) const {
  const float r = static_cast<float>(cfg_.src_dpi) / static_cast<float>(cfg_.x_dpi);
  return static_cast<std::uint32_t>(std::max(1L, std::lroundf(static_cast<float>(width) / r)));
}

std::uint32_t RipEngine::device_height(std::uint32_t height) const {
  const float r = static_cast<float>(cfg_.src_dpi) / static_cast<float>(cfg_.y_dpi);
  return static_cast<std::uint32_t>(std::max(1L, std::lroundf(static_cast<float>(height) / r)));
}

// Both ends are rounded by the same formula, so one strip's end is the next one's start, with no
// gap or overlap. At 300 to 720 dpi, source rows [0, 3) own device rows [0, 7) and [3, 6) own [7,
// 14).
void RipEngine::strip_device_rows(std::uint32_t rows, std::uint32_t y0, std::uint32_t height,
                                  std::uint32_t& first, std::uint32_t& end) const {
  const float r = static_cast<float>(cfg_.src_dpi) / static_cast<float>(cfg_.y_dpi);
  const long dev_h = device_height(height);
  const long d0 = std::min(std::lroundf(static_cast<float>(y0) / r), dev_h);
  const long d1 = std::min(std::max(std::lroundf(static_cast<float>(y0 + rows) / r), d0), dev_h);
  first = static_cast<std::uint32_t>(d0);
  end = static_cast<std::uint32_t>(d1);
}

std::uint32_t RipEngine::row_threads(std::uint32_t rows, std::uint32_t width) const {
  return row_thread_count(cfg_.row_threads, rows, width);
}

void RipEngine::build_row_sampling(int src_width, int dev_width) const {
  const float f = static_cast<float>(cfg_.src_dpi) / static_cast<float>(cfg_.x_dpi);
  const auto n = static_cast<std::size_t>(std::max(0, dev_width));
  const float a = static_cast<float>(std::max(0, src_width));
  col_spans_.assign(n, ColumnSpan{});
  col_weights_.clear();
  // An interval f source pixels long touches at most ceil(f) + 1 of them.
  col_weights_.reserve(n * (static_cast<std::size_t>(std::ceil(f)) + 1));
  cached_src_width_ = src_width;
  cached_dev_width_ = dev_width;
  for (std::size_t i = 0; i < n; ++i) {
    const float lo = std::clamp(static_cast<float>(i) * f, 0.0f, a);
    const float hi = std::clamp(static_cast<float>(i + 1) * f, 0.0f, a);
    ColumnSpan& s = col_spans_[i];
    s.offset = col_weights_.size();
    // A column clamped past the source's end keeps count 0 and samples to 0; going on would divide
    // by zero below.
    if (!(lo < hi)) continue;
    const int first = std::max(0, static_cast<int>(std::floor(lo)));
    const int end = std::min(static_cast<int>(std::ceil(hi)), src_width);
    s.first = first;
    s.count = std::max(0, end - first);
    for (int j = first; j < first + s.count; ++j) {
      const float w = std::max(0.0f, std::min(hi, static_cast<float>(j + 1)) -
                                         std::max(lo, static_cast<float>(j)));
      // Dividing by the clipped length makes the weights sum to 1 at the right side too. At 300 to
      // 720 dpi, column 2 covers [0.833, 1.25) and weighs source pixels 0 and 1 by 0.4 and 0.6.
      col_weights_.push_back(w / (hi - lo));
    }
  }
}

// The widths suffice as the key because the resolutions come from cfg_, which is set at
// construction.
void RipEngine::ensure_row_sampling(int src_width, int dev_width) const {
  if (src_width != cached_src_width_ || dev_width != cached_dev_width_)
    build_row_sampling(src_width, dev_width);
}

void RipEngine::resample_row(const std::uint8_t* src_row, float* dst, int dev_width, int channel) const {
  const auto& lut = luts_[static_cast<std::size_t>(channel)];
  const int n = std::min<int>(dev_width, static_cast<int>(col_spans_.size()));
  for (int i = 0; i < n; ++i) {
    const ColumnSpan& s = col_spans_[i];
    float sum = 0.0f;
    const float* w = col_weights_.data() + s.offset;
    // The table is applied before averaging, so ink values are blended rather than source bytes.
    for (int k = 0; k < s.count; ++k) sum += lut[src_row[s.first + k]] * w[k];
    dst[i] = std::clamp(sum, 0.0f, 255.0f);
  }
  for (int i = n; i < dev_width; ++i) dst[i] = 0.0f;
}

// Subtracting row_offset makes the interval relative to the first row in `rows`. dst is cleared
// before the rows are read, so the two must not overlap.
void RipEngine::resample_rows_vertical(const float* rows, std::uint32_t row_count, int dev_width,
                                       std::uint32_t dev_row, float ratio, float row_offset,
                                       float* dst) {
  const float rc = static_cast<float>(row_count);
  const float lo = std::clamp(static_cast<float>(dev_row) * ratio - row_offset, 0.0f, rc);
  const float hi = std::clamp(static_cast<float>(dev_row + 1) * ratio - row_offset, 0.0f, rc);
  const auto w = static_cast<std::size_t>(dev_width);
  if (!(lo < hi)) {
    std::fill(dst, dst + w, 0.0f);
    return;
  }
  const auto first = static_cast<std::uint32_t>(std::max(0.0f, std::floor(lo)));
  // The interval is half-open: hi = 2.0 ends at row 1, not row 2.
  const auto last = static_cast<std::uint32_t>(std::min(std::ceil(hi), rc)) - 1;
  if (first == last) {
    std::copy(rows + first * w, rows + first * w + w, dst);
    return;
  }
  std::fill(dst, dst + w, 0.0f);
  for (std::uint32_t j = first; j <= last; ++j) {
    const float weight = std::max(0.0f, std::min(hi, static_cast<float>(j + 1)) -
                                            std::max(lo, static_cast<float>(j))) / (hi - lo);
    const float* row = rows + j * w;
    for (std::size_t x = 0; x < w; ++x) dst[x] += row[x] * weight;
  }
}

}  // namespace ryn
