#include "input/pdf/pdf_spot_white.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "input/pdf/pdf_content_interpreters.h"
#include "input/pdf/pdf_spot_colors.h"
#include "input/sources/raster_source.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::flate;
using qelvo_test::one_page_pdf;
using qelvo_test::pdf_stream;

constexpr const char* kWhiteSep = "[/Separation /White /DeviceCMYK 9 0 R]";
const ryn::PdfBox kBox{0, 0, 200, 100};

// Every pixel inside [x0, x1) x [y0, y1) is 255 and every other pixel 0.
::testing::AssertionResult covers_exactly(const std::vector<std::uint8_t>& plane, std::uint32_t w,
                                          std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
                                          std::uint32_t x1, std::uint32_t y1) {
  if (plane.size() != static_cast<std::size_t>(w) * h) {
    return ::testing::AssertionFailure() << "plane size " << plane.size();
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const std::uint8_t v = plane[static_cast<std::size_t>(y) * w + x];
      if (v != (inside ? 255 : 0)) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(v);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::size_t count_set(const std::vector<std::uint8_t>& plane) {
  std::size_t n = 0;
  for (const auto v : plane) n += v != 0;
  return n;
}

// ---- colour spaces ----

TEST(PdfSpotColors, ColorantKeys) {
  for (const char* name : {"/White", "/Spot#20White", "/White-Ink", "/WHITE_INK", "/spot_white"}) {
    EXPECT_TRUE(ryn::is_white_colorant(ryn::colorant_key(name))) << name;
  }
  for (const char* name : {"/W", "/Wht", "/White#202", "/All", "/None"}) {
    EXPECT_FALSE(ryn::is_white_colorant(ryn::colorant_key(name))) << name;
  }
  EXPECT_FALSE(ryn::is_real_colorant("all"));
  EXPECT_FALSE(ryn::is_real_colorant("none"));
  EXPECT_FALSE(ryn::is_real_colorant(""));
  EXPECT_TRUE(ryn::is_real_colorant("gold"));
}

TEST(PdfSpotColors, MapKeepsWhiteAndLoneSeparations) {
  const ryn::PdfObjectTable none;
  struct Case {
    const char* resources;
    const char* keys;
  } cases[] = {
      {"<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 9 0 R] /CS1 [/Separation /Gold "
       "/DeviceCMYK 9 0 R] >> >>",
       "CS0"},
      {"<< /ColorSpace << /CS1 [/Separation /Spot_1 /DeviceCMYK 9 0 R] >> >>", "CS1"},
      {"<< /ColorSpace << /A [/Separation /Gold /DeviceRGB 1 0 R] /B [/Separation /Silver "
       "/DeviceRGB 1 0 R] >> >>",
       ""},
      {"<< /ColorSpace << /CS2 [/DeviceN [/Cyan /White] /DeviceCMYK 9 0 R] /CS3 [/DeviceN [/Cyan "
       "/Magenta] /DeviceCMYK 9 0 R] >> >>",
       "CS2"},
      {"<< /ColorSpace << /X [/Separation /All /DeviceCMYK 9 0 R] /Y [/Separation /None "
       "/DeviceCMYK 9 0 R] >> >>",
       ""},
      {"<< /ColorSpace << /S#20W [/Separation /Spot#20White /DeviceCMYK 9 0 R] >> >>", "S W"},
      // A lone separation is the white ink only where its name is one a white spot is given;
      // one named after a colour is that colour.
      {"<< /ColorSpace << /CS1 [/Separation /PANTONE#20021#20C /DeviceCMYK 9 0 R] >> >>", ""},
      {"<< /ColorSpace << /CS1 [/Separation /Orange /DeviceCMYK 9 0 R] >> >>", ""},
      {"<< /ColorSpace << /CS1 [/Separation /W /DeviceCMYK 9 0 R] >> >>", ""},
      {"<< /ColorSpace << /CS1 [/Separation /Underbase /DeviceCMYK 9 0 R] >> >>", ""},
      {"<< /ColorSpace << /CS1 [/Separation /White#202 /DeviceCMYK 9 0 R] >> >>", "CS1"},
      {"<< /ColorSpace << /CS1 [/Separation /SPOT#20COLOR#201 /DeviceCMYK 9 0 R] >> >>", "CS1"},
  };
  for (const auto& c : cases) {
    std::string keys;
    for (const auto& [name, info] : ryn::build_spot_color_space_map(c.resources, none)) {
      keys += (keys.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(keys, c.keys) << c.resources;
  }
  const auto map = ryn::build_spot_color_space_map(
      "<< /ColorSpace << /CS2 [/DeviceN [/Cyan /White] /DeviceCMYK 9 0 R] >> >>", none);
  EXPECT_EQ(map.at("CS2").white_component, 1);
  EXPECT_EQ(map.at("CS2").component_count, 2);
  const auto lone = ryn::build_spot_color_space_map(cases[1].resources, none);
  EXPECT_FALSE(lone.at("CS1").is_white);
  EXPECT_EQ(lone.at("CS1").colorant, "Spot_1");
  for (const char* key : {"white", "white2", "whiteink", "spot", "spot1", "spotwhite"}) {
    EXPECT_TRUE(ryn::may_be_white_ink(key)) << key;
  }
  for (const char* key : {"", "w", "wht", "underbase", "orange", "gold", "pantone021c", "ink"}) {
    EXPECT_FALSE(ryn::may_be_white_ink(key)) << key;
  }
}

TEST(PdfSpotColors, ReferencedDictionariesAndCycles) {
  ryn::PdfObjectTable objects;
  objects[8] = {8, 0, "[/Separation /White /DeviceCMYK 7 0 R]", 0};
  objects[9] = {9, 0, "<< /R8 8 0 R >>", 0};
  objects[10] = {10, 0, "10 0 R", 0};  // refers to itself
  const auto map = ryn::build_spot_color_space_map("<< /ColorSpace 9 0 R >>", objects);
  ASSERT_EQ(map.count("R8"), 1u);
  EXPECT_TRUE(map.at("R8").is_white);
  EXPECT_TRUE(
      ryn::build_spot_color_space_map("<< /ColorSpace << /L 10 0 R >> >>", objects).empty());
  // A resource name that resolves to itself.
  EXPECT_FALSE(ryn::resolve_named_color_space("<< /ColorSpace << /A /A >> >>", "A", objects));
}

TEST(PdfSpotColors, ImageColorSpaces) {
  ryn::PdfObjectTable objects;
  objects[12] = {12, 0, "<0080>", 0};
  const std::string resources =
      "<< /ColorSpace << /CSW [/Separation /White /DeviceCMYK 9 0 R] /G /DeviceGray >> >>";
  const auto indexed =
      ryn::image_color_space("<< /ColorSpace [/Indexed /CSW 1 12 0 R] >>", objects, resources);
  ASSERT_TRUE(indexed);
  EXPECT_TRUE(indexed->has_lookup);
  EXPECT_TRUE(indexed->is_white);
  EXPECT_EQ(indexed->lookup, std::string("\x00\x80", 2));
  EXPECT_FALSE(
      ryn::image_color_space("<< /ColorSpace [/Indexed /CSW 1 <0080>] >>", objects, resources));
  EXPECT_TRUE(ryn::image_color_space("<< /ColorSpace /G >>", objects, resources)->is_gray);
  const auto rgb = ryn::image_color_space("<< /ColorSpace /DeviceRGB >>", objects, resources);
  ASSERT_TRUE(rgb);
  EXPECT_FALSE(rgb->is_separation || rgb->is_gray);
  EXPECT_FALSE(ryn::image_color_space("<< /ColorSpace [/ICCBased 5 0 R] >>", objects, resources));

  const auto count = ryn::count_resource_separations(
      "<< /ColorSpace << /A [/Separation /Gold /DeviceRGB 1 0 R] /B [/Indexed [/Separation /Red "
      "/DeviceRGB 1 0 R] 1 12 0 R] /C [/Separation /White /DeviceRGB 1 0 R] >> >>",
      objects);
  EXPECT_EQ(count.non_white, 2);
  EXPECT_TRUE(count.white_present);
}

// ---- vector interpreter ----

struct VectorCase {
  const char* name;
  const char* content;
  bool aborted;
  // Expected plane: exactly this rectangle, or count of set pixels when rect is empty.
  std::uint32_t x0, y0, x1, y1;
};

ryn::SpotVectorInterpreter run_vector(const std::string& content,
                                      std::set<std::string> forms = {"Fm0"}) {
  ryn::SpotColorSpaceMap map;
  map["CS0"] = {true, 0, 1, true, "White"};
  map["CSN"] = {true, 1, 2, true, "White"};
  ryn::SpotVectorInterpreter vector(map, kBox, 200, 100, 0, std::move(forms));
  vector.run(ryn::tokenize_pdf(content));
  return vector;
}

class SpotVectorCases : public ::testing::TestWithParam<VectorCase> {};

TEST_P(SpotVectorCases, PaintsOnlyWherePdfPaintsWhite) {
  const VectorCase& c = GetParam();
  const auto vector = run_vector(c.content);
  EXPECT_EQ(vector.aborted(), c.aborted);
  EXPECT_TRUE(covers_exactly(vector.plane(), 200, 100, c.x0, c.y0, c.x1, c.y1));
}

INSTANTIATE_TEST_SUITE_P(
    Content, SpotVectorCases,
    ::testing::Values(
        VectorCase{"WhiteRect", "/CS0 cs 1 scn 20 10 50 40 re f", false, 20, 50, 70, 90},
        VectorCase{"TintZero", "/CS0 cs 0 scn 20 10 50 40 re f", false, 0, 0, 0, 0},
        // A device colour after the spot colour paints in that device colour, not white.
        VectorCase{"GrayClears", "/CS0 cs 1 scn 0 g 20 10 50 40 re f", false, 0, 0, 0, 0},
        VectorCase{"CmykClears", "/CS0 cs 1 scn 0 0 0 1 k 20 10 50 40 re f", false, 0, 0, 0, 0},
        VectorCase{"GrayThenSc", "/CS0 cs 1 scn 0 g 1 sc 20 10 50 40 re f", false, 0, 0, 0, 0},
        VectorCase{"StrokeGrayKeepsFill", "/CS0 cs 1 scn 0 G 20 10 50 40 re f", false, 20, 50, 70,
                   90},
        VectorCase{"DeviceNWhiteComponent", "/CSN cs 0 1 scn 0 0 10 10 re f", false, 0, 90, 10,
                   100},
        VectorCase{"DeviceNOtherComponent", "/CSN cs 1 0 scn 0 0 10 10 re f", false, 0, 0, 0, 0},
        VectorCase{"UnknownSpace", "/CS9 cs 1 scn 0 0 10 10 re f", false, 0, 0, 0, 0},
        VectorCase{"SavedStateRestores", "q /CS0 cs 1 scn Q 0 0 10 10 re f", false, 0, 0, 0, 0},
        VectorCase{"CmMoves", "/CS0 cs 1 scn 1 0 0 1 100 50 cm 0 0 10 10 re f", false, 100, 40, 110,
                   50},
        VectorCase{"FillAndStrokeB", "/CS0 cs 1 scn 20 10 50 40 re B", false, 20, 50, 70, 90},
        VectorCase{"UnpaintedPathNoPaint", "/CS0 cs 1 scn 20 10 50 40 re n f", false, 0, 0, 0, 0},
        // Clipping is not modelled: white painted under a clip aborts the pass.
        VectorCase{"ClipAborts", "0 0 50 50 re W n /CS0 cs 1 scn 20 10 50 40 re f", true, 0, 0, 0,
                   0},
        // Only a clip set since the enclosing q counts.
        VectorCase{"ClipOfOuterLevel", "0 0 50 50 re W n q /CS0 cs 1 scn 20 10 50 40 re f Q", false,
                   20, 50, 70, 90},
        VectorCase{"ClipAfterQAborts", "q 0 0 50 50 re W n /CS0 cs 1 scn 20 10 50 40 re f Q", true,
                   0, 0, 0, 0},
        VectorCase{"ClipBackAfterInnerQ", "0 0 50 50 re W n q Q /CS0 cs 1 scn 20 10 50 40 re f",
                   true, 0, 0, 0, 0},
        VectorCase{"StrokeUnderClipAborts", "0 0 50 50 re W n /CS0 CS 1 SCN 0 0 m 9 9 l S", true, 0,
                   0, 0, 0},
        VectorCase{"ClipEndsAtQ", "q 0 0 50 50 re W n Q /CS0 cs 1 scn 20 10 50 40 re f", false, 20,
                   50, 70, 90},
        VectorCase{"ClipWithoutWhiteIsFine", "0 0 50 50 re W n 0 g 20 10 50 40 re f", false, 0, 0,
                   0, 0},
        VectorCase{"TextInWhiteAborts", "/CS0 cs 1 scn BT (x) Tj ET", true, 0, 0, 0, 0},
        VectorCase{"TextQuoteInWhiteAborts", "/CS0 CS 1 SCN BT (x) ' ET", true, 0, 0, 0, 0},
        VectorCase{"TextInGrayIsFine", "BT (x) Tj ET", false, 0, 0, 0, 0},
        VectorCase{"FormInWhiteAborts", "/CS0 cs 1 scn /Fm0 Do", true, 0, 0, 0, 0},
        VectorCase{"ImageInWhiteIsFine", "/CS0 cs 1 scn /Im0 Do", false, 0, 0, 0, 0},
        // Inline image data is never read as operators; in a white colour it may be a mask.
        VectorCase{"InlineImageDataSkipped",
                   "0 g BI /W 1 /H 1 /IM true ID 0 0 50 50 re EI /CS0 cs 1 scn f", false, 0, 0, 0,
                   0},
        VectorCase{"InlineImageInWhiteAborts", "/CS0 cs 1 scn BI /W 1 /H 1 ID x EI", true, 0, 0, 0,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpotVector, StateStackAndOperandCaps) {
  std::string deep;
  for (int i = 0; i < 128; ++i) deep += "q ";
  EXPECT_FALSE(run_vector(deep).aborted());
  EXPECT_TRUE(run_vector(deep + "q").aborted());
  std::string operands;
  for (int i = 0; i < 4096; ++i) operands += "1 ";
  EXPECT_FALSE(run_vector(operands + "n").aborted());
  EXPECT_TRUE(run_vector(operands + "1 n").aborted());
}

TEST(SpotVector, HoleIsFilledAndStrokesAreRound) {
  // Two squares, the inner one a hole in PDF terms: both are filled.
  const auto holes = run_vector("/CS0 cs 1 scn 0 0 40 40 re 10 10 20 20 re f*");
  EXPECT_TRUE(covers_exactly(holes.plane(), 200, 100, 0, 60, 40, 100));
  // Line width 0 strokes one pixel wide.
  const auto thin = run_vector("/CS0 CS 1 SCN 0 w 10.5 50.5 m 30.5 50.5 l S");
  EXPECT_EQ(count_set(thin.plane()), 21u);
  // A stroke with b closes, fills and strokes; the width follows the ctm.
  const auto closed = run_vector("/CS0 cs 1 scn /CS0 CS 1 SCN 4 w 50 20 m 90 20 l 90 60 l b");
  EXPECT_GT(count_set(closed.plane()), 800u);
  EXPECT_EQ(closed.plane()[static_cast<std::size_t>(100 - 21) * 200 + 85], 255);  // inside
  EXPECT_EQ(closed.plane()[static_cast<std::size_t>(100 - 21) * 200 + 48], 255);  // stroke cap
}

TEST(SpotVector, CurvesAreFlattened) {
  // A circle of radius 20 around (100, 50) from four curves: about pi r^2 pixels.
  const char* circle =
      "/CS0 cs 1 scn 120 50 m 120 61.05 111.05 70 100 70 c 88.95 70 80 61.05 80 50 c "
      "80 38.95 88.95 30 100 30 c 111.05 30 120 38.95 120 50 c f";
  const auto vector = run_vector(circle);
  const double area = static_cast<double>(count_set(vector.plane()));
  EXPECT_NEAR(area, 3.14159 * 400, 90.0);
  EXPECT_EQ(vector.plane()[static_cast<std::size_t>(50) * 200 + 100], 255);
  EXPECT_EQ(vector.plane()[static_cast<std::size_t>(32) * 200 + 82], 0);  // outside the arc
  // A curve whose control points lie on one line encloses nothing.
  EXPECT_EQ(count_set(run_vector("/CS0 cs 1 scn 10 10 m 20 20 30 30 40 40 c f").plane()), 0u);
  // v and y curves count their points: a flood of them hits the path cap.
  std::string many = "0 0 m ";
  for (int i = 0; i < 16000; ++i) many += "1 1 2 2 v ";
  EXPECT_TRUE(run_vector(many).aborted());
}

TEST(SpotVector, AbsurdCoordinatesPaintNothingAndNeverCrash) {
  for (const char* content :
       {"/CS0 cs 1 scn 1e300 1e300 1e300 1e300 re f", "/CS0 cs 1 scn -1e300 0 2e300 10 re f",
        "/CS0 cs 1 scn nan nan 10 10 re f", "/CS0 CS 1 SCN 1e300 w 0 0 m 1 1 l S",
        "/CS0 cs 1 scn 1e200 0 0 1e200 0 0 cm 0 0 1 1 re f"}) {
    const auto vector = run_vector(content);
    EXPECT_FALSE(vector.aborted()) << content;
  }
  EXPECT_EQ(count_set(run_vector("/CS0 cs 1 scn -1e300 0 2e300 10 re f").plane()), 2000u);
}

// ---- image interpreter ----

// The table views its objects' texts, kept here for the test program's run.
std::string_view kept_text(std::string text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text));
}

ryn::PdfObjectTable image_objects(const std::string& image_dict, const std::string& samples,
                                  const std::string& mask_dict = "",
                                  const std::string& mask_samples = "") {
  ryn::PdfObjectTable objects;
  objects[20] = {20, 0, kept_text(pdf_stream(image_dict, samples)), 0};
  if (!mask_dict.empty()) {
    objects[21] = {21, 0, kept_text(pdf_stream(mask_dict, mask_samples)), 0};
  }
  return objects;
}

TEST(SpotImage, WhiteImagePlacementAndFlip) {
  // A 2 x 2 white image: top row full, bottom row empty.
  const auto objects =
      image_objects("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace " +
                        std::string(kWhiteSep),
                    std::string("\xFF\xFF\x00\x00", 4));
  for (const bool flip : {false, true}) {
    ryn::SpotImageInterpreter images({{"Im0", 20}}, objects, "<< >>", kBox, 200, 100);
    images.run(ryn::tokenize_pdf(flip ? "q 100 0 0 -40 10 60 cm /Im0 Do Q"
                                      : "q 100 0 0 40 10 20 cm /Im0 Do Q"));
    const auto planes = images.take_image_planes();
    // User space x 10..110, y 20..60: raster rows 40..80; the top half carries the white.
    const std::uint32_t top = flip ? 60 : 40;
    EXPECT_TRUE(covers_exactly(planes.spot_white_coverage, 200, 100, 10, top, 110, top + 20))
        << flip;
    EXPECT_TRUE(planes.process_alpha.empty());
  }
}

TEST(SpotImage, ImageDrawnTwicePaintsBothPlaces) {
  const auto objects =
      image_objects("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " +
                        std::string(kWhiteSep),
                    "\xFF");
  ryn::SpotImageInterpreter images({{"Im0", 20}}, objects, "<< >>", kBox, 200, 100);
  images.run(ryn::tokenize_pdf("q 10 0 0 10 0 0 cm /Im0 Do Q q 10 0 0 10 0 0 cm"));
  images.run(ryn::tokenize_pdf("Q q 10 0 0 10 100 0 cm /Im0 Do Q"));
  const auto planes = images.take_image_planes();
  EXPECT_EQ(count_set(planes.spot_white_coverage), 200u);
  EXPECT_EQ(planes.spot_white_coverage[static_cast<std::size_t>(95) * 200 + 105], 255);
}

TEST(SpotImage, SoftMasksFillAlphaAndFootprint) {
  const std::string image =
      "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /SMask 21 0 R";
  const auto gray =
      image_objects(image, "abc", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                    std::string("\x40\x80", 2));
  ryn::SpotImageInterpreter images({{"Im0", 20}}, gray, "<< >>", kBox, 200, 100);
  images.run(ryn::tokenize_pdf("100 0 0 50 0 0 cm /Im0 Do"));
  const auto planes = images.take_image_planes();
  EXPECT_TRUE(planes.spot_white_coverage.empty());
  ASSERT_EQ(planes.process_alpha.size(), 20000u);
  EXPECT_EQ(planes.process_alpha[static_cast<std::size_t>(75) * 200 + 10], 0x40);
  EXPECT_EQ(planes.process_alpha[static_cast<std::size_t>(75) * 200 + 60], 0x80);
  EXPECT_TRUE(covers_exactly(planes.process_alpha_mask, 200, 100, 0, 50, 100, 100));

  const auto rgb =
      image_objects(image, "abc", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                    std::string("\x40\x80", 2));
  ryn::SpotImageInterpreter none({{"Im0", 20}}, rgb, "<< >>", kBox, 200, 100);
  none.run(ryn::tokenize_pdf("100 0 0 50 0 0 cm /Im0 Do"));
  const auto empty = none.take_image_planes();
  EXPECT_TRUE(empty.process_alpha.empty());
  EXPECT_TRUE(empty.process_alpha_mask.empty());
}

// A soft mask of ten samples to a pixel each way, a checker of 0 and 255: each pixel of the
// alpha is the mean of the samples it shows (one sample standing for them gave 0 or 255, the
// mean of the page 0.63 where its samples take the other's place); one for one, the checker.
TEST(SpotImage, AReducedSoftMaskIsTheMeanOfItsSamples) {
  const std::string image =
      "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /SMask 21 0 R";
  std::string checker;
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; ++x) checker += (x + y) % 2 == 0 ? '\0' : '\xFF';
  }
  const auto objects = image_objects(
      image, "abc", "/Width 1000 /Height 1000 /BitsPerComponent 8 /ColorSpace /DeviceGray",
      checker);
  for (const int side : {100, 1000}) {
    SCOPED_TRACE(side);
    ryn::SpotImageInterpreter images({{"Im0", 20}}, objects, "<< >>", ryn::PdfBox{0, 0, 1000, 1000},
                                     1000, 1000);
    images.run(ryn::tokenize_pdf(std::to_string(side) + " 0 0 " + std::to_string(side) +
                                 " 0 0 cm /Im0 Do"));
    const auto planes = images.take_image_planes();
    ASSERT_EQ(planes.process_alpha.size(), 1000000u);
    for (int y = 1000 - side; y < 1000; y += 7) {
      for (int x = 0; x < side; x += 7) {
        const std::uint8_t alpha = planes.process_alpha[static_cast<std::size_t>(y) * 1000 + x];
        if (side == 1000) {
          ASSERT_EQ(alpha, (x + y) % 2 == 0 ? 0 : 255) << x << ", " << y;
        } else {
          ASSERT_NEAR(alpha, 128, 1) << x << ", " << y;
        }
      }
    }
  }
}

TEST(SpotImage, OperandFloodAbortsAndDropsPlanes) {
  const auto objects =
      image_objects("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " +
                        std::string(kWhiteSep),
                    "\xFF");
  std::string content = "q 100 0 0 40 10 20 cm /Im0 Do Q q ";
  for (int i = 0; i < 2100; ++i) content += "1 1 l ";
  content += "Q";
  ryn::SpotImageInterpreter images({{"Im0", 20}}, objects, "<< >>", kBox, 200, 100);
  images.run(ryn::tokenize_pdf(content));
  EXPECT_TRUE(images.aborted());
  EXPECT_TRUE(images.take_image_planes().spot_white_coverage.empty());
}

// ---- the extractor ----

struct ExtractCase {
  const char* name;
  std::string pdf;
  std::uint32_t page;
  const char* status;
  std::size_t white_pixels;
  const char* white_ink_spot = "";  // the spot not named white taken as the white ink
};

const std::string kTintFn = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>";

std::string white_rect_pdf(const std::string& page_extra = "", const std::string& colorspaces =
                                                                   "/CS0 [/Separation /White "
                                                                   "/DeviceCMYK 5 0 R]") {
  return one_page_pdf("[0 0 200 100]", "<< /ColorSpace << " + colorspaces + " >> >>",
                      "/CS0 cs 1 scn 20 10 50 40 re f", {kTintFn}, page_extra);
}

// A one-pixel image of full tint in a separation of the colorant.
std::string spot_image(const std::string& colorant) {
  return pdf_stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace [/Separation " + colorant + " /DeviceCMYK 5 0 R]",
      "\xFF");
}

std::vector<ExtractCase> extract_cases() {
  const std::string white_image = spot_image("/White");
  std::vector<ExtractCase> cases = {
      {"WhiteRect", white_rect_pdf(), 0, "extracted vector spot-white mask", 2000},
      {"LoneSpot", white_rect_pdf("", "/CS0 [/Separation /Spot_1 /DeviceCMYK 5 0 R]"), 0,
       "extracted vector spot-white mask", 2000, "Spot_1"},
      // A lone spot named after a colour is not the white: the page is flat.
      {"LonePantone",
       white_rect_pdf("", "/CS0 [/Separation /PANTONE#20021#20C /DeviceCMYK 5 0 R]"), 0,
       "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"LoneOrange", white_rect_pdf("", "/CS0 [/Separation /Orange /DeviceCMYK 5 0 R]"), 0,
       "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"LoneW", white_rect_pdf("", "/CS0 [/Separation /W /DeviceCMYK 5 0 R]"), 0,
       "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"LoneUnderbase", white_rect_pdf("", "/CS0 [/Separation /Underbase /DeviceCMYK 5 0 R]"), 0,
       "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"LoneWhite2", white_rect_pdf("", "/CS0 [/Separation /White#202 /DeviceCMYK 5 0 R]"), 0,
       "extracted vector spot-white mask", 2000, "White 2"},
      {"LoneSpotImage",
       one_page_pdf("[0 0 200 100]", "<< /XObject << /Im0 6 0 R >> >>", "q 10 0 0 10 0 0 cm /Im0 Do Q",
                    {kTintFn, spot_image("/Spot_1")}),
       0, "extracted image spot-white mask", 100, "Spot_1"},
      {"LonePantoneImage",
       one_page_pdf("[0 0 200 100]", "<< /XObject << /Im0 6 0 R >> >>", "q 10 0 0 10 0 0 cm /Im0 Do Q",
                    {kTintFn, spot_image("/PANTONE#20021#20C")}),
       0, "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"SpotWithGold",
       white_rect_pdf("",
                      "/CS0 [/Separation /Spot_1 /DeviceCMYK 5 0 R] /CS1 [/Separation /Gold "
                      "/DeviceCMYK 5 0 R]"),
       0, "no supported spot-white content found by best-effort parser", 0},
      {"CmykOnly", one_page_pdf("[0 0 200 100]", "<< >>", "0 0 0 1 k 0 0 10 10 re f"), 0,
       "no spot-white candidate heuristic detected; extraction not needed", 0},
      {"NoResources",
       qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}),
       0, "parse found page object but no supported page resources", 0},
      {"NoMediaBox",
       qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /Resources << >> >>"}),
       0, "parse found page object but no supported MediaBox", 0},
      {"BadContentStream",
       qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << "
                              ">> /Contents 4 0 R >>",
                              pdf_stream("/Filter /FlateDecode", "not deflate")}),
       0,
       "parse found page/resources but no supported content streams (unsupported filters or "
       "stream caps may apply)",
       0},
      {"PageOutOfRange", white_rect_pdf(), 1,
       "parse found no page object supported by the partial parser", 0},
      {"NoObjects", "%PDF-1.4\nnothing here\n", 0,
       "parse found no indirect objects supported by the partial parser", 0},
      {"ImageAndAbortedVector",
       one_page_pdf("[0 0 200 100]",
                    "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> /XObject << "
                    "/Im0 6 0 R >> >>",
                    "q 10 0 0 10 0 0 cm /Im0 Do Q 0 0 5 5 re W n /CS0 cs 1 scn 0 0 5 5 re f",
                    {kTintFn, white_image}),
       0,
       "extracted image spot-white mask; one spot-white interpreter aborted on "
       "unsupported/too-complex content",
       100},
      {"VectorAndImage",
       one_page_pdf("[0 0 200 100]",
                    "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> /XObject << "
                    "/Im0 6 0 R >> >>",
                    "q 10 0 0 10 0 0 cm /Im0 Do Q /CS0 cs 1 scn 100 0 10 10 re f",
                    {kTintFn, white_image}),
       0, "extracted vector and image spot-white masks", 200},
      // Page geometry the renderer applies: an unreadable crop box or an odd rotation skips.
      {"RotateOdd", white_rect_pdf("/Rotate 45"), 0,
       "skipped: page CropBox or Rotate is not supported by the partial parser", 0},
      {"RotateByReference", white_rect_pdf("/Rotate 7 0 R"), 0,
       "skipped: page CropBox or Rotate is not supported by the partial parser", 0},
      {"CropUnreadable", white_rect_pdf("/CropBox [0 0 5]"), 0,
       "skipped: page CropBox or Rotate is not supported by the partial parser", 0},
      {"CropEqualMedia", white_rect_pdf("/CropBox [0 0 200.00005 100]"), 0,
       "extracted vector spot-white mask", 2000},
      {"Rotate360", white_rect_pdf("/Rotate -360"), 0, "extracted vector spot-white mask", 2000},
  };
  return cases;
}

