/*
 * Runs synthetic images and a few installed clip-art files through read_contour_source_coverage
 * and read_in_memory_contour_source and compares the CoverageContour records they return. Pixels
 * start as RGBA vectors, are written as PNG or TIFF into a temporary folder and are read back, so
 * the in-memory result for the same pixels serves as the expected value for the file entry.
 * Expected read counts are worked out from the byte budget, which pins how a source is split into
 * reads as well as what it yields. Further tests check refusals, their messages and whether the
 * print rectangle stands in, then crop clamping and grid sizes. Tests that need the clip-art or
 * ImageMagick skip themselves when it is absent.
 */
#include "nesting/contour_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/loaded_image.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/pdf_fixture.h"
#include "input/png_fixture.h"
#include "input/tiff_fixture.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

using Rgba = std::vector<std::uint8_t>;

// RGBA pixels whose alpha is `alpha(x, y)`; colour is a fixed grey.
Rgba rgba_image(std::uint32_t w, std::uint32_t h,
                const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& alpha) {
  // The cast widens w first, so the whole product is computed in size_t and cannot wrap at 32
  // bits.
  Rgba px(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = p[1] = p[2] = 90;
      p[3] = alpha(x, y);
    }
  }
  return px;
}

// An ellipse-and-bar shape: two components, curved edges, a notch.
std::uint8_t artwork_alpha(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // Adding 0.5 samples at pixel centres. For 300 x 40 the ellipse is centred on (120, 20) with
  // radii 90 and 14, and the bar takes columns 241 to 269 from row 5 down to the bottom edge. The
  // bar's alpha of 140 is partial yet above the default threshold, so both parts count as covered.
  const double dx = (x + 0.5 - w * 0.4) / (w * 0.3), dy = (y + 0.5 - h * 0.5) / (h * 0.35);
  if (dx * dx + dy * dy <= 1.0) return 255;
  if (x > w * 0.8 && x < w * 0.9 && y > h * 0.1) return 140;
  return 0;
}

// Returns void because ASSERT_TRUE needs that. A failed write ends this helper and marks the test
// failed, but the calling test still runs on and tries to read the path.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void write_png(const std::string& path, std::uint32_t w, std::uint32_t h, const Rgba& px) {
  write_bytes(path, qelvo_test::rgba_png(w, h, px));
}

// An RGB TIFF with a fourth sample: associated alpha (extra sample 2) or an unspecified extra
// sample (0), which the TIFF reader takes for the white ink channel.
void write_rgbx_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint16_t extra,
                     const Rgba& px, std::uint16_t compression = 1) {
  // The four samples per pixel match the four bytes per pixel in px, so the vector is written as
  // it is. Only the extra-sample tag decides whether the fourth byte is later read as alpha or as
  // white ink.
  qelvo_test::TiffSpec spec;
  spec.width = w;
  spec.height = h;
  spec.samples = 4;
  spec.extra_samples = {extra};
  spec.compression = compression;
  qelvo_test::write_tiff(path, spec, px);
}

// Runs a fixture tool with a fixed environment (no locale, home or temp folder of the caller).
bool run_fixture_tool(const std::vector<std::string>& args, const std::string& scratch) {
  // The strings must outlive the spawn call, because envp holds bare pointers into them.
  std::vector<std::string> env_text = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                       "TZ=UTC", "HOME=" + scratch, "TMPDIR=" + scratch};
  // Both arrays end with a null pointer, which is how posix_spawnp finds their end. args must hold
  // at least the tool's name, as argv[0] is used as the file to run.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are replaced in the child alone, so the tool's chatter stays out of the
  // test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A tool that is not installed can show up here as an error code or below as exit status 127,
  // depending on where the exec fails. Both give false, which callers turn into a skip.
  if (rc != 0) return false;
  int status = 0;
  // A child killed by a signal has no exit status, so WIFEXITED has to hold before WEXITSTATUS
  // means anything.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The default crop has zero width and height, which clamp_source_crop widens to the whole image,
// so tests that leave it out read every pixel.
CoverageContour read_file(const std::string& path, double pw, double ph, PixelCrop crop = {},
                          const CoverageContourOptions& options = {}) {
  return read_contour_source_coverage({path, 0, pw, ph, crop}, options);
}

