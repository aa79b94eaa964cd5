/*
 * Turns the coverage of an image crop into a small grid of covered cells and hands that grid to
 * the contour extraction. For a file it probes the metadata, opens the source, chooses the alpha
 * or the white channel and then samples a few rows or reads the whole crop; an RGBA buffer in
 * memory is scanned directly. One record collects sizes, crop, channel and counters on the way and
 * is moved into the result. When a step fails, the same record goes into a fallback contour with a
 * reason, while a failed sampling attempt only leads to the full read.
 */
#include "nesting/contour_source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/loaded_image.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/sources/raster_source.h"

namespace ryn {
namespace {

constexpr std::string_view kPdfDetail = "PDF contour extraction would require page raster decode";

bool valid_print_size(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w > 1e-9 && h > 1e-9;
}

// The sample index of the first channel with `role`, or -1.
int sample_index_of(const std::vector<ChannelInfo>& channels, std::uint8_t role) {
  for (const ChannelInfo& ch : channels) {
    if (ch.role == role) return ch.index;
  }
  return -1;
}

// b[c] = ceil(c * side / cells) for c < cells, b[cells] = side: the first crop column (or row)
// of each cell.
std::vector<std::uint64_t> cell_bounds(std::uint64_t side, std::uint32_t cells) {
  // Column x falls into cell floor(x * cells / side). For side 10 and 4 cells the bounds are 0, 3,
  // 5, 8, 10, so cell 1 covers columns 3 and 4. The extra last entry lets the end of each cell be
  // read as b[c + 1].
  std::vector<std::uint64_t> b(static_cast<std::size_t>(cells) + 1);
  for (std::uint32_t c = 0; c < cells; ++c) b[c] = (c * side + cells - 1) / cells;
  b[cells] = side;
  return b;
}

// A coverage grid being filled, with a count of the cells each row still has to cover: a cell
// stops being examined at its first covering sample, a row as soon as all its cells are covered.
class GridFill {
 public:
  // Every sample looked at is counted in `samples`.
  GridFill(std::uint32_t cols, std::uint32_t rows, std::uint64_t crop_width,
           std::size_t bytes_per_pixel, std::size_t sample_index, bool invert,
           std::uint8_t threshold, std::uint64_t& samples)
      : grid_(static_cast<std::size_t>(cols) * rows, 0),
        cols_(cols),
        left_(rows, cols),
        bounds_(cell_bounds(crop_width, cols)),
        bpp_(bytes_per_pixel),
        sample_(sample_index),
        invert_(invert),
        threshold_(threshold),
        samples_(samples) {}

  bool row_done(std::uint32_t g) const { return left_[g] == 0; }

  // Crop columns [x0, x1) of grid row g; `pixels` holds the pixel of crop column x0 first.
  void scan(std::uint32_t g, const std::uint8_t* pixels, std::uint64_t x0, std::uint64_t x1) {
    // Spans of one grid row may arrive in pieces and from several source rows; cells only ever
    // change from uncovered to covered, so the results add up.
    if (left_[g] == 0) return;
    std::uint8_t* cells = grid_.data() + static_cast<std::size_t>(g) * cols_;
    // Columns that end at or before x0 have nothing in the span.
    std::uint32_t c = static_cast<std::uint32_t>(
        std::upper_bound(bounds_.begin() + 1, bounds_.end(), x0) - (bounds_.begin() + 1));
    // With bounds 0, 3, 5, 8, 10 and the span [4, 9), the search above yields cell 1 and the loop
    // ends after cell 3, of which only column 8 is examined.
    for (; c < cols_ && bounds_[c] < x1; ++c) {
      if (cells[c] != 0) continue;
      const std::uint64_t from = std::max(bounds_[c], x0);
      const std::uint64_t to = std::min(bounds_[c + 1], x1);
      if (from >= to) continue;
      const std::uint8_t* p = pixels + (from - x0) * bpp_ + sample_;
      for (std::uint64_t x = from; x < to; ++x, p += bpp_) {
        ++samples_;
        const std::uint8_t v = invert_ ? static_cast<std::uint8_t>(255 - *p) : *p;
        // The threshold itself is not coverage: with 10, a value of 10 leaves the cell open and 11
        // covers it.
        if (v > threshold_) {
          cells[c] = 1;
          // Runs once per cell, since covered cells are skipped above; the count therefore cannot
          // drop below 0.
          --left_[g];
          break;
        }
      }
      if (left_[g] == 0) return;
    }
  }