TEST(PdfSpotWhiteExtractor, StatusesAndPlanes) {
  for (const ExtractCase& c : extract_cases()) {
    const auto result = ryn::extract_pdf_spot_white_from_bytes(c.pdf, c.page, 200, 100);
    EXPECT_TRUE(result.extraction_attempted);
    EXPECT_TRUE(result.partial_parser);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(count_set(result.spot_white_coverage), c.white_pixels) << c.name;
    EXPECT_EQ(result.white_ink_spot, c.white_ink_spot) << c.name;
    if (!result.spot_white_coverage.empty()) {
      EXPECT_EQ(result.spot_white_coverage.size(), 20000u) << c.name;
    }
  }
  const auto rect = ryn::extract_pdf_spot_white_from_bytes(white_rect_pdf(), 0, 200, 100);
  EXPECT_TRUE(covers_exactly(rect.spot_white_coverage, 200, 100, 20, 50, 70, 90));
}

TEST(PdfSpotWhiteExtractor, CropAndRotationMapLikeTheRenderer) {
  // Crop box x 10..110, y 0..100: the page raster is 100 x 100 at one pixel per point.
  const auto cropped = ryn::extract_pdf_spot_white_from_bytes(
      white_rect_pdf("/CropBox [10 0 110 100]"), 0, 100, 100);
  EXPECT_TRUE(covers_exactly(cropped.spot_white_coverage, 100, 100, 10, 50, 60, 90));
  // Rotated 90 degrees clockwise: 100 wide, 200 high; the left edge became the top.
  const auto turned =
      ryn::extract_pdf_spot_white_from_bytes(white_rect_pdf("/Rotate 90"), 0, 100, 200);
  EXPECT_TRUE(covers_exactly(turned.spot_white_coverage, 100, 200, 10, 20, 50, 70));
  const auto upside =
      ryn::extract_pdf_spot_white_from_bytes(white_rect_pdf("/Rotate 180"), 0, 200, 100);
  EXPECT_TRUE(covers_exactly(upside.spot_white_coverage, 200, 100, 130, 10, 180, 50));
  const auto left =
      ryn::extract_pdf_spot_white_from_bytes(white_rect_pdf("/Rotate 270"), 0, 100, 200);
  EXPECT_TRUE(covers_exactly(left.spot_white_coverage, 100, 200, 50, 130, 90, 180));
}