CoverageContour read_memory(const Rgba& px, std::uint32_t w, std::uint32_t h, double pw, double ph,
                            PixelCrop crop = {}, const CoverageContourOptions& options = {}) {
  return read_in_memory_contour_source({px, w, h, pw, ph, crop}, options);
}

// The file entry and the in-memory entry read the same grid, so everything built from it agrees.
void expect_same_contour(const CoverageContour& file, const CoverageContour& memory) {
  EXPECT_EQ(file.message, memory.message);
  EXPECT_EQ(file.fallback, memory.fallback);
  EXPECT_EQ(file.failure_reason, memory.failure_reason);
  EXPECT_EQ(file.crop, memory.crop);
  EXPECT_EQ(file.grid_columns, memory.grid_columns);
  EXPECT_EQ(file.grid_rows, memory.grid_rows);
  EXPECT_EQ(file.covered_cells, memory.covered_cells);
  EXPECT_EQ(file.hull_points, memory.hull_points);
  EXPECT_EQ(file.contour, memory.contour);
  EXPECT_EQ(file.preview_outline, memory.preview_outline);
  EXPECT_EQ(file.source_width_px, memory.source_width_px);
  EXPECT_EQ(file.source_height_px, memory.source_height_px);
}

// Rounds up, so a partly filled last chunk still counts as a read: ceil_div(300, 16) is 315 / 16 =
// 19. b must not be zero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Alpha PNGs of the openclipart package small enough to be read in full (no sampled proxy).
std::vector<std::string> openclipart_pngs(std::size_t count) {
  namespace fs = std::filesystem;
  const fs::path root = "/usr/share/openclipart/png/animals";
  std::vector<std::string> all;
  std::error_code ec;
  // With the error code overload a missing folder gives an end iterator instead of an exception,
  // so the list stays empty and the test is skipped.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().extension() == ".png") all.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes the same files get picked on every run.
  std::sort(all.begin(), all.end());
  std::vector<std::string> picked;
  for (const std::string& path : all) {
    if (picked.size() == count) break;
    const ImageMetadata m = probe_image_metadata({path, 0});
    // The product is taken in 64 bits so that huge dimensions cannot wrap to a small number. The
    // limit of 1,000,000 lies below the 16 x 256 x 256 = 1,048,576 pixels above which a decoded
    // raster with alpha goes through the sampled proxy.
    if (m.has_alpha && std::uint64_t{m.width} * m.height <= 1'000'000) picked.push_back(path);
  }
  return picked;
}

