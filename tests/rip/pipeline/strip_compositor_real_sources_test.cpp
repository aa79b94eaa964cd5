// The compositor over the input library's real readers: a TIFF above the large-source threshold
// through the row path (rows counted) against the full-load path, and a PDF page.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "compositor_test_support.h"
#include "input/pdf_fixture.h"
#include "support/program_scratch.h"
#include "support/run_quiet.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Counts the rows a wrapped reader hands out.
class CountingSource final : public ItemRasterSource {
 public:
  explicit CountingSource(std::shared_ptr<ItemRasterSource> inner) : inner_(std::move(inner)) {}
  const LoadedImage& metadata() const override { return inner_->metadata(); }
  bool is_shareable() const override { return inner_->is_shareable(); }
  bool uses_native_rows() const override { return inner_->uses_native_rows(); }
  bool has_full_image() const override { return inner_->has_full_image(); }
  std::string read_mode() const override { return inner_->read_mode(); }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    rows += count;
    return inner_->read_rows(first, count, out, error);
  }
  std::atomic<std::uint64_t> rows{0};

 private:
  std::shared_ptr<ItemRasterSource> inner_;
};

fs::path work_dir(const std::string& tag) { return qelvo_test::fresh_scratch_folder("compositor_real_" + tag); }

// ImageMagick and Ghostscript run without a shell, in the fixed tool environment.
bool run(const std::vector<std::string>& args) { return qelvo_test::run_quiet(args) == 0; }

std::vector<std::vector<std::uint8_t>> bytes_of(const ComposedStrip& s) {
  auto out = s.planes;
  out.push_back(s.spot_white_marker);
  return out;
}

TEST(StripCompositorRealSources, LargeTiffRowPathMatchesFullLoadAndReadsOnlyStripRows) {
  const fs::path dir = work_dir("tiff");
  const std::string tif = (dir / "big.tif").string();
  if (!run({"convert", "-size", "2049x2048", "gradient:#ff2000-#0040c0", "-depth", "8", "-type",
           "TrueColor", "-compress", "none", tif}))
    GTEST_SKIP() << "ImageMagick could not write the TIFF";
  std::shared_ptr<CountingSource> counted;
  CompositorSourceAccess rows = default_compositor_source_access();
  const auto open = rows.open_raster_source;
  rows.open_raster_source = [&](const ImageSourceRef& ref) -> std::shared_ptr<ItemRasterSource> {
    counted = std::make_shared<CountingSource>(open(ref));
    return counted;
  };
  CompositorSourceAccess whole = default_compositor_source_access();
  whole.open_raster_source = [](const ImageSourceRef&) -> std::shared_ptr<ItemRasterSource> {
    return nullptr;
  };

  auto cfg = test::small_config(1200, 100);
  cfg.strip_h_px = 200;
  Sheet sheet;
  // Downscaled to 1000 x 1000 compose pixels.
  sheet.items = {test::item_at(tif, 100, 0, 1000, 1000, 100)};
  StripCompositor low(cfg), full(cfg);
  low.set_source_access(rows);
  full.set_source_access(whole);
  low.set_sheet_items(sheet);
  full.set_sheet_items(sheet);
  for (std::uint32_t y0 : {0u, 400u, 800u}) {
    const std::uint64_t before = counted ? counted->rows.load() : 0;
    EXPECT_EQ(bytes_of(low.compose_strip(y0, 0)), bytes_of(full.compose_strip(y0, 0))) << y0;
    ASSERT_TRUE(counted);
    // 200 compose rows sample about 410 of the 2048 source rows (2.048 per row, plus one tap).
    const std::uint64_t read = counted->rows - before;
    EXPECT_GE(read, 410u) << y0;
    EXPECT_LE(read, 412u) << y0;
    if (y0 == 0) {  // the prepared raster stays for the strips to come, without the decoded
                    // image; the row path keeps neither
      EXPECT_EQ(full.cached_raster_count(), 1u);
      EXPECT_EQ(full.cached_image_count(), 0u);
      EXPECT_EQ(low.cached_image_count(), 0u);
    }
  }
  // Released after the last strip that reads it.
  EXPECT_EQ(full.cached_raster_count(), 0u);
  EXPECT_EQ(full.cached_image_count(), 0u);
}