TEST(PdfSpotWhiteExtractor, PageIsTheLeafInKidsOrder) {
  // Page objects 10 (second kid, white rectangle) and 20 (first kid, nothing white).
  std::vector<std::string> bodies(20, "<< >>");
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  bodies[1] =
      "<< /Type /Pages /Kids [20 0 R 10 0 R] /Count 2 /MediaBox [0 0 200 100] "
      "/Resources << /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >> >>";
  bodies[4] = kTintFn;
  bodies[9] = "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>";
  bodies[10] = pdf_stream("", "/CS0 cs 1 scn 20 10 50 40 re f");
  bodies[19] = "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>";
  bodies[11] = pdf_stream("", "0 g 0 0 10 10 re f");
  const std::string pdf = qelvo_test::build_pdf(bodies);
  EXPECT_EQ(ryn::extract_pdf_spot_white_from_bytes(pdf, 0, 200, 100).status,
            "no supported spot-white content found by best-effort parser");
  EXPECT_EQ(ryn::extract_pdf_spot_white_from_bytes(pdf, 1, 200, 100).status,
            "extracted vector spot-white mask");
  // A tree that cannot be walked never falls back to object order.
  std::string broken = pdf;
  broken.replace(broken.find("[20 0 R 10 0 R]"), 15, "[2 0 R 20 0 R] ");
  EXPECT_EQ(ryn::extract_pdf_spot_white_from_bytes(broken, 0, 200, 100).status,
            "parse found no page object supported by the partial parser");
}

