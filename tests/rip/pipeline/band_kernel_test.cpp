// The row kernels of the band compositor against the generic per-pixel procedure: for every plan
// and size below both must leave the same bytes in every plane and in the spot-white marker of a
// strip (pre-filled with a pattern, so that pixels a kernel must not touch are checked too).

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "rip/pipeline/compositor_internals.h"
#include "rip/pipeline/compositor_test_support.h"

namespace ryn {
namespace {

using test::make_image;
namespace role = channel_role;

// One source layout with the settings that pick its path through the compositor. rgb, alpha and
// spot decide which channels random_image builds; white, linear, channels and colour go into the
// compositor's configuration unchanged.
struct PlanCase {
  const char* name;
  bool rgb;
  bool alpha;
  bool spot;  // a white spot channel in the source
  WhiteGenerationMode white;
  bool linear;
  OutputChannelMap channels;
  // Takes effect only where the plan is an upscale: the test then overwrites the plan's
  // nearest_white and nearest_coverage with it, so both branches are reached whatever the random
  // pixels would have been classified as.
  bool nearest_white;  // what the white classification would say of an upscaled item
  ResamplingMode colour = ResamplingMode::smooth;
  // Compared with ItemRowSampler::fast(). A plan with false here is still composed with
  // BandKernel::fastest, which must then leave the generic bytes as well.
  bool row_kernel = true;  // whether the row kernel serves the plan
};

const OutputChannelMap kKCMYW = {OutputChannel::K, OutputChannel::C, OutputChannel::M,
                                 OutputChannel::Y, OutputChannel::W};
const OutputChannelMap kCMYKW = {OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                                 OutputChannel::K, OutputChannel::W};
const OutputChannelMap kWithoutWhite = {OutputChannel::Y, OutputChannel::C, OutputChannel::M,
                                        OutputChannel::K};
// White comes first and an Off entry sits between the inks, so a kernel that assumes colour planes
// first, or output positions without gaps, writes to the wrong plane.
const OutputChannelMap kSparse = {OutputChannel::W, OutputChannel::Off, OutputChannel::K,
                                  OutputChannel::C, OutputChannel::M, OutputChannel::Y};
const OutputChannelMap kWithSpot = {OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                                    OutputChannel::K, OutputChannel::W, OutputChannel::Spot1};

// The names become part of the test names and their first letter goes into the image seed. The
// last two rows are the ones the row kernel does not serve: hard colour resampling, and an output
// plane beyond the four inks and white.
const PlanCase kPlans[] = {
    {"rgba_auto", true, true, false, WhiteGenerationMode::Auto, false, kKCMYW, false},
    {"rgba_linear", true, true, false, WhiteGenerationMode::Auto, true, kCMYKW, false},
    {"rgba_nearest_white", true, true, false, WhiteGenerationMode::Auto, false, kKCMYW, true},
    {"rgba_linear_nearest", true, true, false, WhiteGenerationMode::Alpha, true, kCMYKW, true},
    {"rgb_opaque", true, false, false, WhiteGenerationMode::Auto, false, kKCMYW, false},
    {"rgb_opaque_linear", true, false, false, WhiteGenerationMode::Alpha, true, kSparse, false},
    {"rgb_spot", true, false, true, WhiteGenerationMode::Auto, false, kKCMYW, false},
    {"rgb_spot_nearest", true, false, true, WhiteGenerationMode::Auto, false, kCMYKW, true},
    {"rgba_spot", true, true, true, WhiteGenerationMode::Auto, false, kKCMYW, false},
    {"rgba_spot_linear", true, true, true, WhiteGenerationMode::SpotOnly, true, kCMYKW, false},
    {"rgba_no_white", true, true, false, WhiteGenerationMode::None, false, kWithoutWhite, false},
    {"rgba_spot_only_without_spot", true, true, false, WhiteGenerationMode::SpotOnly, false,
     kKCMYW, false},
    {"cmyk", false, false, false, WhiteGenerationMode::Auto, false, kKCMYW, false},
    {"cmyka", false, true, false, WhiteGenerationMode::Alpha, false, kCMYKW, false},
    {"cmyka_spot", false, true, true, WhiteGenerationMode::Auto, false, kSparse, true},
    {"rgba_hard", true, true, false, WhiteGenerationMode::Auto, false, kKCMYW, false,
     ResamplingMode::hard, false},
    {"rgba_extra_plane", true, true, false, WhiteGenerationMode::Auto, false, kWithSpot, false,
     ResamplingMode::smooth, false},
};

// Source size, placed size and position of the item. The strip's extent quoted below is set in
// patterned_strip, so a change there moves what these rows cover.
struct SizeCase {
  const char* name;
  std::uint32_t src_w, src_h;
  std::uint32_t out_w, out_h;
  std::int64_t x0, y0;  // item origin on the sheet; the strip is rows [10, 50) of 70 columns
  CropRect crop;        // requested crop, zero size: the whole source
  // The held band is held_first up to, but not including, held_first + held_rows: 6 and 15 give
  // rows 6 to 20, 12 and 30 give rows 12 to 41.
  std::uint32_t held_first = 0, held_rows = 0;  // a band of source rows only (0 rows: all)
};

// Two rows cross the strip's edges. partly_outside starts at column -7 and row 2, so its first 7
// columns and first 8 rows are cut off; cropped covers rows 35 to 53, so its last 4 fall below the
// strip. cropped_scaled and odd_scale enlarge across while they reduce down.
const SizeCase kSizes[] = {
    {"one_to_one", 37, 23, 37, 23, 5, 14, {}},
    {"upscale", 20, 13, 53, 31, 3, 12, {}},
    {"downscale", 61, 47, 23, 17, 9, 20, {}},
    // Area means across only, down only (the other axis enlarged), and ten samples a pixel.
    {"reduced_across", 61, 20, 23, 31, 9, 20, {}},
    {"reduced_down", 20, 61, 31, 23, 3, 12, {}},
    {"reduced_tenfold", 230, 170, 23, 17, 9, 20, {}},
    {"cropped_reduced", 90, 80, 21, 15, 4, 8, {11, 3, 70, 61}},
    {"odd_scale", 31, 29, 40, 22, 2, 11, {}},
    {"thin_source", 1, 9, 5, 12, 1, 10, {}},
    {"partly_outside", 40, 30, 52, 44, -7, 2, {}},
    {"cropped", 50, 40, 26, 19, 30, 35, {7, 5, 26, 19}},
    {"cropped_scaled", 50, 40, 33, 25, 4, 8, {11, 3, 21, 30}},
    // Only source rows 6..20 held: rows outside read as missing pixels (generic procedure).
    {"row_band", 30, 28, 30, 28, 6, 10, {}, 6, 15},
    {"row_band_scaled", 30, 28, 45, 37, 6, 9, {}, 5, 14},
    {"row_band_reduced", 60, 56, 20, 18, 6, 10, {}, 12, 30},
};

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types. Without them a failing parameter is printed as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// Random pixels; alpha mostly constant over 3 x 3 blocks (0, 255 or a middle value) so that both
// equal and mixed alphas meet under one output pixel, with single pixels varied.
LoadedImage random_image(const PlanCase& plan, std::uint32_t w, std::uint32_t h,
                         std::uint32_t seed) {
  // The order is fixed: colours, then white, then alpha. The spot write further down relies on it,
  // finding white at ch - 2 with alpha and at ch - 1 without.
  std::vector<std::uint8_t> roles;
  if (plan.rgb)
    roles = {role::kNone, role::kNone, role::kNone};
  else
    roles = {role::kCyan, role::kMagenta, role::kYellow, role::kBlack};
  if (plan.spot) roles.push_back(role::kWhite);
  const int alpha_at = plan.alpha ? static_cast<int>(roles.size()) : -1;
  if (plan.alpha) roles.push_back(role::kAlpha);
  // The standard leaves the algorithm of uniform_int_distribution open, so the pixels can differ
  // between standard libraries. That does no harm, as both kernels read the same image and no
  // expected pixel values are stored.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::size_t ch = roles.size();
  std::vector<std::uint8_t> px(std::size_t{w} * h * ch);
  for (auto& v : px) v = static_cast<std::uint8_t>(byte(rng));
  // Rounded up so that a partial block at the right or bottom edge has an entry: a width of 37
  // gives 13 blocks, and column 36 reads block 12.
  const std::uint32_t bw = (w + 2) / 3, bh = (h + 2) / 3;
  std::vector<std::uint8_t> block(std::size_t{bw} * bh);
  for (auto& b : block) {
    const int kind = byte(rng) % 3;
    // The middle values run from 1 to 254, since byte % 254 is at most 253, so this kind can never
    // turn into a fully clear or fully opaque block.
    b = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(rng) % 254);
  }
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * ch];
      // About four pixels in five take their block's alpha; the others keep the random byte from
      // the first fill.
      if (alpha_at >= 0 && byte(rng) % 5 != 0) p[alpha_at] = block[(y / 3) * bw + x / 3];
      // White spot values of 0 and 255 too (full white, none).
      if (plan.spot && byte(rng) % 3 == 0)
        p[ch - (plan.alpha ? 2 : 1)] = static_cast<std::uint8_t>(byte(rng) % 2 ? 0 : 255);
    }
  return make_image(w, h, plan.rgb, roles, std::move(px));
}