// Takes each picked file through four crop and budget pairs and expects the same grid and contour
// as the decoded pixels give. The formula at the end of the loop predicts the number of reads from
// the budget alone.
TEST(ContourSource, RealArtworkGivesTheSameContourFromFileAndMemory) {
  const std::vector<std::string> files = openclipart_pngs(4);
  if (files.empty()) GTEST_SKIP() << "openclipart-png is not installed";
  int extracted = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const LoadedImage image = load_image({path, 0});
    // The in-memory entry takes RGBA bytes with alpha last, so image.pixels can be handed over
    // unchanged only when the loader gave four channels with alpha at index 3.
    ASSERT_EQ(image.channel_count, 4);
    ASSERT_EQ(find_channel_with_role(image, channel_role::kAlpha), 3);
    const std::uint32_t w = image.width, h = image.height;
    const double pw = w / 96.0, ph = h / 96.0;

    struct Case {
      PixelCrop crop;
      std::uint64_t budget;
    };
    // The pairs cover a whole image in large reads, an inner crop, rows too long for the budget,
    // and a crop that runs past the right and bottom edges. The last budget holds eight full image
    // rows, so that crop is read eight rows at a time.
    const Case cases[] = {
        {{}, 16'777'216},
        {{w / 4, h / 5, w / 2, h / 2}, 16'777'216},
        {{}, 1000},                        // rows split into 250-pixel regions
        {{w / 3, 7, w, h}, 8 * 4ull * w},  // crop cut at the image edge, region reads
    };
    for (const Case& k : cases) {
      SCOPED_TRACE("budget " + std::to_string(k.budget) + " crop x " + std::to_string(k.crop.x));
      CoverageContourOptions options;
      options.read_budget_bytes = k.budget;
      const CoverageContour file = read_file(path, pw, ph, k.crop, options);
      const CoverageContour memory = read_memory(image.pixels, w, h, pw, ph, k.crop, options);
      // Artwork with thin parts at the crop's edge may end in the vertex-cap rectangle (the
      // closing erodes cells at the grid border); both entries must still agree on it.
      if (!file.fallback) {
        ++extracted;
        EXPECT_EQ(file.message, "alpha proxy contour extracted");
      } else {
        EXPECT_EQ(file.failure_reason, ContourFailureReason::vertex_cap);
      }
      EXPECT_TRUE(file.used_alpha);
      EXPECT_FALSE(file.used_sampled_proxy);
      expect_same_contour(file, memory);
      // Each grid cell stops at its first covering sample: the file entry never looks at more.
      EXPECT_LE(file.samples_examined, memory.samples_examined);
      EXPECT_EQ(memory.read_calls, 0u);
      const PixelCrop c = file.crop;
      // Repeats the reader's plan in pixels. A crop that does not span the image still makes the
      // reader hold full image rows, so those are what the budget is divided by. For a 300-pixel
      // row and a budget of 1,000: chunk is 250, held is 1,200 bytes, rows_per_read rises from 0
      // to 1, and every row takes two reads.
      const std::uint64_t chunk = std::min<std::uint64_t>(c.width, k.budget / 4);
      const bool whole = chunk == c.width && c.x == 0 && c.width == w;
      const std::uint64_t held = (whole ? chunk : std::max<std::uint64_t>(chunk, w)) * 4;
      const std::uint64_t rows_per_read = std::max<std::uint64_t>(1, k.budget / held);
      EXPECT_EQ(file.read_calls, ceil_div(c.height, rows_per_read) * ceil_div(c.width, chunk));
    }
  }
  // Four files give 16 comparisons. Asking for eight traced contours keeps the test from passing
  // on pairs of matching fallback rectangles alone.
  EXPECT_GE(extracted, 8);
}