  // Must be asked before take_grid, which moves the cells out.
  bool any_covered() const {
    return std::any_of(grid_.begin(), grid_.end(), [](std::uint8_t v) { return v != 0; });
  }
  CoverageGrid take_grid() { return std::move(grid_); }

 private:
  CoverageGrid grid_;
  std::uint32_t cols_;
  std::vector<std::uint32_t> left_;
  std::vector<std::uint64_t> bounds_;
  std::size_t bpp_;
  std::size_t sample_;
  bool invert_;
  std::uint8_t threshold_;
  // Refers to the caller's counter, which has to outlive the fill.
  std::uint64_t& samples_;
};

struct ReadPlan {
  // Belongs to the open source, so a plan must not outlive it.
  const RasterSourceMetadata& meta;
  PixelCrop crop;
  std::size_t sample_index = 0;
  bool invert = false;
};

bool fail_with(std::string& error, const std::string& source_text, std::string_view fallback) {
  error = source_text.empty() ? std::string(fallback) : source_text;
  return false;
}

// Every crop row into a cols x rows grid, in chunks of at most read_budget_bytes.
bool fill_coverage_grid_native(RasterSource& source, const ReadPlan& plan,
                               const CoverageContourOptions& options, std::uint32_t cols,
                               std::uint32_t rows, CoverageGrid& grid, CoverageContour& record,
                               std::string& error) {
  const RasterSourceMetadata& m = plan.meta;
  const PixelCrop& crop = plan.crop;
  const std::uint64_t bpp = m.channel_count;
  const std::uint64_t row_bytes = crop.width * bpp;
  const std::uint64_t budget = std::max<std::uint64_t>(1, options.read_budget_bytes);
  const bool splits_rows = m.kind == ImageSourceKind::Raster;

  std::uint64_t chunk_width = crop.width;
  // Only a raster source may be read in column pieces; other kinds fail here. With a budget of
  // 1,000,000 bytes, 5 channels and 400,000 columns, a row takes 2,000,000 bytes and is split into
  // pieces of 200,000 columns.
  if (row_bytes > budget) {
    if (!splits_rows) {
      error = "single native source row exceeds contour streaming read budget";
      return false;
    }
    chunk_width = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(crop.width, std::max<std::uint64_t>(1, budget / bpp)));
  }
  // Row reads return the full image width, so they fit only an unsplit crop that spans it.
  const bool whole_rows = chunk_width == crop.width && crop.x == 0 && crop.width == m.width;
  // A region read of a source that decodes whole rows holds those rows while it crops them, so
  // in region mode the rows of a chunk are counted at the image's full row width: the reader's
  // buffer stays within the budget (or one image row) whatever the crop.
  const std::uint64_t held_row_bytes =
      whole_rows ? chunk_width * bpp : std::max(chunk_width, std::uint64_t{m.width}) * bpp;
  // With whole rows of 10,000 bytes and a budget of 1,000,000, a chunk has up to 100 rows; a row
  // larger than the budget still gives 1, so the loop advances.
  const std::uint64_t rows_per_chunk = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(crop.height, std::max<std::uint64_t>(1, budget / held_row_bytes)));

  // Samples and reads are counted as they happen: they survive a failure part way.
  GridFill fill(cols, rows, crop.width, bpp, plan.sample_index, plan.invert,
                options.coverage_threshold, record.samples_examined);
  std::vector<std::uint8_t> buffer;
  std::string source_error;
  // The same split as for columns: height 10 and 4 grid rows put rows 0 to 2 in grid row 0 and
  // rows 3 and 4 in grid row 1.
  const auto grid_row_of = [&](std::uint64_t y) {
    return static_cast<std::uint32_t>(y * rows / crop.height);
  };
  for (std::uint64_t t = 0; t < crop.height; t += rows_per_chunk) {
    const std::uint64_t n = std::min<std::uint64_t>(rows_per_chunk, crop.height - t);
    if (whole_rows) {
      // Cleared for each read, so an older message cannot be reported for this failure.
      source_error.clear();
      if (!source.read_rows(static_cast<std::uint32_t>(crop.y + t), static_cast<std::uint32_t>(n),
                            buffer, &source_error)) {
        return fail_with(error, source_error, "coverage row read failed");
      }
      ++record.read_calls;
      // Checked before scanning, because scan follows raw pointers and would run past a short
      // buffer.
      if (buffer.size() != n * bpp * m.width) {
        error = "coverage rows returned unexpected byte count";
        return false;
      }
      for (std::uint64_t r = 0; r < n; ++r) {
        fill.scan(grid_row_of(t + r), buffer.data() + r * bpp * m.width, 0, crop.width);
      }
      continue;
    }
    for (std::uint64_t x0 = 0; x0 < crop.width; x0 += chunk_width) {
      const std::uint64_t w = std::min<std::uint64_t>(chunk_width, crop.width - x0);
      const RasterRegion region{static_cast<std::uint32_t>(crop.x + x0),
                                static_cast<std::uint32_t>(crop.y + t),
                                static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(n)};
      source_error.clear();
      if (!source.read_region(region, buffer, &source_error)) {
        return fail_with(error, source_error, "coverage region read failed");
      }
      ++record.read_calls;
      if (buffer.size() != w * n * bpp) {
        error = "coverage region returned unexpected byte count";
        return false;
      }
      for (std::uint64_t r = 0; r < n; ++r) {
        fill.scan(grid_row_of(t + r), buffer.data() + r * w * bpp, x0, x0 + w);
      }
    }
  }
  // The output grid is assigned only on success; a failed read leaves it as passed in.
  grid = fill.take_grid();
  return true;
}

