#pragma once

// The single definition of how an item's source pixels become compose pixels: sample positions,
// rotation, source-pixel mapping, colour / white / coverage sampling and plane assembly. The
// prepared-raster build and both band kernels run these functions, so a prepared raster and a
// directly composed item give the same bytes.
//
// Along an axis on which the item has at least as many compose pixels as source pixels, a compose
// pixel blends the two nearest source pixels (bilinear). Along an axis on which it has fewer (a
// picture finer than the composition, a big photo placed small), a compose pixel takes the mean
// of every source pixel its footprint covers, each weighted by the share of it covered (an area,
// or box, mean): two taps would skip most of the samples and print their tone, not the
// picture's. In such a reduced item colour is averaged weighted by the pixels' coverage (alpha,
// or the white coverage that gives the item its shape), so that the plane assembly's
// multiplication by the mean coverage gives the mean of the premultiplied colour: a transparent
// pixel adds no colour, as it adds no ink where the plain road composes it alone.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings/job_settings_tokens.h"

namespace ryn {

struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ItemRotationGeometry {
  double angle = 0.0;
  double cos_a = 1.0;
  double sin_a = 0.0;
  double min_x = 0.0;
  double min_y = 0.0;
  std::uint32_t box_width = 0;
  std::uint32_t box_height = 0;
  bool rotated = false;
};

struct BilinearPos {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float frac = 0.0f;
};

// One source pixel of an output pixel along one axis and its weight in 1/65536.
struct AxisTap {
  std::uint32_t index = 0;
  std::uint32_t weight = 0;
};

double normalize_degrees(double degrees);
// The item's rotation normalised; 90 when that is 0 and the layout's quarter-turn flag is set.
double effective_item_rotation(double rotation_degrees, bool rotated_flag);
CropRect effective_crop(std::uint32_t req_x, std::uint32_t req_y, std::uint32_t req_w,
                        std::uint32_t req_h, std::uint32_t image_w, std::uint32_t image_h);
ItemRotationGeometry rotation_geometry(double effective_rotation, std::uint32_t crop_w,
                                       std::uint32_t crop_h);
BilinearPos bilinear_source_position(std::uint32_t i, std::uint32_t n, std::uint32_t m);
// The source pixels output index i of n takes over m source pixels, their weights summing to
// 65536: the two bilinear taps (bilinear_source_position) when n >= m, else the area taps of
// the footprint [i m / n, (i + 1) m / n): source pixels floor(i m / n) .. ceil((i + 1) m / n) - 1,
// each weighted by the share of it the footprint covers. Appends to `out`.
void axis_taps(std::uint32_t i, std::uint32_t n, std::uint32_t m, std::vector<AxisTap>& out);
// sRGB code -> linear light in 1/65536 units, and back (nearest code, ties to the upper one).
std::uint32_t linear_light_value(std::uint8_t code);
std::uint8_t linear_light_code(std::uint64_t value);

// Pixels the item samples from: a whole decoded image, or a band of its rows.
struct SourceView {
  const std::uint8_t* pixels = nullptr;     // interleaved, channel_count bytes per pixel
  const std::uint8_t* white_cov = nullptr;  // one byte per pixel of the band, may be null
  std::uint32_t width = 0;                  // source width
  std::uint32_t height = 0;                 // source height
  std::uint16_t channel_count = 0;
  std::uint32_t row_base = 0;   // first source row held
  std::uint32_t row_count = 0;  // rows held
};

// Everything the pixel procedure needs for one item, fixed before its rows are sampled.
struct ItemSamplingPlan {
  SourceView src;
  CropRect crop;
  ItemRotationGeometry geo;
  std::uint32_t out_w = 0;
  std::uint32_t out_h = 0;
  WhiteGenerationMode white_mode = WhiteGenerationMode::Auto;
  ResamplingMode color_mode = ResamplingMode::smooth;
  bool rgb_input = true;
  bool has_spot = false;
  bool coverage_from_white = false;
  bool alpha_usable = false;
  bool white_from_spot = false;
  bool white_from_alpha = false;
  bool reduce = false;  // fewer output columns or rows than the source: area means
  // Averages weighted by each pixel's coverage (alpha, or the white coverage that gives the item
  // its shape): the colour (RGB with alpha always, as the bilinear blend has it; everything in a
  // reduced item), the extra planes and the spot white (reduced items).
  bool weigh_colour = false;
  bool weigh_extra = false;
  bool weigh_white = false;
  bool linear_light = false;
  bool nearest_white = false;
  bool nearest_coverage = false;
  bool has_extra = false;
  bool upscale = false;  // enlarged on an axis and reduced on none
  std::uint8_t plane_layout = 0;
  int alpha_index = -1;
  int colour_index[4] = {-1, -1, -1, -1};
  std::vector<std::uint32_t> planes;  // output channel ids in strip order
  std::vector<int> plane_source;      // image channel feeding each plane, or -1
  std::vector<BilinearPos> col_pos;  // the nearest source column comes from these
  // Per output column its taps (axis_taps): col_taps[col_tap_at[x] .. col_tap_at[x + 1]).
  std::vector<std::uint32_t> col_tap_at;
  std::vector<AxisTap> col_taps;

