// Pictures finer than the composition (a big photo placed small): every compose pixel is the
// area mean of the source samples it covers, computed here from the file's own samples, on every
// road the compositor takes a picture to the film (a prepared raster, the rows of a large source
// strip by strip, an item alone on its canvas as the print-locked drop maps compose it), through
// PNG, TIFF and JPEG. Colour is averaged weighted by coverage, so a transparent pixel adds no
// ink. An enlarged picture is the bilinear blend as before, and one drawn one for one stays
// exactly its samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compositor_test_support.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/stream_rip.h"
#include "sheet_rip_support.h"
#include "input/decode/image_loader.h"
#include "input/pdf_fixture.h"     // tests/input
#include "input/raster_fixture.h"  // tests/input
#include "input/tiff_fixture.h"    // tests/input

namespace ryn {
namespace {

namespace fs = std::filesystem;

fs::path work_dir(const std::string& tag) { return qelvo_test::fresh_scratch_folder("reduced_" + tag); }

enum class Pattern { checker, halftone_ramp };

// One grey byte per pixel: a checker of single black and white pixels, or a ramp from white to
// black across the picture halftoned into black and white pixels (fixed seed).
std::vector<std::uint8_t> grey_pattern(Pattern pattern, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> g(std::size_t{w} * h);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool black = pattern == Pattern::checker ? ((x + y) % 2 == 0)
                                                     : unit(rng) < (x + 0.5) / w;
      g[std::size_t{y} * w + x] = black ? 0 : 255;
    }
  return g;
}

// Writes the grey picture as `format` ("png", "tif", "jpg") and returns its path and the samples
// its decoder gives (the JPEG's are its own).
std::string write_grey(const fs::path& dir, const std::string& format, std::uint32_t w,
                       std::uint32_t h, float dpi, std::vector<std::uint8_t>& grey) {
  const std::string path = (dir / ("art." + format)).string();
  if (format == "png") {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < grey.size(); ++i)
      rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey[i];
    EXPECT_TRUE(write_png_rgba(path, w, h, dpi, rgba));
  } else if (format == "tif") {
    qelvo_test::TiffSpec spec;
    spec.width = w;
    spec.height = h;
    spec.x_resolution = spec.y_resolution = dpi;
    spec.resolution_unit = 2;
    spec.rows_per_strip = 16;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
    qelvo_test::write_tiff(path, spec, rgb);
  } else if (format == "pdf") {
    std::string rgb(std::size_t{w} * h * 3, '\0');
    for (std::size_t i = 0; i < grey.size(); ++i)
      rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = static_cast<char>(grey[i]);
    qelvo_test::write_text_file(path, qelvo_test::one_picture_pdf(w / dpi, h / dpi, int(w), int(h),
                                                                  "/FlateDecode",
                                                                  qelvo_test::flate(rgb)));
  } else {
    qelvo_test::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.components = 1;
    spec.x_density = spec.y_density = static_cast<std::uint16_t>(dpi);
    const std::vector<std::uint8_t> bytes = qelvo_test::encode_jpeg(spec, grey);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const LoadedImage decoded = load_image({path, 0});
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = decoded.pixels[i * decoded.channel_count];
  }
  return path;
}

