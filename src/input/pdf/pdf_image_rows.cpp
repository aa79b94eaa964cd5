#include "input/pdf/pdf_image_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace ryn::pdf_detail {
namespace {

// The grid device positions are kept to, in device rows: far finer than a sample of any image
// the limits let through, far coarser than the rounding of a band's device space.
constexpr double kGrid = 65536.0;

double on_grid(double value) { return std::round(value * kGrid) / kGrid; }

int clamped_floor(double value, int lo, int hi) {
  if (!(value > lo)) return lo;  // also NaN
  if (value >= hi) return hi;
  return std::clamp(static_cast<int>(std::floor(value)), lo, hi);
}

int clamped_ceil(double value, int lo, int hi) {
  if (!(value > lo)) return lo;
  if (value >= hi) return hi;
  return std::clamp(static_cast<int>(std::ceil(value)), lo, hi);
}

}  // namespace

ImageAxes image_axes(const double* m) {
  ImageAxes axes;
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(m[i])) return axes;
  }
  if (m[1] == 0.0 && m[2] == 0.0 && m[0] != 0.0 && m[3] != 0.0) {
    axes.on_pixels = true;  // rows down the device, columns across
  } else if (m[0] == 0.0 && m[3] == 0.0 && m[1] != 0.0 && m[2] != 0.0) {
    axes.on_pixels = true;  // columns down the device, rows across
    axes.columns_down = true;
  }
  return axes;
}

ImageRowPlacement image_row_placement(double edge, double extent, int count, int offset,
                                      bool interpolate) {
  ImageRowPlacement placement;
  placement.origin = on_grid(edge + static_cast<double>(offset));
  // The extent on the grid too: a picture drawn one for one (6,600 samples on 6,600 device
  // pixels, the product of the page's and the picture's matrices a hair off) is one for one.
  const double on_grid_extent = on_grid(extent);
  placement.rows_per_device_row =
      static_cast<double>(count) / (on_grid_extent != 0.0 ? on_grid_extent : extent);
  placement.interpolate = interpolate;
  return placement;
}

DeviceRowSpan image_device_rows(const ImageRowPlacement& p, int count, double lo, double hi) {
  const double far = on_grid(p.origin + static_cast<double>(count) / p.rows_per_device_row);
  const double top = std::max(std::min(p.origin, far), lo);
  const double bottom = std::min(std::max(p.origin, far), hi);
  DeviceRowSpan span;
  if (!(top < bottom)) return span;
  // Every row the image covers any part of (Splash takes the row of the top edge too).
  constexpr int kMost = 1 << 30;
  span.first = clamped_floor(top, -kMost, kMost);
  span.end = std::max(span.first, clamped_ceil(bottom, -kMost, kMost));
  return span;
}

std::vector<DeviceRowBlocks> device_row_blocks(const ImageRowPlacement& p, int count, int step,
                                               DeviceRowSpan rows) {
  std::vector<DeviceRowBlocks> plan;
  if (count <= 0 || step <= 0 || rows.end <= rows.first) return plan;
  plan.resize(static_cast<std::size_t>(rows.end - rows.first));
  const int blocks = static_cast<int>((static_cast<std::int64_t>(count) + step - 1) / step);
  const double k = p.rows_per_device_row / step;  // blocks a device row, signed
  const bool box = std::fabs(p.rows_per_device_row) >= 1.0;
  for (int y = rows.first; y < rows.end; ++y) {
    DeviceRowBlocks& row = plan[static_cast<std::size_t>(y - rows.first)];
    // The device row's extent and middle, in blocks from the image's first row.
    const double a = (static_cast<double>(y) - p.origin) * k;
    const double b = (static_cast<double>(y) + 1.0 - p.origin) * k;
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    const double middle = (static_cast<double>(y) + 0.5 - p.origin) * k;
    if (box) {
      // The blocks whose middles (block + 0.5) fall in lo .. hi.
      row.first = clamped_ceil(lo - 0.5, 0, blocks - 1);
      row.last = std::min(clamped_ceil(hi - 0.5, 0, blocks) - 1, blocks - 1);
      if (row.last < row.first) row.first = row.last = clamped_floor(middle, 0, blocks - 1);
    } else if (p.interpolate) {
      const double at = middle - 0.5;
      row.first = clamped_floor(at, 0, blocks - 1);
      const double toward = at - row.first;
      if (at >= 0.0 && toward > 0.0 && row.first + 1 < blocks) {
        row.last = row.first + 1;
        row.toward_last = toward;
      } else {
        row.last = row.first;
      }
    } else {
      row.first = row.last = clamped_floor(middle, 0, blocks - 1);
    }
  }
  return plan;
}

