// A real artwork with anti-aliased edges from Debian's openclipart-png through the effects.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "rip/engine/alpha_effects.h"

namespace ryn {
namespace {

constexpr const char* kArtwork = "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png";

// A missing file only skips the test locally, but when CI is exactly "true" it also records a
// failure. ADD_FAILURE does not return, so the caller still gets false and skips before it decodes
// a path that does not exist.
bool artwork_available() {
  if (std::filesystem::exists(kArtwork)) return true;
  const char* ci = ::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << kArtwork << " is missing: install openclipart-png (scripts/install-deps)";
  }
  return false;
}

TEST(ArtworkEffects, DotsKeepSolidAndClearPixelsAndLeaveNoPartialAlpha) {
  if (!artwork_available()) GTEST_SKIP() << "openclipart-png is not installed";
  const RgbaImage art = decode_png_rgba(kArtwork);
  std::size_t partial = 0;
  // Alpha is the fourth byte of each pixel, and the comparison adds 0 or 1. Without a partial
  // pixel the checks below would pass and prove nothing about edges.
  for (std::size_t k = 3; k < art.pixels.size(); k += 4) partial += art.pixels[k] != 0 && art.pixels[k] != 255;
  ASSERT_GT(partial, 0u) << "the artwork has no anti-aliased edge";

  ImageProcessingSettings s;
  s.halftone_enabled = true;
  s.halftone_pattern = kHalftonePatternGridDots;
  std::vector<std::uint8_t> img = art.pixels;
  AlphaEffectStats stats;
  std::string error;
  ASSERT_TRUE(apply_halftone_effect(img, art.width, art.height, s, &stats, &error)) << error;
  for (std::size_t k = 0; k < img.size(); k += 4) {
    const std::uint8_t a = art.pixels[k + 3];
    ASSERT_TRUE(img[k + 3] == 0 || img[k + 3] == 255) << k / 4;
    if (a == 0 || a == 255) {
      ASSERT_EQ(img[k + 3], a) << k / 4;
    }
  }
  // Each partial pixel is decided once, to opaque or to transparent, so the two counters add up to
  // their number.
  EXPECT_EQ(stats.halftone_opaque + stats.halftone_transparent, partial);
  EXPECT_EQ(stats.cleared_alpha, 0u);  // halftone on: no cleanup
}

TEST(ArtworkEffects, KnockoutOfTheCommonestColourTakesExactlyThatColour) {
  if (!artwork_available()) GTEST_SKIP() << "openclipart-png is not installed";
  const RgbaImage art = decode_png_rgba(kArtwork);
  std::map<std::uint32_t, std::size_t> counts;
  for (std::size_t k = 0; k < art.pixels.size(); k += 4) {
    if (art.pixels[k + 3] != 255) continue;
    // Packs the pixel as 0xRRGGBB, the form given to knockout_color_rgb: (1, 2, 3) becomes
    // 0x010203.
    ++counts[(std::uint32_t{art.pixels[k]} << 16) | (std::uint32_t{art.pixels[k + 1]} << 8) | art.pixels[k + 2]];
  }
  ASSERT_FALSE(counts.empty());
  std::uint32_t target = 0;
  std::size_t best = 0;
  for (const auto& [rgb, n] : counts) {
    // The map runs in ascending order and the comparison is strict, so a tie goes to the smaller
    // colour value.
    if (n > best) {
      best = n;
      target = rgb;
    }
  }
  ImageProcessingSettings s;
  // With the cleanup off, a changed alpha can only come from the knockout.
  s.post_upscale_alpha_cleanup_enabled = false;
  s.color_knockout_enabled = true;
  s.knockout_color_rgb = target;
  s.knockout_tolerance_pct = 0.0f;
  s.knockout_softness_pct = 0.0f;
  std::vector<std::uint8_t> img = art.pixels;
  AlphaEffectStats stats;
  ASSERT_TRUE(apply_halftone_effect(img, art.width, art.height, s, &stats));
  std::uint64_t cleared = 0;
  for (std::size_t k = 0; k < img.size(); k += 4) {
    const std::uint32_t rgb =
        (std::uint32_t{art.pixels[k]} << 16) | (std::uint32_t{art.pixels[k + 1]} << 8) | art.pixels[k + 2];
    const bool hit = rgb == target && art.pixels[k + 3] != 0;
    cleared += hit;
    ASSERT_EQ(img[k + 3], hit ? 0 : art.pixels[k + 3]) << k / 4;
    // The range stops before the alpha byte: the colour stays even where the pixel was cleared.
    ASSERT_TRUE(std::equal(&img[k], &img[k + 3], &art.pixels[k])) << k / 4;
  }
  // best counts opaque pixels only, while partly transparent pixels of the target colour are
  // cleared too.
  EXPECT_GE(cleared, best);
  EXPECT_EQ(stats.knockout_cleared, cleared);
  EXPECT_EQ(stats.knockout_softened, 0u);
}

}  // namespace
}  // namespace ryn