// One source row per proxy grid row (the middle row of the band it covers), alpha only. Fails
// when a read fails or no sampled row holds alpha coverage.
bool fill_coverage_grid_sampled_proxy(RasterSource& source, const ReadPlan& plan,
                                      const CoverageContourOptions& options, std::uint32_t cols,
                                      std::uint32_t rows, CoverageGrid& grid,
                                      CoverageContour& record) {
  const RasterSourceMetadata& m = plan.meta;
  const PixelCrop& crop = plan.crop;
  const int alpha = sample_index_of(m.channels, channel_role::kAlpha);
  // Any false from here on sends the caller to the full read, so no error text is produced.
  if (m.width == 0 || m.height == 0 || m.channel_count == 0 || alpha < 0 ||
      alpha >= m.channel_count || crop.width == 0 || crop.height == 0 || cols == 0 || rows == 0 ||
      grid.size() != static_cast<std::size_t>(cols) * rows) {
    return false;
  }
  const std::uint64_t bpp = m.channel_count;
  const std::uint64_t budget = std::max<std::uint64_t>(1, options.read_budget_bytes);
  std::uint64_t chunk_width = crop.width;
  if (bpp * crop.width > budget) {
    chunk_width = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(crop.width, std::max<std::uint64_t>(1, budget / bpp)));
  }
  // Counted locally and copied to the record only on success, so an abandoned attempt does not
  // inflate the counters of the full read.
  std::uint64_t samples = 0;
  std::uint64_t reads = 0;
  GridFill fill(cols, rows, crop.width, bpp, static_cast<std::size_t>(alpha), false,
                options.coverage_threshold, samples);
  std::vector<std::uint8_t> buffer;
  for (std::uint32_t i = 0; i < rows; ++i) {
    // For a crop 1000 rows high and 4 grid rows, this picks rows 125, 375, 625 and 875.
    const std::uint64_t band = (std::uint64_t{i} * crop.height + crop.height / 2) / rows;
    const std::uint64_t sampled = std::min<std::uint64_t>(band, crop.height - 1);
    for (std::uint64_t x0 = 0; x0 < crop.width && !fill.row_done(i); x0 += chunk_width) {
      const std::uint64_t w = std::min<std::uint64_t>(chunk_width, crop.width - x0);
      const RasterRegion region{static_cast<std::uint32_t>(crop.x + x0),
                                static_cast<std::uint32_t>(crop.y + sampled),
                                static_cast<std::uint32_t>(w), 1};
      if (!source.read_region(region, buffer, nullptr) || buffer.size() != bpp * w) return false;
      ++reads;
      fill.scan(i, buffer.data(), x0, x0 + w);
    }
  }
  // Narrow content can lie between the sampled rows, so an empty result is not final: the full
  // read decides.
  if (!fill.any_covered()) return false;
  record.used_sampled_proxy = true;
  record.samples_examined = samples;
  record.read_calls = reads;
  grid = fill.take_grid();
  return true;
}

// The proxy grid: the full grid scaled so that its longer side is at most 128 cells.
void proxy_grid_size(std::uint32_t cols, std::uint32_t rows, std::uint32_t& proxy_cols,
                     std::uint32_t& proxy_rows) {
  proxy_cols = cols;
  proxy_rows = rows;
  const std::uint32_t longer = std::max(cols, rows);
  if (longer <= 128) return;
  // A 512 x 100 grid gives 0.25 and becomes 128 x 25. The lower bound of 1 keeps a very narrow
  // grid, such as 512 x 1, from rounding to no cells.
  const double s = 128.0 / longer;
  proxy_cols = static_cast<std::uint32_t>(std::max(1L, std::lround(cols * s)));
  proxy_rows = static_cast<std::uint32_t>(std::max(1L, std::lround(rows * s)));
}

}  // namespace

