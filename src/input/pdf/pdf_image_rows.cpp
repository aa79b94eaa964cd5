#include "input/pdf/pdf_image_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ryn::pdf_detail {
namespace {

// The grid the origin is kept to, in device rows: far finer than a sample of any image the
// limits let through, far coarser than the rounding of a band's device space.
constexpr double kOriginGrid = 65536.0;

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

bool draws_on_device_rows(const double* m) {
  return m[1] == 0.0 && m[2] == 0.0 && m[0] > 0.0 && m[3] != 0.0 && std::isfinite(m[0]) &&
         std::isfinite(m[3]) && std::isfinite(m[4]) && std::isfinite(m[5]);
}

ImageRowPlacement image_row_placement(const double* m, int height, int band_first_row,
                                      bool interpolate) {
  ImageRowPlacement placement;
  // The image's first row is at the top of its unit square (v = 1): device y m[3] + m[5]; a
  // device row of the page is one of the band moved down by band_first_row.
  const double edge = m[3] + m[5] + static_cast<double>(band_first_row);
  placement.origin = std::round(edge * kOriginGrid) / kOriginGrid;
  placement.rows_per_device_row = -static_cast<double>(height) / m[3];
  placement.interpolate = interpolate;
  return placement;
}

DeviceRowSpan image_device_rows(const ImageRowPlacement& p, int height, double y0, double y1) {
  const double far = p.origin + static_cast<double>(height) / p.rows_per_device_row;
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

std::vector<DeviceRowBlocks> device_row_blocks(const ImageRowPlacement& p, int height,
                                               int row_step, DeviceRowSpan rows) {
  std::vector<DeviceRowBlocks> plan;
  if (height <= 0 || row_step <= 0 || rows.end <= rows.first) return plan;
  plan.resize(static_cast<std::size_t>(rows.end - rows.first));
  const int blocks = static_cast<int>((static_cast<std::int64_t>(height) + row_step - 1) / row_step);
  const double k = p.rows_per_device_row / row_step;  // blocks a device row, signed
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
      if (toward > 0.0 && row.first + 1 < blocks && at >= 0.0) {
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
                                    const KeptBlocks& kept) {
  DeviceRowSamples out;
  if (kept.kept <= 0 || plan.empty()) return out;
  const int low = kept.first_block;
  const int high = kept.first_block + kept.kept - 1;
  // A row is drawn when the data gave its blocks; blocks past the part's own (which it reads
  // with a margin) stand in for their neighbours.
  const auto drawn = [&](const DeviceRowBlocks& row) { return kept.whole || row.last <= high; };
  std::size_t begin = 0;
  while (begin < plan.size() && !drawn(plan[begin])) ++begin;
  std::size_t end = begin;
  while (end < plan.size() && drawn(plan[end])) ++end;
  if (begin == end) return out;
  out.first = static_cast<int>(begin);
  out.rows = static_cast<int>(end - begin);
  const auto block_of = [&](int block) { return std::clamp(block, low, high); };

  bool one_for_one = true;
  for (std::size_t i = begin; i < end && one_for_one; ++i) {
    one_for_one = plan[i].last == plan[i].first &&
                  block_of(plan[i].first) == block_of(plan[begin].first) + static_cast<int>(i - begin);
  }
  if (one_for_one) {
    out.data = kept.data + static_cast<std::size_t>(block_of(plan[begin].first) - low) * kept.row_bytes;
    return out;
  }

  out.own.resize(static_cast<std::size_t>(out.rows) * kept.row_bytes);
  const std::size_t sample_bytes = kept.bits == 16 ? 2 : 1;
  const std::size_t pixel_samples = static_cast<std::size_t>(std::max(kept.components, 1));
  const std::size_t pixels = kept.row_bytes / (sample_bytes * pixel_samples);
  const double most = kept.bits == 16 ? 65535.0 : 255.0;
  const auto sample = [&](int block, std::size_t index) -> double {
    const auto* row = reinterpret_cast<const unsigned char*>(
        kept.data + static_cast<std::size_t>(block - low) * kept.row_bytes);
    if (sample_bytes == 1) return row[index];
    return static_cast<double>(static_cast<unsigned>(row[2 * index]) << 8 | row[2 * index + 1]);
  };
  const auto put = [&](unsigned char* row, std::size_t index, double value) {
    const auto v = static_cast<unsigned>(std::clamp(std::floor(value + 0.5), 0.0, most));
    if (sample_bytes == 1) {
      row[index] = static_cast<unsigned char>(v);
    } else {
      row[2 * index] = static_cast<unsigned char>(v >> 8);
      row[2 * index + 1] = static_cast<unsigned char>(v & 0xFF);
    }
  };
  std::vector<std::pair<int, double>> weights;  // block, weight
  for (std::size_t i = begin; i < end; ++i) {
    const DeviceRowBlocks& row = plan[i];
    weights.clear();
    if (row.toward_last > 0.0) {
      weights.emplace_back(block_of(row.first), 1.0 - row.toward_last);
      weights.emplace_back(block_of(row.last), row.toward_last);
    } else {
      for (int b = row.first; b <= row.last; ++b) {
        // Each block weighs as many rows as it holds (the image's last may hold fewer).
        const std::int64_t rows_in =
            std::min<std::int64_t>(kept.row_step, static_cast<std::int64_t>(kept.height) -
                                                      static_cast<std::int64_t>(b) * kept.row_step);
        weights.emplace_back(block_of(b), static_cast<double>(std::max<std::int64_t>(rows_in, 1)));
      }
    }
    double total = 0.0;
    for (const auto& [block, weight] : weights) total += weight;
    auto* dst = reinterpret_cast<unsigned char*>(out.own.data() + (i - begin) * kept.row_bytes);
    for (std::size_t x = 0; x < pixels; ++x) {
      const std::size_t first = x * pixel_samples;
      if (!kept.coverage) {
        for (std::size_t c = 0; c < pixel_samples; ++c) {
          double sum = 0.0;
          for (const auto& [block, weight] : weights) sum += weight * sample(block, first + c);
          put(dst, first + c, sum / total);
        }
        continue;
      }
      // Colours weighted by their coverage (the last sample), as the blocks were.
      const std::size_t colours = pixel_samples - 1;
      double covered = 0.0;
      for (const auto& [block, weight] : weights) covered += weight * sample(block, first + colours);
      for (std::size_t c = 0; c < colours; ++c) {
        double sum = 0.0;
        for (const auto& [block, weight] : weights) {
          sum += weight * sample(block, first + colours) * sample(block, first + c);
        }
        put(dst, first + c, covered > 0.0 ? sum / covered : 0.0);
      }
      put(dst, first + colours, covered / total);
    }
  }
  out.data = out.own.data();
  return out;
}

}  // namespace ryn::pdf_detail
