/*
 * Checks the mask operations, keep/remove hints and grey-fringe cleanup on images small enough to
 * work out by hand. Masks are row-major byte vectors; the table cases draw them as text, '#' for
 * set and '.' for clear, run one operation in place and compare the redrawn result. The matte
 * tests build a fresh scene for each run, because clean_ai_matte edits both the mask and the
 * probabilities, and then read the returned count and the captured log.
 */
#include "ai/background_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "background_test_support.h"

namespace ryn {
namespace {

using bgtest::canvas;
using bgtest::mask_of;
using bgtest::paint;
using bgtest::Pixels;
using bgtest::rows_of;
using Rows = std::vector<std::string>;

TEST(MaskOperations, CasesOnSmallMasks) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t)> op;
    Rows before;
    Rows after;
  };
  // The limit is inclusive: a block of four connected pixels goes, a plus of five stays.
  const auto specks = [](std::vector<std::uint8_t>& m, std::uint32_t w, std::uint32_t h) {
    remove_mask_specks(m, w, h, 4);
  };
  // Enclosed clear areas are filled up to 8 pixels: 3 x 2 = 6 is filled, 3 x 3 = 9 is not. The two
  // clear pixels on the left edge are few enough, but they reach the image border and so are no
  // hole.
  const auto holes = [](std::vector<std::uint8_t>& m, std::uint32_t w, std::uint32_t h) { fill_mask_holes(m, w, h, 8); };
  // Erosion treats everything outside the image as clear. With radius 2 on the full 7 x 7 mask,
  // column 1 is two steps from column -1 (4 <= 4) and goes, while column 2 is three steps away (9
  // > 4) and stays, which leaves 3 x 3. Between equal components, the one met first in row order
  // is kept.
  const Case cases[] = {
      {"2x2 block is a speck, a plus of five stays", specks,
       {"##.....", "##...#.", "....###", ".....#.", "......."},
       {".......", ".....#.", "....###", ".....#.", "......."}},
      {"corner-touching pixels are two specks", specks,
       {"#....", ".#...", ".....", "..###", "..###"}, {".....", ".....", ".....", "..###", "..###"}},
      {"no specks for max 0", [](auto& m, auto w, auto h) { remove_mask_specks(m, w, h, 0); },
       {"#...", "...."}, {"#...", "...."}},
      {"3x2 hole filled, 3x3 hole kept", holes,
       {"#########", "#...#...#", "#...#...#", "#####...#", "#########"},
       {"#########", "#####...#", "#####...#", "#####...#", "#########"}},
      {"hole on the left edge stays", holes, {"####", "..##", "####"}, {"####", "..##", "####"}},
      {"first of two equal components wins", [](auto& m, auto w, auto h) { keep_largest_component(m, w, h); },
       {"##.....", "##..##.", "....##.", "#......"}, {"##.....", "##.....", ".......", "......."}},
      {"choke 1 on a full mask keeps the inner part", [](auto& m, auto w, auto h) { erode_mask_disc(m, w, h, 1); },
       {"#####", "#####", "#####", "#####"}, {".....", ".###.", ".###.", "....."}},
      {"choke 2 removes a 3x3 block", [](auto& m, auto w, auto h) { erode_mask_disc(m, w, h, 2); },
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."},
       {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {"choke 2 on a full mask keeps the centre", [](auto& m, auto w, auto h) { erode_mask_disc(m, w, h, 2); },
       {"#######", "#######", "#######", "#######", "#######", "#######", "#######"},
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
  };
  for (const Case& c : cases) {
    // The width is read from the first row only, so the rows of a case must all have the same
    // length.
    const auto w = static_cast<std::uint32_t>(c.before[0].size());
    const auto h = static_cast<std::uint32_t>(c.before.size());
    std::vector<std::uint8_t> m = mask_of(c.before);
    c.op(m, w, h);
    EXPECT_EQ(rows_of(m, w), c.after) << c.name;
  }
}

TEST(MaskOperations, ChokeTwoCutsTheDiscCorners) {
  // A pixel two steps diagonally from a clear one survives radius 2 (8 > 4): only the disc counts.
  std::vector<std::uint8_t> m(9 * 9, 255);
  // Pixel (2,2) is three steps from the nearest position outside the image, 9 > 4, so only this
  // cleared corner could remove it.
  m[0] = 0;
  erode_mask_disc(m, 9, 9, 2);
  EXPECT_EQ(m[4 * 9 + 4], 255);
  EXPECT_EQ(m[2 * 9 + 2], 255);  // (2,2) is 2,2 from (0,0): 8 > 4
}

TEST(DilateMaskSquare, OnePixelGrowsIntoASquare) {
  std::vector<std::uint8_t> m(7 * 6, 0);
  // Column 5, row 1: radius 2 spans columns 3 to 7 and rows -1 to 3, clipped by the image to
  // columns 3 to 6 and rows 0 to 3.
  m[1 * 7 + 5] = 255;
  const auto d = dilate_mask_square(m, 7, 6, 2);
  EXPECT_EQ(rows_of(d, 7), (Rows{"...####", "...####", "...####", "...####", ".......", "......."}));
  // The grown mask holds 0 or 1, not 0 or 255, so a reader must test for non-zero.
  for (const std::uint8_t v : d) EXPECT_LE(v, 1);
  // Radius 0 returns the input as it is, still with its 255.
  EXPECT_EQ(dilate_mask_square(m, 7, 6, 0), m);
  // 42 bytes do not match 7 x 5 = 35 pixels, which gives an empty result.
  EXPECT_TRUE(dilate_mask_square(m, 7, 5, 2).empty());
}

TEST(Hints, ApplyOnlyAtTheImageSize) {
  BackgroundRemovalOptions o;
  o.hint_width = 3;
  o.hint_height = 1;
  o.hint_mask = {kBackgroundHintKeep, kBackgroundHintRemove, kBackgroundHintKeep};
  std::vector<std::uint8_t> m = {0, 255, 255};
  std::vector<float> p = {0.2f, 0.9f, 0.5f};
  EXPECT_EQ(apply_hints_to_mask(m, &p, o, 3, 1), 2u);  // keep on a set pixel counts nothing
  EXPECT_EQ(m, (std::vector<std::uint8_t>{255, 0, 255}));
  // The third probability rises from 0.5 to 1 although its pixel was not counted: the count
  // follows changes in the mask.
  EXPECT_EQ(p, (std::vector<float>{1.0f, 0.0f, 1.0f}));
  // Keep on 1.0 is no change; remove on 0.5 and keep on NaN are the two that count.
  std::vector<float> q = {1.0f, 0.5f, std::nanf("")};
  EXPECT_EQ(apply_hints_to_probability(q, o, 3, 1), 2u);
  // Another size: nothing changes.
  std::vector<std::uint8_t> wrong = {0, 255, 255, 0, 0, 0};
  EXPECT_EQ(apply_hints_to_mask(wrong, nullptr, o, 3, 2), 0u);
  EXPECT_EQ(wrong, (std::vector<std::uint8_t>{0, 255, 255, 0, 0, 0}));
}

// A 40 x 40 light-grey page (neutral border) with a subject mask covering the middle; the mask's
// fringe ring is grey like the page and the probability chosen by the caller.
struct MatteScene {
  static constexpr std::uint32_t kSize = 40;
  Pixels rgba = canvas(kSize, kSize, 200, 200, 200);
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kSize * kSize, 0);
  std::vector<float> probability = std::vector<float>(kSize * kSize, 0.0f);

  // Red covers 10 to 29 and the mask 9 to 30, so a one-pixel grey frame lies inside the mask.
  MatteScene() {
    paint(rgba, kSize, 10, 10, 30, 30, 180, 20, 20);  // red subject
    for (std::uint32_t y = 9; y < 31; ++y) {
      for (std::uint32_t x = 9; x < 31; ++x) {
        mask[y * kSize + x] = 255;
        probability[y * kSize + x] = 0.99f;
      }
    }
  }
  // Gives a one-pixel square outline a probability and a grey level, leaving alpha and mask alone.
  // Inset 0 runs from 9 to 30, 22 pixels a side, so 4 x 21 = 84 pixels, the removal count the
  // tests expect. Inset 1 paints over the outermost red pixels.
  void ring(std::uint32_t inset, float p, std::uint8_t grey) {
    const std::uint32_t lo = 9 + inset, hi = 30 - inset;
    for (std::uint32_t y = lo; y <= hi; ++y) {
      for (std::uint32_t x = lo; x <= hi; ++x) {
        if (x != lo && x != hi && y != lo && y != hi) continue;
        probability[y * kSize + x] = p;
        std::uint8_t* q = rgba.data() + (y * kSize + x) * 4;
        q[0] = q[1] = q[2] = grey;
      }
    }
  }
};

TEST(CleanAiMatte, RemovesConnectedGreyFringeOnly) {
  bgtest::LogCapture log;
  struct Case {
    const char* name;
    float fringe_probability;
    std::uint64_t removed;
  };
  for (const Case c : {Case{"0.9 is below keep 0.93", 0.9f, 84}, Case{"0.95 survives", 0.95f, 0}}) {
    MatteScene s;
    s.ring(0, c.fringe_probability, 198);
    BackgroundRemovalOptions o;
    EXPECT_EQ(clean_ai_matte(s.rgba, s.kSize, s.kSize, o, s.mask, s.probability), c.removed) << c.name;
    if (c.removed) {
      EXPECT_EQ(s.mask[9 * s.kSize + 9], 0);
      EXPECT_EQ(s.probability[9 * s.kSize + 9], 0.0f);
      EXPECT_EQ(s.mask[15 * s.kSize + 15], 255);  // the red subject stays
    }
  }
  const auto lines = log.with("Background removal AI matte cleanup: removed=");
  // Two runs but one line: the run that removes nothing logs no summary.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("removed=84 tolerance=28 clusters=1 max_keep_probability=0.93"), std::string::npos)
      << lines[0];

  // Tolerance 40 without auto: tol = min(46, 34).
  MatteScene s;
  s.ring(0, 0.5f, 198);
  BackgroundRemovalOptions o;
  o.tolerance = 40.0f;
  o.auto_tolerance = false;
  EXPECT_EQ(clean_ai_matte(s.rgba, s.kSize, s.kSize, o, s.mask, s.probability), 84u);
  EXPECT_NE(log.with("tolerance=34 ")[0].find("removed=84"), std::string::npos);
}

TEST(CleanAiMatte, GreyRingBehindConfidentPixelsIsSpared) {
  MatteScene s;
  // Removal works inward from the outside through candidate pixels, so this ring shields the grey
  // one behind it.
  s.ring(0, 0.99f, 30);   // confident dark outer ring: not a candidate
  s.ring(1, 0.5f, 198);   // grey fringe inside it, reachable only through the confident ring
  BackgroundRemovalOptions o;
  EXPECT_EQ(clean_ai_matte(s.rgba, s.kSize, s.kSize, o, s.mask, s.probability), 0u);
  EXPECT_EQ(s.mask[10 * s.kSize + 10], 255);
}

TEST(CleanAiMatte, SkippedForSmallOrColouredBorders) {
  // 63 border samples: a 2 x 32 strip minus one transparent pixel (transparent ones are skipped).
  Pixels small = canvas(2, 32, 200, 200, 200);
  small[3] = 0;
  std::vector<std::uint8_t> m(64, 255);
  // 0.5 is below the keep limit of 0.93, so confidence alone would not spare these pixels.
  std::vector<float> p(64, 0.5f);
  EXPECT_FALSE(is_neutral_border(small, 2, 32, {}));
  EXPECT_EQ(clean_ai_matte(small, 2, 32, {}, m, p), 0u);
  // 69 % neutral samples: 100 x 1 strip, 69 grey and 31 red pixels.
  Pixels strip = canvas(100, 1, 200, 200, 200);
  paint(strip, 100, 69, 0, 100, 1, 220, 10, 10);
  EXPECT_FALSE(is_neutral_border(strip, 100, 1, {}));
  // Pixel 69 turns grey, making 70 of 100 samples neutral, which is enough.
  paint(strip, 100, 69, 0, 70, 1, 200, 200, 200);
  EXPECT_TRUE(is_neutral_border(strip, 100, 1, {}));
}

}  // namespace
}  // namespace ryn