// An empty crop means the whole image. Other crops are moved and cut to fit: on a width of 100, x
// 90 with width 30 becomes width 10, and x 150 becomes x 99 with width 1. The early return for a
// zero side also keeps width - 1 from wrapping.
PixelCrop clamp_source_crop(const PixelCrop& crop, std::uint32_t width, std::uint32_t height) {
  if (crop.width == 0 || crop.height == 0 || width == 0 || height == 0) {
    return {0, 0, width, height};
  }
  PixelCrop out;
  out.x = std::min(crop.x, width - 1);
  out.y = std::min(crop.y, height - 1);
  out.width = std::min(crop.width, width - out.x);
  out.height = std::min(crop.height, height - out.y);
  return out;
}

// For a side above 0 there are never more cells than pixels, so each cell holds at least one: a
// side of 300 with a limit of 512 stays 300, and 4000 becomes 512. A limit of 0 counts as 1.
std::uint32_t coverage_grid_side(std::uint32_t crop_side, std::uint32_t max_grid_side) {
  return std::max<std::uint32_t>(1, std::min(std::max<std::uint32_t>(1, max_grid_side), crop_side));
}

CoverageContour read_contour_source_coverage(const ContourSourceRequest& request,
                                             const CoverageContourOptions& options) {
  CoverageContour record;
  const double pw = request.print_width;
  const double ph = request.print_height;
  // Moves the record out, so each call has to be the last use of it, as part of a return.
  const auto fail = [&](ContourFailureReason reason, std::string_view detail) {
    return make_contour_fallback(std::move(record), pw, ph, reason, detail);
  };
  if (!valid_print_size(pw, ph) || request.path.empty()) {
    return fail(ContourFailureReason::invalid_input, "missing source path or print dimensions");
  }
  const auto page = static_cast<std::uint32_t>(request.page);

  ImageMetadata probed;
  try {
    probed = probe_image_metadata(ImageMetaProbeRequest{request.path, page});
  } catch (const std::exception& ex) {
    const std::string_view text = ex.what();
    return fail(ContourFailureReason::coverage_read_failed,
                text.empty() ? "metadata probe failed" : text);
  } catch (...) {
    return fail(ContourFailureReason::coverage_read_failed, "metadata probe failed");
  }
  record.source_width_px = probed.width;
  record.source_height_px = probed.height;
  // A PDF is refused from the probe alone, before a raster source is opened, yet the record still
  // carries its size and clamped crop.
  if (probed.kind == ImageSourceKind::Pdf) {
    record.crop = clamp_source_crop(request.crop, probed.width, probed.height);
    return fail(ContourFailureReason::pdf_source, kPdfDetail);
  }

  std::shared_ptr<RasterSource> source;
  try {
    source = open_raster_source(ImageSourceRef{request.path, page});
  } catch (const std::exception& ex) {
    const std::string_view text = ex.what();
    return fail(ContourFailureReason::unsupported_source,
                text.empty() ? "raster source open failed" : text);
  } catch (...) {
    return fail(ContourFailureReason::unsupported_source, "raster source open failed");
  }
  if (!source) {
    return fail(ContourFailureReason::unsupported_source, "raster source open returned null");
  }

  const RasterSourceMetadata& m = source->metadata();
  // The opened source's size replaces the probed one, and the crop is clamped again, because the
  // reads below use the source's own coordinates.
  record.source_width_px = m.width;
  record.source_height_px = m.height;
  record.crop = clamp_source_crop(request.crop, m.width, m.height);
  if (m.kind == ImageSourceKind::Pdf) return fail(ContourFailureReason::pdf_source, kPdfDetail);
  const PixelCrop crop = record.crop;
  if (m.width == 0 || m.height == 0 || m.channel_count == 0 || crop.width == 0 ||
      crop.height == 0) {
    return fail(ContourFailureReason::invalid_input, "empty raster metadata");
  }

  const int alpha = sample_index_of(m.channels, channel_role::kAlpha);
  const int white = sample_index_of(m.channels, channel_role::kWhite);
  ReadPlan plan{m, crop, 0, false};
  // Alpha comes first; white is tried only when allowed and alpha is unusable. The index test
  // keeps the sample inside the pixel, as scan adds it to the pointer unchecked.
  if (m.has_alpha && alpha >= 0 && alpha < m.channel_count) {
    plan.sample_index = static_cast<std::size_t>(alpha);
    record.used_alpha = true;
  } else if (options.allow_spot_white && white >= 0 && white < m.channel_count) {
    // The white channel is stored inverted: 0 is full white ink.
    plan.sample_index = static_cast<std::size_t>(white);
    plan.invert = true;
    record.used_spot_white = true;
  } else {
    return fail(ContourFailureReason::no_coverage_channel,
                "source has no alpha or spot-white coverage channel");
  }

  const std::uint64_t pixels = std::uint64_t{crop.width} * crop.height;
  if (!source->uses_native_rows() && pixels > options.non_native_pixel_limit) {
    return fail(ContourFailureReason::scan_too_large,
                "non-native row reader would require too much fallback decode work");
  }

  const std::uint32_t cols = coverage_grid_side(crop.width, options.max_grid_side);
  const std::uint32_t rows = coverage_grid_side(crop.height, options.max_grid_side);
  // 16 pixels per cell on average, unless the option sets less: a 512 x 256 grid gives 2,097,152
  // pixels.
  const std::uint64_t proxy_limit =
      std::min<std::uint64_t>(16 * std::uint64_t{cols} * rows, options.proxy_sample_limit);

  if (m.kind == ImageSourceKind::Raster && record.used_alpha && pixels > proxy_limit) {
    std::uint32_t proxy_cols = 0, proxy_rows = 0;
    proxy_grid_size(cols, rows, proxy_cols, proxy_rows);
    CoverageGrid grid(static_cast<std::size_t>(proxy_cols) * proxy_rows, 0);
    // On success the grid has the proxy's size, so the extraction must get that and not cols and
    // rows. On failure the record is unchanged and the full read below starts over.
    if (fill_coverage_grid_sampled_proxy(*source, plan, options, proxy_cols, proxy_rows, grid,
                                         record)) {
      return extract_coverage_contour(grid, proxy_cols, proxy_rows, pw, ph, options,
                                      std::move(record));
    }
  }

  CoverageGrid grid;
  std::string error;
  if (!fill_coverage_grid_native(*source, plan, options, cols, rows, grid, record, error)) {
    return fail(ContourFailureReason::coverage_read_failed,
                error.empty() ? "coverage grid fill failed" : error);
  }
  return extract_coverage_contour(grid, cols, rows, pw, ph, options, std::move(record));
}