// Builds the strip both kernels start from: 70 columns by 40 rows, beginning at sheet row 10. The
// width of 70 is repeated in the test's configuration and in its failure messages, and has to
// change with them.
ComposedStrip patterned_strip(const std::vector<std::uint32_t>& channels) {
  ComposedStrip s;
  s.width = 70;
  s.rows = 40;
  s.y0 = 10;
  s.channels = channels;
  s.plane_count = static_cast<std::uint32_t>(channels.size());
  const std::size_t len = std::size_t{s.width} * s.rows;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    std::vector<std::uint8_t> plane(len);
    // Neighbours differ by 7 and planes by 31, modulo 256: byte 2 of plane 1 is 14 + 31 = 45. A
    // byte copied from the next column, row or plane therefore shows up as a difference.
    for (std::size_t j = 0; j < len; ++j) plane[j] = static_cast<std::uint8_t>(j * 7 + i * 31);
    s.planes.push_back(std::move(plane));
  }
  s.spot_white_marker.assign(len, 77);
  return s;
}

class BandKernelTest : public ::testing::TestWithParam<std::tuple<PlanCase, SizeCase>> {};

// Makes two comparisons: whole strips composed by either kernel, then single rows from
// sample_item_row against ItemRowSampler. The second names the row and column where sampling
// departs, before blending can hide it.
TEST_P(BandKernelTest, RowKernelEqualsGenericProcedure) {
  const PlanCase& plan_case = std::get<0>(GetParam());
  const SizeCase& size = std::get<1>(GetParam());
  StripCompositorConfig cfg = test::small_config(70.0f);
  cfg.output_channel_map = plan_case.channels;
  cfg.white_generation_mode = plan_case.white;
  cfg.color_linear_light = plan_case.linear;
  cfg.color_resampling_mode = plan_case.colour;
  StripCompositor c(cfg);

  // Plans with the same channels and the same first letter get identical pixels at a given size,
  // so rgba_auto and rgba_linear differ only in their settings.
  const LoadedImage image = random_image(plan_case, size.src_w, size.src_h,
                                         size.src_w * 131 + size.out_h * 7 + plan_case.name[0]);
  const ImageFacts facts = image_facts_of(image);
  SourceView view = whole_image_view(image);
  if (size.held_rows > 0) {
    // The pointers are moved to the first held row and row_base records the shift; one without the
    // other would read the wrong rows. For row_band with four channels, pixels advances by 6 * 30
    // * 4 = 720 values and white_cov, with one per pixel, by 180.
    view.pixels += std::size_t{size.held_first} * image.width * image.channel_count;
    if (view.white_cov) view.white_cov += std::size_t{size.held_first} * image.width;
    view.row_base = size.held_first;
    view.row_count = size.held_rows;
  }
  const CropRect crop = effective_crop(size.crop.x, size.crop.y, size.crop.width,
                                       size.crop.height, image.width, image.height);
  const ItemRotationGeometry geo = rotation_geometry(0.0, crop.width, crop.height);

  ComposedStrip generic = patterned_strip(c.strip_channel_list());
  ComposedStrip fast = generic;
  // The context and plan are built anew for each strip, so nothing the generic run leaves in them
  // can reach the fast one.
  for (ComposedStrip* strip : {&generic, &fast}) {
    ItemBandContext ctx;
    ctx.compositor = &c;
    ctx.strip = strip;
    ctx.x0 = size.x0;
    ctx.y0 = size.y0;
    ctx.plan = make_item_plan(c, facts, view, crop, geo, size.out_w, size.out_h);
    setup_item_color(c, nullptr, ctx.plan.rgb_input, ctx.rgb_icc, ctx.cmyk_icc, ctx.n,
                     ctx.extra_map, ctx.plan);
    // Has to come before the sampler and the composition below, which both read the plan.
    if (ctx.plan.upscale) ctx.plan.nearest_white = ctx.plan.nearest_coverage = plan_case.nearest_white;
    const bool use_fast = strip == &fast;
    if (use_fast) {
      const ItemRowSampler sampler(ctx.plan, 0, ctx.plan.out_w);
      EXPECT_EQ(sampler.fast(), plan_case.row_kernel);
    }
    compose_item_band(ctx, 0, size.out_h, nullptr,
                      use_fast ? BandKernel::fastest : BandKernel::generic);
  }
  // Row by row, the samples themselves (reused rows, as the band kernel reuses them).
  ItemSamplingPlan plan = make_item_plan(c, facts, view, crop, geo, size.out_w, size.out_h);
  plan.nearest_white = plan.nearest_coverage = plan.upscale && plan_case.nearest_white;
  // A range inside the row checks a sampler that does not start at column 0. thin_source, 5
  // columns wide, gives the empty range 3 to 3; an output narrower than 5 would put xb below xa,
  // and below 2 the unsigned subtraction would wrap.
  const std::uint32_t xa = 3, xb = size.out_w - 2;
  const ItemRowSampler sampler(plan, xa, xb);
  RowSamples reused, fresh;
  // Reset once for all rows, whereas fresh is reset for each one: a value left over from the row
  // before shows up as a mismatch.
  reused.reset(plan);
  for (std::uint32_t y = 0; y < size.out_h; ++y) {
    std::uint32_t f0 = 0, l0 = 0, f1 = 0, l1 = 0;
    fresh.reset(plan);
    sample_item_row(plan, y, xa, xb, fresh, f0, l0);
    sampler.sample(y, reused, f1, l1);
    ASSERT_EQ(f1, f0) << "row " << y;
    ASSERT_EQ(l1, l0) << "row " << y;
    // The colour samples are interleaved and indexed by the item's own column, not by the distance
    // from xa.
    const std::size_t ncol = plan.rgb_input ? 3 : 4;
    for (std::uint32_t x = xa; x < xb; ++x) {
      ASSERT_EQ(reused.covered[x], fresh.covered[x]) << "row " << y << " column " << x;
      ASSERT_EQ(reused.coverage[x], fresh.coverage[x]) << "row " << y << " column " << x;
      ASSERT_EQ(reused.white[x], fresh.white[x]) << "row " << y << " column " << x;
      for (std::size_t k = 0; k < ncol; ++k)
        ASSERT_EQ(reused.colour[x * ncol + k], fresh.colour[x * ncol + k])
            << "row " << y << " column " << x;
    }
  }

  ASSERT_EQ(generic.planes.size(), fast.planes.size());
  // The casts to int make a failure print numbers, not characters. The row reported is relative to
  // the strip; add 10 for the sheet row.
  for (std::size_t i = 0; i < generic.planes.size(); ++i)
    for (std::size_t j = 0; j < generic.planes[i].size(); ++j)
      ASSERT_EQ(int(fast.planes[i][j]), int(generic.planes[i][j]))
          << "plane " << i << " column " << j % 70 << " row " << j / 70;
  EXPECT_EQ(fast.spot_white_marker, generic.spot_white_marker);
  // The item must have left something in the strip for the comparison to mean anything.
  EXPECT_NE(generic.spot_white_marker, patterned_strip(c.strip_channel_list()).spot_white_marker);
}

// GoogleTest needs unique names of letters, digits and underscores, so new table entries must keep
// to these. The first pair gives rgba_auto_one_to_one.
std::string case_name(const ::testing::TestParamInfo<BandKernelTest::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Every plan runs at every size: 17 by 15 makes 255 tests.
INSTANTIATE_TEST_SUITE_P(PlansBySizes, BandKernelTest,
                         ::testing::Combine(::testing::ValuesIn(kPlans), ::testing::ValuesIn(kSizes)),
                         case_name);

}  // namespace
}  // namespace ryn