// The mean of the samples of a w x h picture over pixel (x, y) of an n x m grid laid over it,
// each sample weighted by the share of it the pixel covers.
double box_mean(const std::vector<std::uint8_t>& v, std::uint32_t w, std::uint32_t h,
                std::uint32_t n, std::uint32_t m, std::uint32_t x, std::uint32_t y) {
  const double x0 = double(x) * w / n, x1 = double(x + 1) * w / n;
  const double y0 = double(y) * h / m, y1 = double(y + 1) * h / m;
  double sum = 0.0;
  for (auto j = static_cast<std::uint32_t>(y0); j < h && j < y1; ++j)
    for (auto i = static_cast<std::uint32_t>(x0); i < w && i < x1; ++i) {
      const double cover = (std::min<double>(x1, i + 1) - std::max<double>(x0, i)) *
                           (std::min<double>(y1, j + 1) - std::max<double>(y0, j));
      sum += cover * v[std::size_t{j} * w + i];
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

struct Reduction {
  const char* name;
  std::uint32_t src_w, src_h;  // the picture's samples over the item's 60 x 40 compose pixels
};

// 1.5, 2.5, 4.17 and 10 samples a compose pixel on each axis.
const Reduction kReductions[] = {{"x1_5", 90, 60}, {"x2_5", 150, 100}, {"x4_17", 250, 167},
                                 {"x10", 600, 400}};
constexpr std::uint32_t kItemW = 60, kItemH = 40;

struct PictureCase {
  const char* format;
  Pattern pattern;
  Reduction reduction;
};

std::string case_name(const ::testing::TestParamInfo<PictureCase>& info) {
  return std::string(info.param.format) +
         (info.param.pattern == Pattern::checker ? "_checker_" : "_ramp_") +
         info.param.reduction.name;
}

std::vector<PictureCase> picture_cases() {
  std::vector<PictureCase> out;
  for (const char* format : {"png", "tif", "jpg"})
    for (const Pattern pattern : {Pattern::checker, Pattern::halftone_ramp})
      for (const Reduction& r : kReductions) out.push_back({format, pattern, r});
  return out;
}

class ReducedPicture : public ::testing::TestWithParam<PictureCase> {};

// Plane k of the strip at (x, y).
std::uint8_t at(const ComposedStrip& s, std::size_t k, std::uint32_t x, std::uint32_t y) {
  return s.planes[k][std::size_t{y} * s.width + x];
}

TEST_P(ReducedPicture, EveryComposePixelIsTheMeanOfTheSamplesItCovers) {
  const PictureCase& c = GetParam();
  const fs::path dir = work_dir(case_name({c, 0}));
  const std::uint32_t w = c.reduction.src_w, h = c.reduction.src_h;
  std::vector<std::uint8_t> grey = grey_pattern(c.pattern, w, h);
  const std::string path = write_grey(dir, c.format, w, h, 300.0f, grey);

  // The item at (5, 3) of a 70-pixel sheet, composed whole and in strips of 7 rows (the
  // prepared raster blitted into each), and alone on a canvas with a margin of 4 pixels as the
  // print-locked drop maps compose it.
  StripCompositorConfig cfg = test::small_config(70, 100);
  Sheet sheet;
  sheet.items = {test::item_at(path, 5, 3, kItemW, kItemH, 100)};
  StripCompositor whole(cfg), banded(cfg), alone(cfg);
  for (StripCompositor* comp : {&whole, &banded, &alone}) comp->set_sheet_items(sheet);
  const ComposedStrip s = whole.compose_strip(0, kItemH + 6);
  const ComposedStrip local = alone.compose_local_placement(sheet.items[0], 4, 0, kItemH + 8);

  double ink = 0.0, expected_ink = 0.0;
  ComposedStrip band;
  for (std::uint32_t y = 0; y < kItemH; ++y) {
    if (y % 7 == 0) band = banded.compose_strip(3 + y, 7);
    for (std::uint32_t x = 0; x < kItemW; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      const double mean = box_mean(grey, w, h, kItemW, kItemH, x, y);
      // Grey through the naive formula: K is 255 minus the grey, C, M and Y none, full white.
      const std::uint8_t k = at(s, 3, x + 5, y + 3);
      ASSERT_LE(std::abs((255.0 - k) - mean), 1.0) << "K " << int(k) << ", mean " << mean;
      EXPECT_EQ(at(s, 0, x + 5, y + 3), 0);
      EXPECT_EQ(at(s, 4, x + 5, y + 3), 255);
      for (std::size_t p = 0; p < s.planes.size(); ++p) {
        EXPECT_EQ(at(band, p, x + 5, y % 7), at(s, p, x + 5, y + 3));
        EXPECT_EQ(at(local, p, x + 4, y + 4), at(s, p, x + 5, y + 3));
      }
      ink += k;
      expected_ink += 255.0 - mean;
    }
  }
  EXPECT_NEAR(ink, expected_ink, 0.02 * expected_ink);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReducedPicture, ::testing::ValuesIn(picture_cases()), case_name);

// Transparency reduced: each pixel of the source is either opaque black or fully transparent
// with a colour of its own (red in RGBA, cyan ink in CMYKA), in a checker. A compose pixel
// takes the mean coverage as its white and the mean of the premultiplied colour as its ink: K
// is the share of black it covers, and the transparent pixels' colour adds nothing.
TEST(ReducedPictureCoverage, TransparentSamplesAddNoColour) {
  const fs::path dir = work_dir("coverage");
  constexpr std::uint32_t w = 250, h = 167;  // 4.17 samples a compose pixel
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0), cmyka(std::size_t{w} * h * 5, 0);
  std::vector<std::uint8_t> opaque(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const bool black = (x + y) % 2 == 0;
      opaque[i] = black ? 255 : 0;
      std::uint8_t* p = &rgba[i * 4];
      p[0] = black ? 0 : 255;
      p[3] = opaque[i];
      std::uint8_t* q = &cmyka[i * 5];
      q[0] = black ? 0 : 255;
      q[3] = black ? 255 : 0;
      q[4] = opaque[i];
    }
  const std::string png = (dir / "rgba.png").string();
  ASSERT_TRUE(write_png_rgba(png, w, h, 300.0f, rgba));
  const std::string tif = (dir / "cmyka.tif").string();
  qelvo_test::TiffSpec spec;
  spec.width = w;
  spec.height = h;
  spec.samples = 5;
  spec.photometric = 5;  // separated (CMYK)
  spec.extra_samples = {2};  // unassociated alpha
  qelvo_test::write_tiff(tif, spec, cmyka);

  for (const std::string& path : {png, tif}) {
    SCOPED_TRACE(path);
    StripCompositorConfig cfg = test::small_config(70, 100);
    cfg.white_generation_mode = WhiteGenerationMode::Alpha;
    StripCompositor comp(cfg);
    Sheet sheet;
    sheet.items = {test::item_at(path, 0, 0, kItemW, kItemH, 100)};
    comp.set_sheet_items(sheet);
    const ComposedStrip s = comp.compose_strip(0, kItemH);
    for (std::uint32_t y = 0; y < kItemH; ++y)
      for (std::uint32_t x = 0; x < kItemW; ++x) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
        const double cover = box_mean(opaque, w, h, kItemW, kItemH, x, y);
        for (std::size_t p = 0; p < 3; ++p) ASSERT_EQ(at(s, p, x, y), 0) << "plane " << p;
        ASSERT_LE(std::abs(at(s, 3, x, y) - cover), 1.0);
        ASSERT_LE(std::abs(at(s, 4, x, y) - cover), 1.0);
      }
  }
}