// Pins the comparison as strictly greater: alpha equal to the threshold leaves a cell empty, at 0
// and 200 as well as at 8. Both entries have to agree on it.
TEST(ContourSource, AlphaAboveTheThresholdCoversACell) {
  qelvo_test::TempDir dir("contour");
  struct Case {
    std::uint8_t alpha;
    std::uint8_t threshold;
    bool covered;
  };
  const Case cases[] = {{8, 8, false}, {9, 8, true},      {255, 8, true},  {0, 0, false},
                        {1, 0, true},  {200, 200, false}, {201, 200, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("alpha " + std::to_string(k.alpha) + " threshold " + std::to_string(k.threshold));
    // The marked block is 10 columns by 20 rows. A 40 x 30 image is smaller than the grid limit,
    // so one pixel is one cell and 200 cells are expected.
    const Rgba px = rgba_image(40, 30, [&](std::uint32_t x, std::uint32_t y) {
      return static_cast<std::uint8_t>(x >= 10 && x < 20 && y >= 5 && y < 25 ? k.alpha : 0);
    });
    const std::string path =
        dir.file("t" + std::to_string(k.alpha) + "_" + std::to_string(k.threshold) + ".png");
    write_png(path, 40, 30, px);
    CoverageContourOptions options;
    options.coverage_threshold = k.threshold;
    // The braced list lives until the loop ends, so c can be a reference to each result.
    for (const CoverageContour& c :
         {read_file(path, 4.0, 3.0, {}, options), read_memory(px, 40, 30, 4.0, 3.0, {}, options)}) {
      if (k.covered) {
        EXPECT_FALSE(c.fallback) << c.message;
        EXPECT_EQ(c.covered_cells, 200u);
      } else {
        EXPECT_EQ(c.failure_reason, ContourFailureReason::empty_coverage);
        EXPECT_EQ(c.message, "empty coverage: no covered cells above threshold");
        EXPECT_EQ(c.contour, make_rectangle_polygon(4.0, 3.0));
      }
    }
  }
}

TEST(ContourSource, SpotWhiteStandsInForMissingAlpha) {
  qelvo_test::TempDir dir("contour");
  struct Case {
    std::uint8_t stored_white;  // the channel is stored inverted: 0 is full white ink
    bool covered;
  };
  // Inverting the stored byte gives the coverage: 246 becomes 9, just above the default threshold
  // of 8, while 247 becomes 8 and does not count.
  for (const Case& k : {Case{0, true}, Case{246, true}, Case{247, false}, Case{255, false}}) {
    SCOPED_TRACE("stored white " + std::to_string(k.stored_white));
    Rgba px = rgba_image(24, 16, [&](std::uint32_t x, std::uint32_t y) {
      // The background is 255, which means no ink once inverted. A background of 0 would cover the
      // entire image.
      return static_cast<std::uint8_t>(x >= 4 && x < 12 && y >= 2 && y < 10 ? k.stored_white : 255);
    });
    const std::string path = dir.file("white" + std::to_string(k.stored_white) + ".tif");
    write_rgbx_tiff(path, 24, 16, 0, px);
    const CoverageContour c = read_file(path, 2.4, 1.6);
    EXPECT_TRUE(c.used_spot_white);
    EXPECT_FALSE(c.used_alpha);
    if (k.covered) {
      EXPECT_FALSE(c.fallback) << c.message;
      EXPECT_EQ(c.message, "white coverage proxy contour extracted");
      EXPECT_EQ(c.covered_cells, 64u);
    } else {
      EXPECT_EQ(c.message, "empty coverage: no covered cells above threshold");
    }

    // With spot white disallowed the same file has no usable channel left, so the refusal is the
    // same for covered and uncovered cases, and the print rectangle stands in.
    CoverageContourOptions no_white;
    no_white.allow_spot_white = false;
    const CoverageContour refused = read_file(path, 2.4, 1.6, {}, no_white);
    EXPECT_EQ(refused.failure_reason, ContourFailureReason::no_coverage_channel);
    EXPECT_EQ(refused.message,
              "no alpha/coverage channel: source has no alpha or spot-white coverage channel");
    EXPECT_EQ(refused.contour, make_rectangle_polygon(2.4, 1.6));
  }
}

// The same pixels are stored as TIFF and PNG to show the two outcomes of a row that exceeds the
// budget: the TIFF is refused before any read, the PNG is split into column chunks. A row here is
// 300 x 4 = 1,200 bytes, so 1,199 is the largest budget that still fails.
TEST(ContourSource, RowsAboveTheReadBudgetAreRefusedUnlessTheSourceSplitsThem) {
  qelvo_test::TempDir dir("contour");
  const Rgba px = rgba_image(
      300, 40, [](std::uint32_t x, std::uint32_t y) { return artwork_alpha(x, y, 300, 40); });
  const std::string tiff = dir.file("art.tif");
  const std::string png = dir.file("art.png");
  write_rgbx_tiff(tiff, 300, 40, 2, px);
  write_png(png, 300, 40, px);
  for (std::uint64_t budget : {0ull, 1ull, 64ull, 1199ull}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    CoverageContourOptions options;
    options.read_budget_bytes = budget;
    const CoverageContour refused = read_file(tiff, 3.0, 0.4, {}, options);
    EXPECT_EQ(refused.failure_reason, ContourFailureReason::coverage_read_failed);
    EXPECT_EQ(refused.message,
              "coverage read failed: single native source row exceeds contour streaming read "
              "budget");
    EXPECT_EQ(refused.read_calls, 0u);
    EXPECT_EQ(refused.contour, make_rectangle_polygon(3.0, 0.4));
    // The decoded-raster source reads a row in column chunks instead.
    const CoverageContour split = read_file(png, 3.0, 0.4, {}, options);
    // The in-memory side runs with default options, so this also shows that the budget changes the
    // number of reads and not the contour.
    expect_same_contour(split, read_memory(px, 300, 40, 3.0, 0.4));
    // The inner max lifts a budget of 0 to 1 and the outer one keeps a chunk at one pixel or more.
    // A budget of 64 gives 16-pixel chunks, 19 per row and 760 in all; 1,199 gives 299 pixels and
    // two reads per row.
    const std::uint64_t chunk = std::max<std::uint64_t>(1, std::max<std::uint64_t>(1, budget) / 4);
    EXPECT_EQ(split.read_calls, 40 * ceil_div(300, chunk));
  }
  // A row of exactly the budget is read.
  CoverageContourOptions exact;
  exact.read_budget_bytes = 1200;
  expect_same_contour(read_file(tiff, 3.0, 0.4, {}, exact), read_memory(px, 300, 40, 3.0, 0.4));
}

TEST(ContourSource, TiffRowOverSixteenMebibytesIsRefused) {
  qelvo_test::TempDir dir("contour");
  // 4,194,305 RGBA pixels: one byte-row of 16,777,220 bytes; deflate keeps the file small.
  constexpr std::uint32_t kWide = 4'194'305;
  Rgba px(std::size_t{kWide} * 4, 0);
  const std::string path = dir.file("wide.tif");
  write_rgbx_tiff(path, kWide, 1, 2, px, 8);
  // Makes sure the zeros really were compressed; stored raw, the row alone would take over 16
  // million bytes.
  ASSERT_LT(std::filesystem::file_size(path), 200'000u);

  const CoverageContour c = read_file(path, 100.0, 0.1);
  EXPECT_TRUE(c.fallback);
  EXPECT_EQ(c.failure_reason, ContourFailureReason::coverage_read_failed);
  EXPECT_EQ(c.message,
            "coverage read failed: single native source row exceeds contour streaming read "
            "budget");
  // The crop is filled in even though nothing was read. The parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(c.crop, (PixelCrop{0, 0, kWide, 1}));
  EXPECT_EQ(c.source_width_px, kWide);
  EXPECT_TRUE(c.used_alpha);
  EXPECT_EQ(c.read_calls, 0u);

  // A crop one pixel narrower fits the budget exactly and is read (and is empty).
  const CoverageContour narrower = read_file(path, 100.0, 0.1, {1, 0, kWide - 1, 1});
  EXPECT_EQ(narrower.failure_reason, ContourFailureReason::empty_coverage);
  EXPECT_EQ(narrower.read_calls, 1u);
}

TEST(ContourSource, RegionReadsOfWholeRowSourcesStayWithinTheBudget) {
  // TIFF regions are cut from whole decoded rows, so a narrow crop of a wide image is read a
  // few rows at a time: the rows the reader holds, not the crop, are sized to the budget.
  qelvo_test::TempDir dir("contour");
  const Rgba px = rgba_image(
      400, 300, [](std::uint32_t x, std::uint32_t y) { return artwork_alpha(x, y, 400, 300); });
  const std::string path = dir.file("art.tif");
  write_rgbx_tiff(path, 400, 300, 2, px);
  CoverageContourOptions options;
  // By the crop alone, 50 x 4 = 200 bytes per row, 20 rows would fit and 15 reads would do. The
  // reader holds full rows of 400 x 4 = 1,600 bytes, so two fit and 300 rows take 150 reads.
  options.read_budget_bytes = 4000;
  const PixelCrop crop{100, 0, 50, 300};
  const CoverageContour c = read_file(path, 0.5, 3.0, crop, options);
  expect_same_contour(c, read_memory(px, 400, 300, 0.5, 3.0, crop, options));
  EXPECT_EQ(c.read_calls, 150u);  // 2 rows of 1,600 bytes per read
}

TEST(ContourSource, LargeDecodedRasterWithAlphaIsReadThroughTheSampledProxy) {
  qelvo_test::TempDir dir("contour");
  const std::string disc = dir.file("disc.png");
  write_png(disc, 2000, 2000, rgba_image(2000, 2000, [](std::uint32_t x, std::uint32_t y) {
              // The constants are doubles, so the differences go negative left of and above the
              // centre instead of wrapping as unsigned values.
              const double dx = x - 1000.0, dy = y - 900.0;
              return static_cast<std::uint8_t>(dx * dx + dy * dy <= 600.0 * 600.0 ? 255 : 0);
            }));
  const CoverageContour c = read_file(disc, 20.0, 20.0);
  ASSERT_FALSE(c.fallback) << c.message;
  EXPECT_TRUE(c.used_sampled_proxy);
  EXPECT_EQ(c.grid_columns, 128u);
  EXPECT_EQ(c.grid_rows, 128u);
  EXPECT_EQ(c.read_calls, 128u);  // one source row per proxy row
  // The disc spans 4..16 by 3..15 inches; the proxy adds a cell (0.156 in) of margin at most
  // twice over (sampling and dilation).
  const PolygonBounds b = polygon_bounds(c.contour);
  // At 100 pixels per inch a radius of 600 around (1000, 900) gives the box from (4, 3) to (16,
  // 15). Two proxy cells are 2 x 20 / 128 = 0.3125 in, just inside the tolerance of 0.32.
  EXPECT_NEAR(b.min_x, 4.0, 0.32);
  EXPECT_NEAR(b.max_x, 16.0, 0.32);
  EXPECT_NEAR(b.min_y, 3.0, 0.32);
  EXPECT_NEAR(b.max_y, 15.0, 0.32);

  // Coverage only in rows no proxy row samples: the full native read finds it.
  const std::string top_line = dir.file("top_line.png");
  // Only rows 0 to 3 are covered, while a proxy row stands for 2,000 / 128, about 15.6, source
  // rows. The proxy therefore comes back empty, and the finer 256-cell grid has to come from a
  // second pass over the native pixels.
  const Rgba line_px = rgba_image(2000, 2000, [](std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(y < 4 && x >= 100 && x < 1900 ? 255 : 0);
  });
  write_png(top_line, 2000, 2000, line_px);
  const CoverageContour line = read_file(top_line, 20.0, 20.0);
  ASSERT_FALSE(line.fallback) << line.message;
  EXPECT_FALSE(line.used_sampled_proxy);
  EXPECT_EQ(line.grid_columns, 256u);
  expect_same_contour(line, read_memory(line_px, 2000, 2000, 20.0, 20.0));
  // 2,000 x 2,000 x 4 = 16,000,000 bytes fit the default budget in one read. The proxy's own reads
  // are not part of this count.
  EXPECT_EQ(line.read_calls, 1u);

  // 1,000 x 1,000 pixels is not above 16 x 256 x 256: read in full.
  const std::string square = dir.file("square.png");
  const Rgba square_px = rgba_image(
      1000, 1000, [](std::uint32_t x, std::uint32_t y) { return artwork_alpha(x, y, 1000, 1000); });
  write_png(square, 1000, 1000, square_px);
  const CoverageContour full = read_file(square, 10.0, 10.0);
  EXPECT_FALSE(full.used_sampled_proxy);
  EXPECT_EQ(full.grid_columns, 256u);
  expect_same_contour(full, read_memory(square_px, 1000, 1000, 10.0, 10.0));
}

// An interlaced PNG spreads its rows over several passes, so no row is complete until late in the
// decode and rows cannot be streamed. The two files bracket the limit: 1,001,000 pixels are
// refused, 8,000 are decoded whole.
TEST(ContourSource, SourcesThatDecodeWholeAreRefusedAboveTheLimit) {
  qelvo_test::TempDir dir("contour");
  const std::string big = dir.file("big.png");
  const std::string small = dir.file("small.png");
  // PNG32 forces an RGBA file even where fewer channels would do, so both files carry alpha. The
  // big one is fully transparent; had it been decoded, the reason would be empty coverage instead
  // of the expected refusal.
  if (!run_fixture_tool(
          {"convert", "-size", "1001x1000", "xc:none", "-interlace", "PNG", "PNG32:" + big},
          dir.path().string()) ||
      !run_fixture_tool({"convert", "-size", "100x80", "xc:none", "-fill", "black", "-draw",
                         "circle 50,40 70,50", "-interlace", "PNG", "PNG32:" + small},
                        dir.path().string())) {
    GTEST_SKIP() << "ImageMagick is not available";
  }
  const CoverageContour refused = read_file(big, 10.0, 10.0);
  EXPECT_EQ(refused.failure_reason, ContourFailureReason::scan_too_large);
  EXPECT_EQ(refused.message,
            "scan too large: non-native row reader would require too much fallback decode work");
  EXPECT_EQ(refused.crop, (PixelCrop{0, 0, 1001, 1000}));
  // The same refusal inside the limit is lifted: the small interlaced file decodes whole.
  const CoverageContour c = read_file(small, 1.0, 0.8);
  ASSERT_FALSE(c.fallback) << c.message;
  // The tool draws this circle, so the expected pixels come from load_image instead of from a
  // lambda in the test.
  const LoadedImage image = load_image({small, 0});
  expect_same_contour(c, read_memory(image.pixels, 100, 80, 1.0, 0.8));
}

TEST(ContourSource, FileEntryFailuresGiveTheirReasons) {
  qelvo_test::TempDir dir("contour");
  const std::string pdf = dir.file("page.pdf");
  // The page box is 72 x 36 points, which is 1 by 0.5 inches, the print size the PDF case asks
  // for.
  qelvo_test::write_text_file(pdf, qelvo_test::one_page_pdf("[0 0 72 36]", "<< >>", ""));
  const std::string text = dir.file("notes.txt");
  write_bytes(text, {'h', 'i'});
  const std::string png = dir.file("ok.png");
  write_png(png, 4, 4, rgba_image(4, 4, [](std::uint32_t, std::uint32_t) { return 255; }));
  // Comparisons with NaN are false, so a plain "height <= 0" check would let it through; the NaN
  // case guards against that.
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* name;
    ContourSourceRequest request;
    ContourFailureReason reason;
    std::string message_prefix;
    bool rectangle;
  };
  // Whether a rectangle stands in depends on the print size, not on the source: an empty path with
  // a 1 x 1 print size still gives one, while a zero or NaN dimension leaves nothing to build it
  // from.
  const Case cases[] = {
      {"empty path",
       {"", 0, 1.0, 1.0, {}},
       ContourFailureReason::invalid_input,
       "invalid input: missing source path or print dimensions",
       true},
      {"zero width",
       {png, 0, 0.0, 1.0, {}},
       ContourFailureReason::invalid_input,
       "invalid input: missing source path or print dimensions",
       false},
      {"NaN height",
       {png, 0, 1.0, nan, {}},
       ContourFailureReason::invalid_input,
       "invalid input: missing source path or print dimensions",
       false},
      {"missing file",
       {dir.file("absent.png"), 0, 1.0, 1.0, {}},
       ContourFailureReason::coverage_read_failed,
       "coverage read failed: ",
       true},
      {"unsupported extension",
       {text, 0, 1.0, 1.0, {}},
       ContourFailureReason::coverage_read_failed,
       "coverage read failed: ",
       true},
      {"PDF page",
       {pdf, 0, 1.0, 0.5, {100000, 3, 50, 5}},
       ContourFailureReason::pdf_source,
       "PDF source: PDF contour extraction would require page raster decode",
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const CoverageContour c = read_contour_source_coverage(k.request, {});
    EXPECT_TRUE(c.fallback);
    EXPECT_EQ(c.failure_reason, k.reason);
    // Only the start is compared, because the text after the colon comes from the input code and
    // differs with the kind of failure.
    EXPECT_TRUE(c.message.starts_with(k.message_prefix)) << c.message;
    // A failure passed on from the input code carries its text as the detail.
    if (k.message_prefix.ends_with(": ")) {
      EXPECT_GT(c.message.size(), k.message_prefix.size());
    }
    if (k.rectangle) {
      EXPECT_EQ(c.contour, make_rectangle_polygon(k.request.print_width, k.request.print_height));
    } else {
      EXPECT_TRUE(c.contour.empty());
    }
  }
  // The PDF's crop is clamped to the probed page.
  const ImageMetadata page = probe_image_metadata({pdf, 0});
  const CoverageContour c =
      read_contour_source_coverage({pdf, 0, 1.0, 0.5, {100000, 3, 50, 5}}, {});
  EXPECT_EQ(c.source_width_px, page.width);
  EXPECT_EQ(c.source_height_px, page.height);
  // The start of 100,000 lies past the right edge, so it moves to the last column and leaves a
  // width of 1. Row 3 and height 5 fit the page and stay.
  EXPECT_EQ(c.crop, (PixelCrop{page.width - 1, 3, 1, 5}));
}

TEST(ContourSource, InMemoryEntryChecksItsPixels) {
  const Rgba px = rgba_image(10, 8, [](std::uint32_t, std::uint32_t) { return 255; });
  // 10 x 8 x 4 is 320 bytes; the view ends at 319, the smallest shortfall the entry must notice.
  const std::span<const std::uint8_t> short_px(px.data(), px.size() - 1);
  struct Case {
    const char* name;
    InMemoryContourSource source;
    bool rectangle;
  };
  const Case cases[] = {
      {"one byte short", {short_px, 10, 8, 1.0, 0.8, {}}, true},
      {"no pixels", {{}, 10, 8, 1.0, 0.8, {}}, true},
      {"zero width", {px, 0, 8, 1.0, 0.8, {}}, true},
      {"zero print width", {px, 10, 8, 0.0, 0.8, {}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const CoverageContour c = read_in_memory_contour_source(k.source, {});
    EXPECT_EQ(c.failure_reason, ContourFailureReason::invalid_input);
    EXPECT_EQ(c.message, "invalid input: invalid in-memory RGBA contour source");
    // The alpha flag is set even for a refused source, so it cannot be taken as proof that pixels
    // were read.
    EXPECT_TRUE(c.used_alpha);
    EXPECT_EQ(c.contour.empty(), !k.rectangle);
  }
  const CoverageContour ok = read_memory(px, 10, 8, 1.0, 0.8);
  EXPECT_FALSE(ok.fallback);
  // With one pixel per cell and full coverage, every cell is settled by its single sample, which
  // gives 10 x 8 = 80.
  EXPECT_EQ(ok.samples_examined, 80u);
  EXPECT_EQ(ok.read_calls, 0u);
}

TEST(ContourSource, CropsAreClampedAndGridsSizedFromThem) {
  struct Clamp {
    PixelCrop crop;
    std::uint32_t w, h;
    PixelCrop want;
  };
  // A start past the edge moves to the last column or row, and the size is cut to what remains:
  // from row 490 of 500, 40 rows become 10. A zero width or height selects the whole image and
  // drops the offsets too. An image without columns yields a crop without columns.
  const Clamp clamps[] = {
      {{5000, 0, 100, 10}, 1000, 500, {999, 0, 1, 10}},
      {{10, 20, 0, 30}, 1000, 500, {0, 0, 1000, 500}},
      {{10, 20, 30, 0}, 1000, 500, {0, 0, 1000, 500}},
      {{10, 20, 30, 40}, 0, 500, {0, 0, 0, 500}},
      {{10, 490, 30, 40}, 1000, 500, {10, 490, 30, 10}},
      {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, 7, 9, {0, 0, 7, 9}},
  };
  for (const Clamp& k : clamps) EXPECT_EQ(clamp_source_crop(k.crop, k.w, k.h), k.want);

  struct Grid {
    std::uint32_t w, h, max_side, cols, rows;
  };
  // Each axis is limited on its own to the smaller of its pixel count and max_grid_side, so the
  // aspect is not kept: 300 x 2 at 64 gives 64 x 2. A limit of 0 acts as 1.
  const Grid grids[] = {
      {1000, 1000, 256, 256, 256}, {100, 40, 256, 100, 40}, {5, 3, 0, 1, 1}, {300, 2, 64, 64, 2}};
  for (const Grid& k : grids) {
    const Rgba px = rgba_image(k.w, k.h, [](std::uint32_t, std::uint32_t) { return 255; });
    CoverageContourOptions options;
    options.max_grid_side = k.max_side;
    const CoverageContour c = read_memory(px, k.w, k.h, 1.0, 1.0, {}, options);
    EXPECT_EQ(c.grid_columns, k.cols);
    EXPECT_EQ(c.grid_rows, k.rows);
    // With every pixel opaque, a cell that received no sample would show up as a missing count
    // here.
    EXPECT_EQ(c.covered_cells, std::uint64_t{k.cols} * k.rows);
  }
}

}  // namespace
}  // namespace ryn
