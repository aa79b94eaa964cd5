/*
 * Runs the classical background removal on complete images and checks alpha, masks, planes and
 * reported values together. A pixel whose Lab distance from the background is at most the
 * tolerance becomes a candidate for removal; beyond it, a soft band turns distance into a
 * probability before the final alpha pass. The tests get the background colour and tolerance
 * either from the border or as manual values, which isolates each stage. Both helpers pass the
 * options through the sanitizer first, so the tests see the values as the removal uses them.
 */
#include "ai/background_flat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "background_test_support.h"

namespace ryn {
namespace {

using bgtest::alpha_at;
using bgtest::canvas;
using bgtest::paint;
using bgtest::Pixels;

BackgroundRemovalOptions flat_options() {
  BackgroundRemovalOptions o;
  o.enabled = true;
  o.method = BackgroundRemovalMethod::FlatBackground;
  return sanitize_background_removal_options(o);
}

// The method number is passed apart from o.method and comes back in the result. It also affects
// warnings: with 0 the same image can warn where 1 stays silent.
BackgroundRemovalResult run_flat(const Pixels& p, std::uint32_t w, std::uint32_t h, const BackgroundRemovalOptions& o,
                                 std::int32_t method = 1) {
  return remove_flat_background(p, w, h, sanitize_background_removal_options(o), method, std::nullopt);
}

TEST(ClassicalRemoval, DrawnLogoAndLetterCounter) {
  QELVO_REQUIRE_TOOL("convert", "imagemagick");
  qelvo_test::TempDir dir("bg_flat");
  // The black rectangle touches no side of the image, so the whole border is white and the page is
  // one connected area around it.
  const RgbaImage logo = bgtest::magick_image(dir, "logo.png", "120x90",
                                              {"xc:white", "-fill", "black", "-draw", "rectangle 30,20 90,70"});
  const auto r = run_flat(logo.pixels, logo.width, logo.height, flat_options());
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.provider, "classical_flat_background");
  EXPECT_EQ(r.method, 1);
  EXPECT_EQ(r.background_rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(r.border_verdict, "dominant flat border color");
  EXPECT_EQ(alpha_at(r.rgba, 120, 5, 5), 0);
  // (60, 45) is inside the rectangle; its pixel index in the planes and masks is 45 x 120 + 60 =
  // 5460.
  EXPECT_EQ(alpha_at(r.rgba, 120, 60, 45), 255);
  EXPECT_EQ(r.rgba[(45 * 120 + 60) * 4], 0);  // black stays black
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.planes.size(), 2u);
  EXPECT_EQ(r.planes[0][0], 255);  // candidate plane, then the alpha plane
  EXPECT_EQ(r.planes[1][45 * 120 + 60], 255);
  EXPECT_EQ(r.foreground_mask[45 * 120 + 60], 255);
  EXPECT_EQ(r.background_mask[0], 255);
  // The four classes do not overlap and leave no pixel out, so they add up to the image area.
  EXPECT_EQ(r.alpha_stats.alpha_zero + r.alpha_stats.alpha_weak + r.alpha_stats.alpha_edge + r.alpha_stats.alpha_solid,
            120u * 90);