TEST(StripCompositorRealSources, PdfPageComposesThroughRowsWithTransparentBackground) {
  const fs::path dir = work_dir("pdf");
  const std::string pdf = (dir / "page.pdf").string();
  // A 1 x 0.5 inch page: left half pure red, right half unpainted.
  if (!run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=72",
           "-dDEVICEHEIGHTPOINTS=36", "-dFIXEDMEDIA", "-o", pdf, "-c",
           "1 0 0 setrgbcolor 0 0 36 36 rectfill showpage"}))
    GTEST_SKIP() << "Ghostscript could not write the PDF";
  auto cfg = test::small_config(300, 300);
  Sheet sheet;
  sheet.items = {test::item_at(pdf, 0, 0, 300, 150, 300)};
  CompositorSourceAccess whole = default_compositor_source_access();
  whole.open_raster_source = [](const ImageSourceRef&) -> std::shared_ptr<ItemRasterSource> {
    return nullptr;
  };
  StripCompositor low(cfg), full(cfg);
  low.set_sheet_items(sheet);
  full.set_source_access(whole);
  full.set_sheet_items(sheet);
  low.set_profiling(true);
  ComposedStrip s;
  try {
    s = low.compose_strip(0, 150);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "PDF rendering unavailable: " << e.what();
  }
  EXPECT_EQ(low.stats_snapshot()[static_cast<std::size_t>(CompositorStat::comp_lowmem_items)], 1u);
  EXPECT_EQ(bytes_of(s), bytes_of(full.compose_strip(0, 150)));
  struct Px {
    int x, y;
    std::uint8_t c, m, yel, k, w;
  } table[] = {
      {20, 20, 0, 255, 255, 0, 255}, {100, 120, 0, 255, 255, 0, 255}, {250, 75, 0, 0, 0, 0, 0}};
  for (const Px& p : table) {
    const std::size_t at = std::size_t(p.y) * s.width + p.x;
    EXPECT_EQ(s.planes[0][at], p.c) << p.x;
    EXPECT_EQ(s.planes[1][at], p.m) << p.x;
    EXPECT_EQ(s.planes[2][at], p.yel) << p.x;
    EXPECT_EQ(s.planes[3][at], p.k) << p.x;
    EXPECT_EQ(s.planes[4][at], p.w) << p.x;
  }
}

// What each white generation mode puts on the film for a page of a photo (soft-masked) beside a
// badge whose only spot colour is not the white, against the page drawn flat (the badge in
// DeviceCMYK), and for one whose lone spot is the white ink. A spot named after a colour (a
// PANTONE name, Orange) or by a name no white spot is given (W, Underbase) leaves the white what
// the flat page's is in every mode: generated from the coverage in Auto and Alpha (the photo's
// soft mask, the badge), none in Spot only and None. A lone Spot_1 (or White) is the white ink:
// in Auto and Spot only exactly the badge, and not the photo; Alpha the coverage; None nothing.
TEST(StripCompositorRealSources, APdfsLoneSpotGivesTheWhiteEachModeSays) {
  const fs::path dir = work_dir("spot_pages");
  const auto white_of = [&](const std::string& colorant, WhiteGenerationMode mode) {
    const std::string pdf =
        (dir / ((colorant.empty() ? std::string("flat") : colorant.substr(1)) + ".pdf")).string();
    qelvo_test::write_text_file(pdf, qelvo_test::spot_badge_pdf(colorant));
    auto cfg = test::small_config(300, 300);
    cfg.white_generation_mode = mode;
    StripCompositor compositor(cfg);
    Sheet sheet;
    sheet.items = {test::item_at(pdf, 0, 0, 300, 150, 300)};
    compositor.set_sheet_items(sheet);
    const ComposedStrip s = compositor.compose_strip(0, 150);
    EXPECT_EQ(s.channels.back(), static_cast<std::uint32_t>(OutputChannel::W));
    return s.planes.back();
  };
  try {
    white_of("", WhiteGenerationMode::Auto);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "PDF rendering unavailable: " << e.what();
  }
  const auto at = [](const std::vector<std::uint8_t>& plane, std::size_t x, std::size_t y) {
    return plane[y * 300 + x];
  };
  const std::vector<std::uint8_t> flat_auto = white_of("", WhiteGenerationMode::Auto);
  ASSERT_EQ(flat_auto.size(), std::size_t{300} * 150);
  // The flat page's white: the photo's coverage rising across it, the badge full.
  EXPECT_NEAR(at(flat_auto, 37, 75), 36, 8);
  EXPECT_NEAR(at(flat_auto, 148, 75), 222, 8);
  EXPECT_EQ(at(flat_auto, 225, 75), 255);
  EXPECT_EQ(at(flat_auto, 165, 75), 0);
  const std::vector<std::uint8_t> none(flat_auto.size(), 0);
  std::vector<std::uint8_t> badge(flat_auto.size(), 0);
  for (std::size_t y = 30; y < 120; ++y) {
    std::fill(badge.begin() + y * 300 + 180, badge.begin() + y * 300 + 270, 255);
  }
  const WhiteGenerationMode modes[] = {WhiteGenerationMode::Auto, WhiteGenerationMode::SpotOnly,
                                       WhiteGenerationMode::Alpha, WhiteGenerationMode::None};
  std::map<WhiteGenerationMode, std::vector<std::uint8_t>> flat;
  for (const WhiteGenerationMode mode : modes) flat[mode] = white_of("", mode);
  EXPECT_EQ(flat[WhiteGenerationMode::Auto], flat[WhiteGenerationMode::Alpha]);
  EXPECT_EQ(flat[WhiteGenerationMode::SpotOnly], none);
  EXPECT_EQ(flat[WhiteGenerationMode::None], none);
  for (const char* colorant : {"/PANTONE#20021#20C", "/Orange", "/W", "/Underbase"}) {
    for (const WhiteGenerationMode mode : modes) {
      SCOPED_TRACE(std::string(colorant) + ", mode " + std::to_string(static_cast<int>(mode)));
      EXPECT_EQ(white_of(colorant, mode), flat[mode]);
    }
  }
  for (const char* colorant : {"/Spot_1", "/White"}) {
    SCOPED_TRACE(colorant);
    EXPECT_EQ(white_of(colorant, WhiteGenerationMode::Auto), badge);
    EXPECT_EQ(white_of(colorant, WhiteGenerationMode::SpotOnly), badge);
    EXPECT_EQ(white_of(colorant, WhiteGenerationMode::Alpha), flat[WhiteGenerationMode::Alpha]);
    EXPECT_EQ(white_of(colorant, WhiteGenerationMode::None), none);
  }
}