// A picture reduced and turned a quarter (as a nest turns it) takes the same area means as the
// picture turned beforehand and reduced as it stands: box pixel (x, y) of the turn is source
// pixel (y, h - 1 - x).
TEST(ReducedPictureCoverage, AQuarterTurnedPictureTakesTheMeansOfTheTurnedSamples) {
  const fs::path dir = work_dir("turned");
  constexpr std::uint32_t w = 150, h = 100;  // turned: 100 x 150 over 40 x 60 pixels, 2.5 each
  const std::vector<std::uint8_t> grey = grey_pattern(Pattern::halftone_ramp, w, h);
  std::vector<std::uint8_t> turned(grey.size());
  for (std::uint32_t y = 0; y < w; ++y)
    for (std::uint32_t x = 0; x < h; ++x) turned[std::size_t{y} * h + x] = grey[std::size_t{h - 1 - x} * w + y];
  std::vector<std::uint8_t> a = grey, b = turned;
  const std::string source = write_grey(work_dir("turned_source"), "png", w, h, 300.0f, a);
  const std::string pre_turned = write_grey(dir, "png", h, w, 300.0f, b);
  Sheet sheet;
  SheetItem item = test::item_at(source, 0, 0, 40, 60, 100);
  item.rotation_degrees = 90.0;
  sheet.items = {item};
  StripCompositor comp(test::small_config(70, 100)), plain(test::small_config(70, 100));
  comp.set_sheet_items(sheet);
  sheet.items = {test::item_at(pre_turned, 0, 0, 40, 60, 100)};
  plain.set_sheet_items(sheet);
  const ComposedStrip s = comp.compose_strip(0, 60);
  const ComposedStrip want = plain.compose_strip(0, 60);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      ASSERT_LE(std::abs((255.0 - at(s, 3, x, y)) - box_mean(turned, h, w, 40, 60, x, y)), 1.0);
      for (std::size_t p = 0; p < s.planes.size(); ++p) ASSERT_EQ(at(s, p, x, y), at(want, p, x, y));
    }
}