bool device_rows_blend(const std::vector<DeviceRowBlocks>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const DeviceRowBlocks& row) { return row.last != row.first; });
}

bool device_rows_one_for_one(const std::vector<DeviceRowBlocks>& rows, int blocks) {
  if (rows.size() != static_cast<std::size_t>(std::max(blocks, 0))) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first != static_cast<int>(i) || rows[i].last != rows[i].first) return false;
  }
  return true;
}

bool device_rows_in_order(const std::vector<DeviceRowBlocks>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].last != rows[i].first ||
        rows[i].first != rows.front().first + static_cast<int>(i)) {
      return false;
    }
  }
  return true;
}

namespace {

// The blocks along one axis of the device: low .. high kept (their data gave them, unless not
// `whole`), stride bytes apart, each holding `step` of the image's `count` rows (or columns).
struct BlockAxis {
  int low = 0;
  int high = 0;
  std::size_t stride = 0;
  bool whole = true;
  int step = 1;
  int count = 0;
  int clamped(int block) const { return std::clamp(block, low, high); }
  // The device rows (columns) of the plan whose blocks the data gave: begin .. end - 1. Blocks
  // past the part's own (which it reads with a margin) stand in for their neighbours.
  void drawn(const std::vector<DeviceRowBlocks>& plan, std::size_t& begin, std::size_t& end) const {
    const auto given = [&](const DeviceRowBlocks& row) { return whole || row.last <= high; };
    begin = 0;
    while (begin < plan.size() && !given(plan[begin])) ++begin;
    end = begin;
    while (end < plan.size() && given(plan[end])) ++end;
  }
  // Whether device rows begin .. end - 1 are the blocks in order, one each.
  bool in_order(const std::vector<DeviceRowBlocks>& plan, std::size_t begin,
                std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      if (plan[i].last != plan[i].first ||
          clamped(plan[i].first) != clamped(plan[begin].first) + static_cast<int>(i - begin)) {
        return false;
      }
    }
    return true;
  }
  // The blocks a device row shows (from low) and their weights, which sum to 1.
  void weights(const DeviceRowBlocks& row, std::vector<std::pair<int, float>>& out) const {
    out.clear();
    if (row.toward_last > 0.0) {
      out.emplace_back(clamped(row.first) - low, static_cast<float>(1.0 - row.toward_last));
      out.emplace_back(clamped(row.last) - low, static_cast<float>(row.toward_last));
      return;
    }
    double total = 0.0;
    for (int b = row.first; b <= row.last; ++b) {
      // Each block weighs as many rows as it holds (the image's last may hold fewer).
      const std::int64_t in_block = std::min<std::int64_t>(
          step, static_cast<std::int64_t>(count) - static_cast<std::int64_t>(b) * step);
      const double weight = static_cast<double>(std::max<std::int64_t>(in_block, 1));
      out.emplace_back(clamped(b) - low, static_cast<float>(weight));
      total += weight;
    }
    for (auto& entry : out) entry.second = static_cast<float>(entry.second / total);
  }
};

}  // namespace