  // A black "O" on white: its white counter is not connected to the page.
  const RgbaImage o_letter = bgtest::magick_image(
      dir, "o.png", "120x90",
      {"xc:white", "-fill", "none", "-stroke", "black", "-strokewidth", "12", "-draw", "circle 60,45 60,15"});
  auto holes_on = flat_options();
  // The circle has radius 30 and a stroke of 12, so the ring covers about 24 to 36 around (60,
  // 45). The centre is white but enclosed; it goes only while remove_holes is on.
  const auto on = run_flat(o_letter.pixels, 120, 90, holes_on);
  auto holes_off = holes_on;
  holes_off.remove_holes = false;
  const auto off = run_flat(o_letter.pixels, 120, 90, holes_off);
  ASSERT_TRUE(on.success && off.success);
  EXPECT_EQ(alpha_at(on.rgba, 120, 60, 45), 0);
  EXPECT_EQ(alpha_at(off.rgba, 120, 60, 45), 255);
  EXPECT_EQ(alpha_at(off.rgba, 120, 60, 15), 255);  // the stroke
  EXPECT_EQ(alpha_at(off.rgba, 120, 2, 2), 0);
}

// The soft value of a kept pixel is (distance - T) / band.
TEST(ClassicalRemoval, ToleranceAndSoftBand) {
  struct Case {
    float tolerance;
    float band;
    std::array<std::uint8_t, 3> background;
  };
  // The expected bands fit half the tolerance kept within 4..20: 18 gives 9, 6 gives 3 and is
  // raised to 4, 120 gives 60 and is lowered to 20.
  for (const Case c : {Case{18, 9, {255, 255, 255}}, Case{6, 4, {255, 255, 255}}, Case{120, 20, {0, 0, 255}}}) {
    const LabColor bg = srgb_to_lab(c.background[0], c.background[1], c.background[2]);
    std::optional<std::array<std::uint8_t, 3>> probe;
    float d = 0.0f;
    // Searches for a colour whose distance lies well inside the soft band, away from both ends
    // where the value would be cut to 0 or 1. All three loops stop once probe is set, so d still
    // holds the distance of that colour for the check below.
    for (int r = 0; r < 256 && !probe; r += 5) {
      for (int g = 0; g < 256 && !probe; g += 5) {
        for (int b = 0; b < 256 && !probe; b += 5) {
          d = lab_distance(srgb_to_lab(r, g, b), bg);
          if (d > c.tolerance + 0.1f * c.band && d < c.tolerance + 0.9f * c.band) {
            probe = std::array<std::uint8_t, 3>{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
          }
        }
      }
    }
    ASSERT_TRUE(probe) << c.tolerance;
    Pixels p = canvas(9, 9, c.background[0], c.background[1], c.background[2]);
    paint(p, 9, 3, 3, 6, 6, (*probe)[0], (*probe)[1], (*probe)[2]);
    BackgroundRemovalOptions o = flat_options();
    o.method = BackgroundRemovalMethod::ManualColor;
    o.has_manual_color = true;
    o.manual_color_rgb = c.background;
    // A manual colour and a fixed tolerance keep the border detection from changing the values
    // under test.
    o.auto_tolerance = false;
    o.tolerance = c.tolerance;
    const auto r = run_flat(p, 9, 9, o, 3);
    ASSERT_TRUE(r.success);
    EXPECT_FLOAT_EQ(r.tolerance, c.tolerance);
    EXPECT_EQ(r.border_verdict, "manual background color");
    // Pixel (4, 4) is the middle of the painted square. For tolerance 18 and band 9, a distance of
    // 22.5 would give (22.5 - 18) / 9 = 0.5.
    EXPECT_NEAR(r.probability[4 * 9 + 4], (d - c.tolerance) / c.band, 1e-4f) << c.tolerance;
    EXPECT_EQ(r.planes[0][4 * 9 + 4], 0);
  }
}

TEST(ClassicalRemoval, DistanceExactlyTIsACandidate) {
  Pixels p = canvas(9, 9, 255, 255, 255);
  paint(p, 9, 2, 2, 7, 7, 180, 180, 180);
  BackgroundRemovalOptions o = flat_options();
  o.auto_tolerance = false;
  // Taken from the same functions as the removal uses, so the distance meets the tolerance exactly
  // and not just nearly.
  o.tolerance = lab_distance(srgb_to_lab(180, 180, 180), srgb_to_lab(255, 255, 255));
  const auto at_t = run_flat(p, 9, 9, o);
  EXPECT_EQ(at_t.planes[0][4 * 9 + 4], 255);
  EXPECT_EQ(alpha_at(at_t.rgba, 9, 4, 4), 0);
  // The next smaller float is the smallest possible step down; it shows that the limit itself
  // belongs to the background.
  o.tolerance = std::nextafter(o.tolerance, 0.0f);
  const auto below = run_flat(p, 9, 9, o);
  EXPECT_EQ(below.planes[0][4 * 9 + 4], 0);
  EXPECT_GT(alpha_at(below.rgba, 9, 4, 4), 0);
}

TEST(ClassicalRemoval, AlphaModesAndPartlyTransparentInput) {
  Pixels p = canvas(12, 12, 255, 255, 255);
  paint(p, 12, 3, 3, 9, 9, 0, 0, 0, 40);
  // Later paints overwrite single pixels of the square, which leaves input alphas of 40, 220 and
  // 255 to compare.
  paint(p, 12, 5, 5, 6, 6, 0, 0, 0, 220);
  paint(p, 12, 6, 6, 7, 7, 0, 0, 0, 255);
  BackgroundRemovalOptions hard = flat_options();
  hard.alpha_mode = kBackgroundAlphaHardBinary;
  const auto h = run_flat(p, 12, 12, hard);
  EXPECT_EQ(alpha_at(h.rgba, 12, 5, 4), 255);  // input alpha 40, kept: opaque
  EXPECT_EQ(alpha_at(h.rgba, 12, 0, 0), 0);

  BackgroundRemovalOptions soft = flat_options();
  // Feathering and choking would alter alpha near the cut. With both at 0, what remains is the
  // input alpha and its lower limit of 191.
  soft.edge_feather_radius = 0;
  soft.edge_choke = 0;
  const auto s = run_flat(p, 12, 12, soft);
  EXPECT_EQ(alpha_at(s.rgba, 12, 4, 4), 191);  // 40 raised to min_edge_alpha
  EXPECT_EQ(alpha_at(s.rgba, 12, 5, 5), 220);
  EXPECT_EQ(alpha_at(s.rgba, 12, 6, 6), 255);
  EXPECT_EQ(alpha_at(s.rgba, 12, 3, 3), 191);  // no feathering at the cut
}

TEST(ClassicalRemoval, ManualColourWithoutColourDetectsTheBorder) {
  Pixels p = canvas(30, 30, 200, 30, 30);
  paint(p, 30, 10, 10, 20, 20, 0, 0, 0);
  BackgroundRemovalOptions o = flat_options();
  o.method = BackgroundRemovalMethod::ManualColor;  // manual_color_rgb stays white
  // has_manual_color is not set, so the border supplies the red. Had the white default been used,
  // the red page would not have been removed.
  const auto r = run_flat(p, 30, 30, o, 3);
  EXPECT_EQ(r.background_rgb, (std::array<std::uint8_t, 3>{200, 30, 30}));
  EXPECT_EQ(alpha_at(r.rgba, 30, 0, 0), 0);
  EXPECT_EQ(alpha_at(r.rgba, 30, 15, 15), 255);
  EXPECT_EQ(r.method, 3);
}

TEST(ClassicalRemoval, ComplexBorderWarnsOnlyAsAutoFallback) {
  Pixels p = canvas(40, 40, 255, 255, 255);
  paint(p, 40, 0, 0, 40, 20, 0, 0, 0);
  const auto fallback = run_flat(p, 40, 40, flat_options(), 0);
  // A doubtful border does not stop the removal; it only lowers the confidence and, for method 0,
  // adds the warning.
  ASSERT_TRUE(fallback.success);
  EXPECT_LT(fallback.confidence, 0.35f);
  EXPECT_EQ(fallback.warnings, (std::vector<std::string>{kAutoComplexBorderWarning}));
  const auto flat = run_flat(p, 40, 40, flat_options(), 1);
  EXPECT_TRUE(flat.warnings.empty());

  // 40 x 39 pixels need 6240 bytes but the buffer has 6400. Too many bytes are refused just as a
  // mismatch the other way would be, and no partial result is returned.
  const auto wrong = run_flat(p, 40, 39, flat_options());
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.error, "RGBA buffer size does not match image dimensions.");
  EXPECT_TRUE(wrong.rgba.empty());
}

}  // namespace
}  // namespace ryn