// Needs no channel choice: the fourth byte of each RGBA pixel is the coverage. Cells follow the
// same split as for files, but each crop pixel is examined, without stopping early.
CoverageContour read_in_memory_contour_source(const InMemoryContourSource& source,
                                              const CoverageContourOptions& options) {
  CoverageContour record;
  record.source_width_px = source.width;
  record.source_height_px = source.height;
  record.crop = clamp_source_crop(source.crop, source.width, source.height);
  record.used_alpha = true;
  const PixelCrop crop = record.crop;
  const std::uint64_t pixel_count = std::uint64_t{source.width} * source.height;
  // The size is divided rather than the count multiplied, and the 2^62 - 1 limit keeps 4 *
  // pixel_count within 64 bits, so the offsets below cannot wrap. A buffer larger than needed is
  // accepted.
  if (!valid_print_size(source.print_width, source.print_height) ||
      source.pixels.data() == nullptr || source.width == 0 || source.height == 0 ||
      pixel_count > (std::uint64_t{1} << 62) - 1 || source.pixels.size() / 4 < pixel_count ||
      crop.width == 0 || crop.height == 0) {
    return make_contour_fallback(std::move(record), source.print_width, source.print_height,
                                 ContourFailureReason::invalid_input,
                                 "invalid in-memory RGBA contour source");
  }
  const std::uint32_t cols = coverage_grid_side(crop.width, options.max_grid_side);
  const std::uint32_t rows = coverage_grid_side(crop.height, options.max_grid_side);
  CoverageGrid grid(static_cast<std::size_t>(cols) * rows, 0);
  const std::uint8_t* pixels = source.pixels.data();
  for (std::uint64_t y = crop.y; y < std::uint64_t{crop.y} + crop.height; ++y) {
    const std::uint64_t g = (y - crop.y) * rows / crop.height;
    std::uint8_t* cells = grid.data() + g * cols;
    record.samples_examined += crop.width;
    const std::uint8_t* row = pixels + 4 * (y * source.width + crop.x);
    for (std::uint64_t x = 0; x < crop.width; ++x) {
      if (row[4 * x + 3] > options.coverage_threshold) cells[x * cols / crop.width] = 1;
    }
  }
  return extract_coverage_contour(grid, cols, rows, source.print_width, source.print_height,
                                  options, std::move(record));
}

}  // namespace ryn