// The render worker reads a file once for all its pages (the nodes above the pages included) and
// then each page: every page so gives what reading the file for that page alone gives, the
// nearest level deciding each inherited attribute.
TEST(PdfSpotWhiteExtractor, AFileReadOnceForEveryPageGivesWhatEachPageReadAloneGives) {
  struct Page {
    std::uint32_t index, width, height;
    const char* status;
  };
  struct Case {
    std::string name, pdf;
    std::vector<Page> pages;
  };
  std::vector<Case> cases;
  for (const ExtractCase& c : extract_cases()) cases.push_back({c.name, c.pdf, {{c.page, 200, 100, c.status}}});
  // Pages 4 and 7 under node 3 (crop box, rotation 0) under the root (media box, rotation 90,
  // white resources); page 7 has resources of its own without white, page 6 only the root above.
  std::vector<std::string> bodies(8);
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  bodies[1] =
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 100] /Rotate 90 "
      "/Resources << /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >> >>";
  bodies[2] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 7 0 R] /Count 2 /Rotate 0 /CropBox [10 0 110 100] >>";
  bodies[3] = "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>";
  bodies[4] = kTintFn;
  bodies[5] = "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>";
  bodies[6] = "<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Resources << >> >>";
  bodies[7] = pdf_stream("", "/CS0 cs 1 scn 20 10 50 40 re f");
  cases.push_back({"inherited through two nodes",
                   qelvo_test::build_pdf(bodies),
                   {{0, 100, 100, "extracted vector spot-white mask"},
                    {1, 100, 100, "no supported spot-white content found by best-effort parser"},
                    {2, 100, 200, "extracted vector spot-white mask"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ryn::PdfSpotWhiteFile file = ryn::read_pdf_spot_white_file(c.pdf, true);
    for (const Page& p : c.pages) {
      const auto alone = ryn::extract_pdf_spot_white_from_bytes(c.pdf, p.index, p.width, p.height);
      const auto shared = ryn::extract_pdf_spot_white_page(c.pdf, file, p.index, p.width, p.height);
      EXPECT_EQ(alone.status, p.status) << p.index;
      EXPECT_EQ(shared.status, alone.status) << p.index;
      EXPECT_EQ(shared.spot_white_coverage, alone.spot_white_coverage) << p.index;
    }
  }
  // The crop box of node 3 and the root's rotation reach the pages below them.
  const std::string nested = cases.back().pdf;
  const ryn::PdfSpotWhiteFile file = ryn::read_pdf_spot_white_file(nested, true);
  EXPECT_TRUE(covers_exactly(ryn::extract_pdf_spot_white_page(nested, file, 0, 100, 100).spot_white_coverage, 100,
                             100, 10, 50, 60, 90));
  EXPECT_TRUE(covers_exactly(ryn::extract_pdf_spot_white_page(nested, file, 2, 100, 200).spot_white_coverage, 100,
                             200, 10, 20, 50, 70));
}

TEST(PdfSpotWhiteExtractor, PhotoshopAlphaFromAPageSizedImageInAForm) {
  const std::string mask(static_cast<std::size_t>(20) * 10, '\x80');
  const std::string pdf = one_page_pdf(
      "[0 0 20 10]", "<< /XObject << /Fm0 5 0 R >> >>", "/Fm0 Do",
      {pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Resources << /XObject << /Im0 "
                  "6 0 R >> >>",
                  "20 0 0 10 0 0 cm /Im0 Do"),
       pdf_stream("/Type /XObject /Subtype /Image /Width 20 /Height 10 /BitsPerComponent 8 "
                  "/ColorSpace /DeviceGray /SMask 7 0 R",
                  std::string(200, '\0')),
       pdf_stream("/Type /XObject /Subtype /Image /Width 20 /Height 10 /BitsPerComponent 8 "
                  "/ColorSpace /DeviceGray",
                  mask)},
      "/PieceInfo << /AdobePhotoshop << >> >>");
  const auto result = ryn::extract_pdf_spot_white_from_bytes(pdf, 0, 20, 10);
  EXPECT_EQ(result.process_alpha, std::vector<std::uint8_t>(200, 0x80));
  EXPECT_EQ(result.process_alpha_mask, std::vector<std::uint8_t>(200, 255));
  EXPECT_EQ(result.status, "no spot-white candidate heuristic detected; extraction not needed");
}

TEST(PdfSpotWhiteExtractor, CandidatePatternsAndChunkBoundary) {
  EXPECT_TRUE(ryn::spot_white_candidate_in_text("[/separation /white /devicecmyk"));
  EXPECT_TRUE(ryn::spot_white_candidate_in_text("/devicen [/cyan /white] /devicecmyk"));
  EXPECT_FALSE(ryn::spot_white_candidate_in_text("/devicen [/cyan /whitey] /devicecmyk"));
  EXPECT_FALSE(ryn::spot_white_candidate_in_text("/white /separation /gold"));
  // Writers break lines between the names; any run of white space counts as the blank.
  EXPECT_TRUE(ryn::pdf_bytes_have_spot_white_candidate("[/Separation\r\n  /White /DeviceCMYK"));
  EXPECT_TRUE(ryn::pdf_bytes_have_spot_white_candidate("/DeviceN [/Cyan\n/White\n]"));
  // The names in any case, after bytes full of slashes (a picture's samples), and at the end.
  std::string samples(3 << 20, '/');
  for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = 'S';
  EXPECT_FALSE(ryn::pdf_bytes_have_spot_white_candidate(samples));
  EXPECT_TRUE(ryn::pdf_bytes_have_spot_white_candidate(samples + "[/SEPARATION /White /DeviceGray"));
  EXPECT_TRUE(ryn::pdf_bytes_have_spot_white_candidate(samples + "/devicen [/White]"));
  EXPECT_FALSE(ryn::pdf_bytes_have_spot_white_candidate(samples + "/Separatio"));

  qelvo_test::TempDir dir;
  const std::string path = dir.file("straddle.pdf");
  std::string bytes(1048576 - 8, ' ');
  bytes += "[/Separation /White /DeviceCMYK]";
  qelvo_test::write_text_file(path, bytes);
  EXPECT_TRUE(ryn::pdf_has_spot_white_candidate(path));
  EXPECT_TRUE(ryn::pdf_bytes_have_spot_white_candidate(bytes));
  qelvo_test::write_text_file(path, std::string(2 << 20, 'x'));
  EXPECT_FALSE(ryn::pdf_has_spot_white_candidate(path));
  EXPECT_FALSE(ryn::pdf_has_spot_white_candidate(dir.file("missing.pdf")));
}

TEST(PdfSpotWhiteExtractor, FileCapsAndUnreadableFiles) {
  EXPECT_EQ(ryn::extract_pdf_spot_white("/nonexistent.pdf", 0, 0, 10).status,
            "skipped: rendered page dimensions are empty");
  EXPECT_EQ(ryn::extract_pdf_spot_white("/nonexistent.pdf", 0, 10, 10).status,
            "skipped: could not read PDF bytes within the 128 MiB spot-white extractor cap");
  qelvo_test::TempDir dir;
  const std::string big = dir.file("big.pdf");
  qelvo_test::write_text_file(big, "%PDF-1.4\n");
  std::filesystem::resize_file(big, 129ull << 20);  // sparse: costs no disc space
  EXPECT_EQ(ryn::extract_pdf_spot_white(big, 0, 10, 10).status,
            "skipped: PDF file is over 128 MiB spot-white extractor cap; visual render may still "
            "work under the 512 MiB PDF render cap");
  // A file of exactly 128 MiB is still read (its tail sparse: NUL is PDF white space).
  const std::string exact = dir.file("exact.pdf");
  qelvo_test::write_text_file(exact, white_rect_pdf());
  std::filesystem::resize_file(exact, 128ull << 20);
  EXPECT_EQ(ryn::extract_pdf_spot_white(exact, 0, 200, 100).status,
            "extracted vector spot-white mask");
  std::filesystem::remove(exact);
  const std::string small = dir.file("small.pdf");
  qelvo_test::write_text_file(small, white_rect_pdf());
  EXPECT_EQ(ryn::extract_pdf_spot_white(small, 0, 200, 100).status,
            "extracted vector spot-white mask");
  EXPECT_EQ(ryn::read_file_bytes_capped(small, 10), std::nullopt);
  EXPECT_EQ(ryn::read_file_bytes_capped(small, 1 << 20)->size(), white_rect_pdf().size());
}

// ---- the spot pages, through the render service as the RIP reads them ----

// A page of a photo beside a badge in a spot colour, read as the RIP reads it, against the same
// page drawn flat (the badge in DeviceCMYK): a lone spot named after a colour (a PANTONE name,
// Orange), or by no name a white spot is given (W, Underbase), is that colour, and the page is
// the flat page, whose white comes from its coverage (the photo's soft mask, the badge); a lone
// spot named as a white spot is (Spot_1) is the white ink, and the source says so; one named
// White is the white ink without a word. A spot taken as the white ink prints no colour: its
// badge is covered in white, not in its orange alternate. (The lone spot was taken as the white
// of the whole page: the photo printed no white, a page of an orange badge 0.94 % white against
// 17.2 %; and the white badge printed orange under and over its white.)
TEST(PdfSpotWhitePages, ALoneSpotIsTheWhiteInkOnlyWhereItsNameMayBe) {
  if (!ryn::pdf_render_service().status().available) GTEST_SKIP() << "no PDF renderer";
  qelvo_test::TempDir dir("qelvo_spot_pages");
  const std::string flat_path = dir.file("flat.pdf");
  qelvo_test::write_text_file(flat_path, qelvo_test::spot_badge_pdf(""));
  const auto rows_of = [](ryn::RasterSource& source) {
    std::vector<std::uint8_t> rows;
    std::string error;
    EXPECT_TRUE(source.read_rows(0, source.metadata().height, rows, &error)) << error;
    return rows;
  };
  const auto flat_source = ryn::open_raster_source({flat_path, 0});
  ASSERT_EQ(flat_source->metadata().channel_count, 4);
  const std::vector<std::uint8_t> flat = rows_of(*flat_source);
  ASSERT_EQ(flat.size(), std::size_t{300} * 150 * 4);
  // The flat page's coverage: the photo's soft mask (its second and its last column of samples
  // here) and the badge, nothing else.
  const auto alpha_at = [&](std::size_t x, std::size_t y) { return flat[(y * 300 + x) * 4 + 3]; };
  EXPECT_NEAR(alpha_at(37, 75), 36, 6);
  EXPECT_NEAR(alpha_at(148, 75), 222, 6);
  EXPECT_EQ(alpha_at(225, 75), 255);
  EXPECT_EQ(alpha_at(10, 10), 0);
  EXPECT_EQ(alpha_at(165, 75), 0);

  struct Page {
    const char* colorant;
    bool white;
    const char* note_spot;  // the spot the source says it took as the white ink
  };
  const Page pages[] = {
      {"/PANTONE#20021#20C", false, ""}, {"/Orange", false, ""}, {"/W", false, ""},
      {"/Underbase", false, ""},         {"/Spot_1", true, "Spot_1"}, {"/White", true, ""},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.colorant);
    const std::string path = dir.file("spot.pdf");
    qelvo_test::write_text_file(path, qelvo_test::spot_badge_pdf(page.colorant));
    const auto source = ryn::open_raster_source({path, 0});
    const ryn::RasterSourceMetadata& meta = source->metadata();
    const std::vector<std::uint8_t> rows = rows_of(*source);
    const std::vector<std::string> notes =
        *page.note_spot == '\0' ? std::vector<std::string>{}
                                : std::vector<std::string>{ryn::pdf_white_ink_spot_text(page.note_spot)};
    EXPECT_EQ(meta.notes, notes);
    if (!page.white) {
      ASSERT_EQ(meta.channel_count, 4);
      EXPECT_EQ(rows, flat);
      continue;
    }
    ASSERT_EQ(meta.channel_count, 5);
    ASSERT_EQ(meta.channels.back().role, ryn::channel_role::kWhite);
    ASSERT_EQ(rows.size(), std::size_t{300} * 150 * 5);
    std::size_t mismatches = 0;
    for (std::uint32_t y = 0; y < 150; ++y) {
      for (std::uint32_t x = 0; x < 300; ++x) {
        const bool badge = x >= 180 && x < 270 && y >= 30 && y < 120;
        const std::size_t i = std::size_t{y} * 300 + x;
        // The white channel holds 255 less the ink; the colour is the flat page's, and paper
        // white (no ink) on the badge.
        static constexpr std::uint8_t kPaper[4] = {255, 255, 255, 255};
        const std::uint8_t* colour = badge ? kPaper : flat.data() + i * 4;
        mismatches += rows[i * 5 + 4] != (badge ? 0 : 255) ||
                      !std::equal(rows.begin() + i * 5, rows.begin() + i * 5 + 4, colour);
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