  // Index (pixel units, relative to the view's first row) or -1.
  std::int64_t map_to_source_pixel(std::uint32_t x, std::uint32_t y) const;
};

// Per-row outputs of the sampling step, out_w entries each.
struct RowSamples {
  std::vector<std::uint8_t> covered;
  std::vector<std::uint8_t> coverage;  // a
  std::vector<std::uint8_t> white;     // W
  std::vector<std::uint8_t> colour;    // 3 (RGB) or 4 (CMYK) bytes per pixel
  std::vector<std::uint8_t> extra;     // planes.size() bytes per pixel, when has_extra
  std::vector<std::uint64_t> sums;     // the area kernel's working sums (any contents)
  void reset(const ItemSamplingPlan& plan);
};

// Fills plan decisions that depend only on the image facts, mode and item size
// (everything except nearest_white / nearest_coverage, which need the classification).
struct ImageFacts {
  bool is_rgb = false;
  bool is_cmyk = false;
  bool has_alpha = false;
  std::uint16_t channel_count = 0;
  int alpha_index = -1;
  int spot_index = -1;
  int colour_index[4] = {-1, -1, -1, -1};
  std::vector<int> spot_channels;  // role-5 channel byte indices in role-list order
};
void plan_decisions(ItemSamplingPlan& plan, const ImageFacts& facts);
// Image channel per output plane (ids 0..4 by role, extra planes by spot order).
std::vector<int> map_planes_to_image_channels(const ImageFacts& facts,
                                              const std::vector<std::uint32_t>& planes);
// The column tables: bilinear positions and the taps of every output column.
void build_column_tables(ItemSamplingPlan& plan);
// The source rows (of the crop, inclusive) output row y reads.
void item_source_rows(const ItemSamplingPlan& plan, std::uint32_t y, std::uint32_t& first,
                      std::uint32_t& last);

// Runs the pixel procedure for columns [x_begin, x_end) of output row y. Returns the covered
// span [first, last) (first == last when empty).
void sample_item_row(const ItemSamplingPlan& plan, std::uint32_t y, std::uint32_t x_begin,
                     std::uint32_t x_end, RowSamples& row, std::uint32_t& first,
                     std::uint32_t& last);

// Samples the rows of one item over columns [x_begin, x_end) with the same bytes as
// sample_item_row. For the common plans (no rotation, smooth colour, no extra planes, 8-bit RGB
// with at least three channels or CMYK) it runs a row kernel: over per-column bilinear taps
// prepared once, or, for a reduced item, sums of whole source rows across each column's area
// taps, weighted down the rows (the same integers as the per-pixel procedure's). A row whose
// source rows the view does not hold, and every other plan, go through sample_item_row. The
// sampler reads the plan it was built from: keep the plan alive and unchanged while it is used. One sampler may serve several threads (sample() is const).
class ItemRowSampler {
 public:
  ItemRowSampler(const ItemSamplingPlan& plan, std::uint32_t x_begin, std::uint32_t x_end,
                 bool allow_fast = true);
  // Whether the row kernel serves this plan.
  bool fast() const { return fast_; }
  // Samples output row y into `row` (any earlier contents; sized by RowSamples::reset for this
  // plan). `first`, `last` and the row's columns [x_begin, x_end) as sample_item_row leaves
  // them in a freshly reset row; other columns may hold earlier rows' values.
  void sample(std::uint32_t y, RowSamples& row, std::uint32_t& first, std::uint32_t& last) const;

  // Which source value a white or coverage tap reads.
  enum class TapSource : std::uint8_t { zero, full, cov, alpha };
  struct Column {
    std::uint32_t p0 = 0;  // source columns of the two taps and of the nearest one
    std::uint32_t p1 = 0;
    std::uint32_t pn = 0;
    std::uint32_t wx = 0;  // weight of the second tap, 16.16
  };

 private:
  bool sample_fast(std::uint32_t y, RowSamples& row, std::uint32_t& first,
                   std::uint32_t& last) const;
  bool sample_area(std::uint32_t y, RowSamples& row, std::uint32_t& first,
                   std::uint32_t& last) const;

  const ItemSamplingPlan& p_;
  std::uint32_t x_begin_ = 0;
  std::uint32_t x_end_ = 0;
  bool fast_ = false;
  TapSource white_ = TapSource::zero;
  TapSource coverage_ = TapSource::zero;  // coverage from white
  bool whole_columns_ = true;             // every column reads one whole source pixel
  bool area_ = false;                     // the reduced item's kernel
  std::vector<Column> cols_;              // x_begin .. x_end
  // The reduced item's column taps in source columns (x_begin .. x_end, from area_tap_at_[x -
  // x_begin]) and the source columns [area_first_, area_end_) they read.
  std::vector<AxisTap> area_taps_;
  std::vector<std::uint32_t> area_tap_at_;
  std::uint32_t area_first_ = 0;
  std::uint32_t area_end_ = 0;
};

// Plane values of one covered pixel. `cmyk` holds C, M, Y, K (converted or sampled);
// `conv` the converter output (n bytes) when an ICC conversion ran, else null; `extra_map`
// the converter extra-output map. Writes planes.size() bytes into `out`.
void assemble_pixel(const ItemSamplingPlan& plan, const std::uint8_t* cmyk,
                    const std::uint8_t* conv, std::uint32_t n, const std::vector<int>& extra_map,
                    std::uint8_t a, std::uint8_t white, const std::uint8_t* extra,
                    std::uint8_t* out);

// Plane values of the covered pixels of columns [first, last) of a sampled row, the same bytes
// assemble_pixel gives, written to planes[i][dx + x] (null planes skipped) and the spot-white
// marker (may be null). `converted` holds n bytes per pixel (its first four are C, M, Y, K).
// Only for plans without extra planes. Returns the pixels written.
std::uint64_t assemble_row(const ItemSamplingPlan& plan, const RowSamples& row,
                           const std::uint8_t* converted, std::uint32_t n, std::uint32_t first,
                           std::uint32_t last, std::uint8_t* const* planes,
                           std::size_t plane_count, std::uint8_t* marker, std::int64_t dx);

}  // namespace ryn