// A white spot whose alternate is a light cyan, beside a process magenta: the film gets no cyan
// where the white ink is (it printed 12 % cyan over its white), as Ghostscript's separation of
// the page has none there (its process plates empty, its White plate the white), and the white
// ink is that plate.
TEST(StripCompositorRealSources, AWhiteSpotPrintsNoInkOfItsAlternate) {
  const fs::path dir = work_dir("white_alternate");
  const std::string pdf = (dir / "white.pdf").string();
  qelvo_test::write_text_file(
      pdf, qelvo_test::one_page_pdf(
               "[0 0 72 36]", "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >>",
               "/CS0 cs 1 scn 3.6 3.6 36 28.8 re f 0 0.7 0 0 k 50.4 3.6 14.4 28.8 re f",
               {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.2 0 0 0] /N 1 >>"}));
  const std::string plates = (dir / "sep.tif").string();
  if (!run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffsep", "-r300",
            "-sOutputFile=" + plates, pdf})) {
    GTEST_SKIP() << "Ghostscript could not separate the page";
  }
  // A plate's ink (its samples hold 255 less the ink), read by ImageMagick.
  const auto plate = [&](const std::string& colorant) {
    const std::string raw = (dir / (colorant + ".gray")).string();
    EXPECT_TRUE(run(
        {"convert", (dir / ("sep(" + colorant + ").tif")).string(), "-depth", "8", "gray:" + raw}));
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> ink((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    for (std::uint8_t& v : ink) v = static_cast<std::uint8_t>(255 - v);
    return ink;
  };
  auto cfg = test::small_config(300, 300);
  StripCompositor compositor(cfg);
  Sheet sheet;
  sheet.items = {test::item_at(pdf, 0, 0, 300, 150, 300)};
  compositor.set_sheet_items(sheet);
  ComposedStrip s;
  try {
    s = compositor.compose_strip(0, 150);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "PDF rendering unavailable: " << e.what();
  }
  ASSERT_EQ(s.channels, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  const char* colorants[] = {"Cyan", "Magenta", "Yellow", "Black", "White"};
  std::vector<std::vector<std::uint8_t>> peer;
  for (const char* colorant : colorants) peer.push_back(plate(colorant));
  std::size_t inked_by_peer = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < std::size_t{300} * 150; ++i) {
    ASSERT_EQ(peer[4].size(), std::size_t{300} * 150);
    const bool process = peer[0][i] != 0 || peer[1][i] != 0 || peer[2][i] != 0 || peer[3][i] != 0;
    if (process) continue;  // the magenta: converted through the job's colour, not compared
    inked_by_peer += peer[4][i] != 0;
    bool bad = s.planes[4][i] != peer[4][i];
    for (int k = 0; k < 4; ++k) bad = bad || s.planes[k][i] != 0;
    if (bad && off == 0) {
      ADD_FAILURE() << "pixel " << i % 300 << ", " << i / 300 << ": C " << int(s.planes[0][i])
                    << " M " << int(s.planes[1][i]) << " Y " << int(s.planes[2][i]) << " K "
                    << int(s.planes[3][i]) << " W " << int(s.planes[4][i])
                    << "; Ghostscript's white " << int(peer[4][i]);
    }
    off += bad ? 1 : 0;
  }
  EXPECT_EQ(inked_by_peer, std::size_t{150} * 120);  // the white rectangle
  EXPECT_EQ(off, 0u);
}

}  // namespace
}  // namespace ryn