// Not reduced: drawn one for one a checker stays exactly its samples, and enlarged twice it is
// the bilinear blend of the two nearest samples on each axis.
TEST(ReducedPictureCoverage, OneForOneStaysSharpAndEnlargementBlendsTwoTaps) {
  const fs::path dir = work_dir("sharp");
  constexpr std::uint32_t w = 30, h = 20;
  std::vector<std::uint8_t> grey = grey_pattern(Pattern::checker, w, h);
  const std::string path = write_grey(dir, "png", w, h, 300.0f, grey);
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    StripCompositor comp(test::small_config(70, 100));
    Sheet sheet;
    sheet.items = {test::item_at(path, 0, 0, w * scale, h * scale, 100)};
    comp.set_sheet_items(sheet);
    const ComposedStrip s = comp.compose_strip(0, h * scale);
    for (std::uint32_t y = 0; y < h * scale; ++y)
      for (std::uint32_t x = 0; x < w * scale; ++x) {
        // The bilinear position of output i of n over m samples: m / n (i + 0.5) - 0.5.
        const auto taps = [](std::uint32_t i, std::uint32_t n, std::uint32_t m) {
          const double pos = std::clamp((double(m) / n) * (i + 0.5) - 0.5, 0.0, double(m - 1));
          const auto i0 = static_cast<std::uint32_t>(pos);
          return std::make_tuple(i0, std::min(i0 + 1, m - 1), pos - i0);
        };
        const auto [x0, x1, fx] = taps(x, w * scale, w);
        const auto [y0, y1, fy] = taps(y, h * scale, h);
        const auto g = [&](std::uint32_t i, std::uint32_t j) { return grey[std::size_t{j} * w + i]; };
        const double blend = (1 - fy) * ((1 - fx) * g(x0, y0) + fx * g(x1, y0)) +
                             fy * ((1 - fx) * g(x0, y1) + fx * g(x1, y1));
        ASSERT_LE(std::abs((255.0 - at(s, 3, x, y)) - blend), 0.5 + 1e-9) << x << ", " << y;
        if (scale == 1) {
          ASSERT_EQ(at(s, 3, x, y), 255 - g(x, y));
        }
      }
  }
}

// On the film, 720 x 1800 dpi: a 0.3 x 0.2 in picture at 1.5, 2.5, 4.17 and 10 times the
// device's 720 dpi (1080, 1800, 3000 and 7200 dpi; composed at 600) prints, slot by slot, within
// 2 % of the ink of the same picture averaged to the device grid first (each device pixel the
// mean of the samples it covers), streamed (and print-locked); as a PDF page (its pictures read
// band by band), within 2 % of the picture averaged to the grid the page is drawn on.
struct FilmCase {
  const char* format;
  Pattern pattern;
  double factor;
};

std::vector<FilmCase> film_cases() {
  std::vector<FilmCase> out;
  for (const char* format : {"png", "tif", "jpg", "pdf"})
    for (const Pattern pattern : {Pattern::checker, Pattern::halftone_ramp})
      for (const double factor : {1.5, 2.5, 4.17, 10.0}) out.push_back({format, pattern, factor});
  return out;
}

std::string film_case_name(const ::testing::TestParamInfo<FilmCase>& info) {
  std::string factor = std::to_string(static_cast<int>(std::lround(info.param.factor * 100)));
  return std::string(info.param.format) +
         (info.param.pattern == Pattern::checker ? "_checker_" : "_ramp_") + factor;
}

class ReducedPictureOnFilm : public ::testing::TestWithParam<FilmCase> {};