DeviceRowSamples device_row_samples(const std::vector<DeviceRowBlocks>& down,
                                    const std::vector<DeviceRowBlocks>& across,
                                    const KeptBlocks& kept, const ImageAxes& axes) {
  DeviceRowSamples out;
  if (kept.kept_rows <= 0 || kept.columns <= 0 || down.empty() || across.empty()) return out;
  // The image's block rows, whose data may have ended, run down the device, or across it
  // turned a quarter; its block columns the other way.
  const BlockAxis rows{kept.first_row_block, kept.first_row_block + kept.kept_rows - 1,
                       kept.row_bytes,       kept.whole,
                       kept.row_step,        kept.height};
  const BlockAxis columns{kept.first_column_block, kept.first_column_block + kept.columns - 1,
                          kept.pixel_bytes,        true,
                          kept.column_step,        kept.width};
  const BlockAxis& d = axes.columns_down ? columns : rows;
  const BlockAxis& a = axes.columns_down ? rows : columns;
  std::size_t down_begin = 0, down_end = 0, across_begin = 0, across_end = 0;
  d.drawn(down, down_begin, down_end);
  a.drawn(across, across_begin, across_end);
  if (down_begin == down_end || across_begin == across_end) return out;
  out.first_row = static_cast<int>(down_begin);
  out.rows = static_cast<int>(down_end - down_begin);
  out.first_column = static_cast<int>(across_begin);
  out.columns = static_cast<int>(across_end - across_begin);

  // The blocks as they stand: the kept rows themselves where the device shows them whole, else
  // the columns it shows of them.
  if (!axes.columns_down && d.in_order(down, down_begin, down_end) &&
      a.in_order(across, across_begin, across_end)) {
    const char* first =
        kept.data +
        static_cast<std::size_t>(d.clamped(down[down_begin].first) - d.low) * kept.row_bytes;
    const int first_column = a.clamped(across[across_begin].first) - a.low;
    if (first_column == 0 && out.columns == kept.columns) {
      out.row_bytes = kept.row_bytes;
      out.data = first;
      return out;
    }
    if (kept.pixel_bytes == 0) return DeviceRowSamples{};
    out.row_bytes = static_cast<std::size_t>(out.columns) * kept.pixel_bytes;
    out.own.resize(static_cast<std::size_t>(out.rows) * out.row_bytes);
    for (int i = 0; i < out.rows; ++i) {
      std::memcpy(out.own.data() + static_cast<std::size_t>(i) * out.row_bytes,
                  first + static_cast<std::size_t>(i) * kept.row_bytes +
                      static_cast<std::size_t>(first_column) * kept.pixel_bytes,
                  out.row_bytes);
    }
    out.data = out.own.data();
    return out;
  }

  // Rows blended down the device only, across as they stand (an image enlarged or reduced down
  // the device alone, or one whose columns Splash scales), of 8-bit samples without a coverage:
  // each row the weighted sum of whole rows of bytes, in fixed point. Samples of fewer than 8
  // bits are taken where each device row shows one row of blocks, unblended (an image enlarged
  // down the device or turned upside down): the row is copied as it stands, its pixels' bytes
  // where they fill whole bytes, else the whole row.
  const bool across_in_order = !axes.columns_down && a.in_order(across, across_begin, across_end);
  const bool packed_rows = kept.pixel_bytes == 0 && across_in_order &&
                           a.clamped(across[across_begin].first) == a.low &&
                           out.columns == kept.columns;
  const bool blendable = !kept.coverage && kept.bits == 8 && kept.pixel_bytes != 0;
  const bool copied_only = packed_rows || (kept.bits < 8 && kept.pixel_bytes != 0);
  if (across_in_order && (blendable || copied_only)) {
    const std::size_t first_byte =
        static_cast<std::size_t>(a.clamped(across[across_begin].first) - a.low) * kept.pixel_bytes;
    out.row_bytes = kept.pixel_bytes == 0
                        ? kept.row_bytes
                        : static_cast<std::size_t>(out.columns) * kept.pixel_bytes;
    out.own.resize(static_cast<std::size_t>(out.rows) * out.row_bytes);
    std::vector<std::pair<int, float>> weights;
    std::vector<std::uint32_t> sums(out.row_bytes);
    constexpr std::uint32_t kOne = 1u << 16;
    for (int i = 0; i < out.rows; ++i) {
      d.weights(down[down_begin + static_cast<std::size_t>(i)], weights);
      auto* dst = reinterpret_cast<unsigned char*>(out.own.data() +
                                                   static_cast<std::size_t>(i) * out.row_bytes);
      const auto row_of = [&](int block) {
        return reinterpret_cast<const unsigned char*>(
            kept.data + static_cast<std::size_t>(block) * kept.row_bytes + first_byte);
      };
      if (weights.size() == 1) {
        std::memcpy(dst, row_of(weights[0].first), out.row_bytes);
        continue;
      }
      if (!blendable) return DeviceRowSamples{};  // samples of fewer than 8 bits never blend
      std::fill(sums.begin(), sums.end(), kOne / 2);
      std::uint32_t given = 0;
      for (std::size_t k = 0; k < weights.size(); ++k) {
        // The weights in 1/65,536ths, the last taking what is left, so that they sum to one.
        const std::uint32_t weight =
            k + 1 == weights.size()
                ? kOne - given
                : static_cast<std::uint32_t>(std::lround(weights[k].second * kOne));
        given += weight;
        const unsigned char* from = row_of(weights[k].first);
        for (std::size_t b = 0; b < out.row_bytes; ++b) sums[b] += weight * from[b];
      }
      for (std::size_t b = 0; b < out.row_bytes; ++b) {
        dst[b] = static_cast<unsigned char>(std::min<std::uint32_t>(sums[b] >> 16, 255));
      }
    }
    out.data = out.own.data();
    return out;
  }

  // Pixels rearranged or blended: whole pixels of 8- or 16-bit samples, blended down the device
  // first (into a row of the blocks across it), then across. Where a coverage comes last, the
  // colours are weighted by it.
  // A pixel's samples: the most components of a colour space, and a coverage.
  constexpr std::size_t kMostSamples = 33;
  if (kept.pixel_bytes == 0 || (kept.bits != 8 && kept.bits != 16) || kept.components < 1 ||
      static_cast<std::size_t>(kept.components) > kMostSamples ||
      static_cast<std::size_t>(kept.components) * (kept.bits / 8) > kept.pixel_bytes) {
    return DeviceRowSamples{};
  }
  out.row_bytes = static_cast<std::size_t>(out.columns) * kept.pixel_bytes;
  out.own.resize(static_cast<std::size_t>(out.rows) * out.row_bytes);
  const bool wide = kept.bits == 16;
  const auto samples = static_cast<std::size_t>(kept.components);
  const std::size_t colours = kept.coverage ? samples - 1 : samples;
  const float most = wide ? 65535.0f : 255.0f;
  const auto sample = [wide](const char* at) -> float {
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    return wide ? static_cast<float>(static_cast<unsigned>(p[0]) << 8 | p[1])
                : static_cast<float>(p[0]);
  };
  const std::size_t sample_bytes = wide ? 2 : 1;
  // The blocks across the device the rows show.
  std::vector<std::vector<std::pair<int, float>>> across_weights(
      static_cast<std::size_t>(out.columns));
  int across_low = a.high - a.low;
  int across_high = 0;
  for (int j = 0; j < out.columns; ++j) {
    auto& w = across_weights[static_cast<std::size_t>(j)];
    a.weights(across[across_begin + static_cast<std::size_t>(j)], w);
    for (const auto& [block, weight] : w) {
      across_low = std::min(across_low, block);
      across_high = std::max(across_high, block);
    }
  }
  const std::size_t span = static_cast<std::size_t>(std::max(0, across_high - across_low + 1));
  std::vector<float> blended(span * samples);  // one device row down, the blocks across
  std::vector<std::pair<int, float>> down_weights;
  for (int i = 0; i < out.rows; ++i) {
    d.weights(down[down_begin + static_cast<std::size_t>(i)], down_weights);
    std::fill(blended.begin(), blended.end(), 0.0f);
    for (const auto& [block, weight] : down_weights) {
      const char* base = kept.data + static_cast<std::size_t>(block) * d.stride;
      for (std::size_t k = 0; k < span; ++k) {
        const char* pixel = base + (static_cast<std::size_t>(across_low) + k) * a.stride;
        float* to = blended.data() + k * samples;
        const float w = kept.coverage ? weight * sample(pixel + colours * sample_bytes) : weight;
        for (std::size_t c = 0; c < colours; ++c) to[c] += w * sample(pixel + c * sample_bytes);
        if (kept.coverage) to[colours] += w;
      }
    }
    auto* dst = reinterpret_cast<unsigned char*>(out.own.data() +
                                                 static_cast<std::size_t>(i) * out.row_bytes);
    for (int j = 0; j < out.columns; ++j, dst += kept.pixel_bytes) {
      std::array<float, kMostSamples> sums{};
      for (const auto& [block, weight] : across_weights[static_cast<std::size_t>(j)]) {
        const float* from = blended.data() + static_cast<std::size_t>(block - across_low) * samples;
        for (std::size_t c = 0; c < samples; ++c) sums[c] += weight * from[c];
      }
      const float covered = kept.coverage ? sums[colours] : 1.0f;
      for (std::size_t c = 0; c < samples; ++c) {
        float value = sums[c];
        if (kept.coverage && c < colours) value = covered > 0.0f ? value / covered : 0.0f;
        if (kept.coverage && c == colours) value = covered;
        const auto v =
            static_cast<unsigned>(std::clamp(value + 0.5f, 0.0f, most));  // rounded, in range
        if (!wide) {
          dst[c] = static_cast<unsigned char>(v);
        } else {
          dst[2 * c] = static_cast<unsigned char>(v >> 8);
          dst[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
        }
      }
    }
  }
  out.data = out.own.data();
  return out;
}

}  // namespace ryn::pdf_detail
