#include "input/pdf/pdf_image_rows.h"

#include <algorithm>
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
    // Rows down the device: columns across, left to right where the unit square's u does.
    axes.on_rows = true;
    axes.across_reversed = m[0] < 0.0;
  } else if (m[0] == 0.0 && m[3] == 0.0 && m[1] != 0.0 && m[2] != 0.0) {
    // Columns down the device: rows across, the first (at v = 1) on the right where m[2] > 0.
    axes.on_rows = true;
    axes.columns_down = true;
    axes.across_reversed = m[2] > 0.0;
  }
  return axes;
}

ImageRowPlacement image_row_placement(double edge, double extent, int count, int band_first_row,
                                      bool interpolate) {
  ImageRowPlacement placement;
  placement.origin = on_grid(edge + static_cast<double>(band_first_row));
  placement.rows_per_device_row = static_cast<double>(count) / extent;
  placement.interpolate = interpolate;
  return placement;
}

DeviceRowSpan image_device_rows(const ImageRowPlacement& p, int count, double y0, double y1) {
  const double far = on_grid(p.origin + static_cast<double>(count) / p.rows_per_device_row);
  const double top = std::max(std::min(p.origin, far), y0);
  const double bottom = std::min(std::max(p.origin, far), y1);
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

DeviceRowSamples device_row_samples(const std::vector<DeviceRowBlocks>& plan,
                                    const KeptBlocks& kept, const ImageAxes& axes) {
  DeviceRowSamples out;
  if (kept.kept_rows <= 0 || kept.columns <= 0 || plan.empty()) return out;
  // Down the device: block rows, whose data may have ended, or block columns, all there. Across:
  // the other.
  const bool columns_down = axes.columns_down;
  const int low = columns_down ? kept.first_column_block : kept.first_row_block;
  const int high = low + (columns_down ? kept.columns : kept.kept_rows) - 1;
  const bool whole = columns_down || kept.whole;
  const std::size_t down_stride = columns_down ? kept.pixel_bytes : kept.row_bytes;
  const std::size_t across_stride = columns_down ? kept.row_bytes : kept.pixel_bytes;
  const int across = columns_down ? kept.kept_rows : kept.columns;
  // A row is drawn when the data gave its blocks; blocks past the part's own (which it reads
  // with a margin) stand in for their neighbours.
  const auto drawn = [&](const DeviceRowBlocks& row) { return whole || row.last <= high; };
  std::size_t begin = 0;
  while (begin < plan.size() && !drawn(plan[begin])) ++begin;
  std::size_t end = begin;
  while (end < plan.size() && drawn(plan[end])) ++end;
  if (begin == end) return out;
  out.first = static_cast<int>(begin);
  out.rows = static_cast<int>(end - begin);
  out.columns = across;
  const auto block_of = [&](int block) { return std::clamp(block, low, high); };
  const auto down_data = [&](int block) {
    return kept.data + static_cast<std::size_t>(block_of(block) - low) * down_stride;
  };

  // Rows as the blocks stand (the image's rows down the device, left to right): the kept rows
  // themselves where each follows the last, else copies.
  const bool as_they_stand = !columns_down && !axes.across_reversed && !device_rows_blend(plan);
  if (as_they_stand) {
    out.row_bytes = kept.row_bytes;
    bool one_for_one = true;
    for (std::size_t i = begin; i < end && one_for_one; ++i) {
      one_for_one =
          block_of(plan[i].first) == block_of(plan[begin].first) + static_cast<int>(i - begin);
    }
    if (one_for_one) {
      out.data = down_data(plan[begin].first);
      return out;
    }
    out.own.resize(static_cast<std::size_t>(out.rows) * out.row_bytes);
    for (std::size_t i = begin; i < end; ++i) {
      std::memcpy(out.own.data() + (i - begin) * out.row_bytes, down_data(plan[i].first),
                  out.row_bytes);
    }
    out.data = out.own.data();
    return out;
  }

  // Pixels rearranged or blended: whole pixels of 8- or 16-bit samples.
  if (kept.pixel_bytes == 0) return DeviceRowSamples{};
  out.row_bytes = static_cast<std::size_t>(across) * kept.pixel_bytes;
  out.own.resize(static_cast<std::size_t>(out.rows) * out.row_bytes);
  const std::size_t sample_bytes = kept.bits == 16 ? 2 : 1;
  const std::size_t samples = static_cast<std::size_t>(std::max(kept.components, 1));
  const double most = kept.bits == 16 ? 65535.0 : 255.0;
  // The offset of across pixel j of a row from the start of its block down the device.
  std::vector<std::size_t> across_at(static_cast<std::size_t>(across));
  for (int j = 0; j < across; ++j) {
    const int block = axes.across_reversed ? across - 1 - j : j;
    across_at[static_cast<std::size_t>(j)] = static_cast<std::size_t>(block) * across_stride;
  }
  const auto sample = [&](const char* pixel, std::size_t c) -> double {
    const auto* p = reinterpret_cast<const unsigned char*>(pixel) + c * sample_bytes;
    if (sample_bytes == 1) return p[0];
    return static_cast<double>(static_cast<unsigned>(p[0]) << 8 | p[1]);
  };
  const auto put = [&](unsigned char* pixel, std::size_t c, double value) {
    const auto v = static_cast<unsigned>(std::clamp(std::floor(value + 0.5), 0.0, most));
    if (sample_bytes == 1) {
      pixel[c] = static_cast<unsigned char>(v);
    } else {
      pixel[2 * c] = static_cast<unsigned char>(v >> 8);
      pixel[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
    }
  };
  std::vector<std::pair<const char*, double>> weights;  // block down the device, weight
  for (std::size_t i = begin; i < end; ++i) {
    const DeviceRowBlocks& row = plan[i];
    weights.clear();
    if (row.toward_last > 0.0) {
      weights.emplace_back(down_data(row.first), 1.0 - row.toward_last);
      weights.emplace_back(down_data(row.last), row.toward_last);
    } else {
      for (int b = row.first; b <= row.last; ++b) {
        // Each block weighs as many rows as it holds (the image's last may hold fewer).
        const std::int64_t in_block =
            std::min<std::int64_t>(kept.step, static_cast<std::int64_t>(kept.count) -
                                                  static_cast<std::int64_t>(b) * kept.step);
        weights.emplace_back(down_data(b),
                             static_cast<double>(std::max<std::int64_t>(in_block, 1)));
      }
    }
    double total = 0.0;
    for (const auto& weight : weights) total += weight.second;
    auto* dst = reinterpret_cast<unsigned char*>(out.own.data() + (i - begin) * out.row_bytes);
    for (int j = 0; j < across; ++j, dst += kept.pixel_bytes) {
      const std::size_t at = across_at[static_cast<std::size_t>(j)];
      if (weights.size() == 1) {
        std::memcpy(dst, weights[0].first + at, kept.pixel_bytes);
        continue;
      }
      if (!kept.coverage) {
        for (std::size_t c = 0; c < samples; ++c) {
          double sum = 0.0;
          for (const auto& [block, weight] : weights) sum += weight * sample(block + at, c);
          put(dst, c, sum / total);
        }
        continue;
      }
      // Colours weighted by their coverage (the last sample), as the blocks were.
      const std::size_t colours = samples - 1;
      double covered = 0.0;
      for (const auto& [block, weight] : weights) covered += weight * sample(block + at, colours);
      for (std::size_t c = 0; c < colours; ++c) {
        double sum = 0.0;
        for (const auto& [block, weight] : weights) {
          sum += weight * sample(block + at, colours) * sample(block + at, c);
        }
        put(dst, c, covered > 0.0 ? sum / covered : 0.0);
      }
      put(dst, colours, covered / total);
    }
  }
  out.data = out.own.data();
  return out;
}

}  // namespace ryn::pdf_detail