// The ink of every slot of the picture at `path` printed 0.3 x 0.2 in on `policy`'s road.
std::vector<std::uint64_t> slot_ink(const std::string& path, ScreeningPhasePolicy policy,
                                    const fs::path& dir) {
  JobSettings job = sheet_test::test_job({DeviceBoard::Hoson, PrintHead::i3200}, "720x1800_6pass");
  job.screening_phase_policy = policy;
  Sheet sheet;
  sheet.items = {sheet_test::item_at(path, 0.0f, 0.0f, 0.3f, 0.2f)};
  sheet.length_in = 0.2f;
  StreamRipConfig config = make_stream_rip_config(job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.src_dpi = 600;
  StreamRip rip(config);
  const std::string out = (dir / (fs::path(path).stem().string() + ".prt")).string();
  rip.rip_nesting(sheet, out, rip.config, RipSettings{});
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  std::vector<std::uint64_t> ink(f.slots, 0);
  for (std::uint32_t s = 0; s < f.slots; ++s)
    for (const std::uint8_t code : f.planes[s]) ink[s] += code;
  return ink;
}

TEST_P(ReducedPictureOnFilm, InkIsThatOfThePictureAveragedToTheDeviceGrid) {
  const FilmCase& c = GetParam();
  const fs::path dir = work_dir("film_" + film_case_name({c, 0}));
  const double dpi = 720.0 * c.factor;
  const auto w = static_cast<std::uint32_t>(std::lround(0.3 * dpi));
  const auto h = static_cast<std::uint32_t>(std::lround(0.2 * dpi));
  std::vector<std::uint8_t> grey = grey_pattern(c.pattern, w, h);
  const std::string fine = write_grey(dir, c.format, w, h, static_cast<float>(dpi), grey);
  // The device grid over the picture: 216 x 360 pixels. A PDF page is drawn at kPdfLoadDpi and
  // composed from that raster, which holds its pictures averaged to its own grid (90 x 60).
  const bool pdf = std::string(c.format) == "pdf";
  const auto grid = [&](double inches, double device_dpi) {
    return static_cast<std::uint32_t>(std::lround(inches * (pdf ? kPdfLoadDpi : device_dpi)));
  };
  const std::uint32_t dw = grid(0.3, 720), dh = grid(0.2, 1800);
  std::vector<std::uint8_t> averaged(std::size_t{dw} * dh * 4, 255);
  for (std::uint32_t y = 0; y < dh; ++y)
    for (std::uint32_t x = 0; x < dw; ++x) {
      const auto v = static_cast<std::uint8_t>(std::lround(box_mean(grey, w, h, dw, dh, x, y)));
      std::uint8_t* p = &averaged[(std::size_t{y} * dw + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  const std::string reference = (dir / "averaged.png").string();
  ASSERT_TRUE(write_png_rgba(reference, dw, dh, 1800.0f, averaged));

  // The print-locked road composes each item alone through the same compositor, whatever the
  // file: one format of it is enough.
  std::vector<ScreeningPhasePolicy> policies = {ScreeningPhasePolicy::SheetLockedLegacy};
  if (std::string(c.format) == "png") policies.push_back(ScreeningPhasePolicy::PrintLocked);
  for (const ScreeningPhasePolicy policy : policies) {
    SCOPED_TRACE(policy == ScreeningPhasePolicy::PrintLocked ? "print-locked" : "streamed");
    const std::vector<std::uint64_t> got = slot_ink(fine, policy, dir);
    const std::vector<std::uint64_t> want = slot_ink(reference, policy, dir);
    ASSERT_EQ(got.size(), want.size());
    std::uint64_t total = 0;
    for (std::size_t s = 0; s < got.size(); ++s) {
      EXPECT_LE(std::abs(static_cast<double>(got[s]) - static_cast<double>(want[s])),
                0.02 * static_cast<double>(want[s]))
          << "slot " << s << ": " << got[s] << " against " << want[s];
      total += want[s];
    }
    EXPECT_GT(total, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReducedPictureOnFilm, ::testing::ValuesIn(film_cases()),
                         film_case_name);

}  // namespace
}  // namespace ryn
