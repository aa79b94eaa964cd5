// The sheet RIP from sheet to published printer file: placement of the ink, white under the
// colour, byte-identical output across schedules, cancellation, ICC failure, naming, merged
// progress, the full-buffer path, the run profile lines and refused output overrides.

#include "rip/pipeline/sheet_rip.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/rip_cancelled_error.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"  // tests/input
#include "input/sources/raster_source.h"
#include "input/tiff_fixture.h"  // tests/input
#include "rip/pipeline/rip_source_probe.h"
#include "rip/pipeline/sheet_plan.h"
#include "rip/pipeline/stream_rip.h"
#include "settings/output_naming.h"
#include "sheet_rip_support.h"
#include "support/error_of.h"
#include "support/scoped_env.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;
using qelvo_test::error_of;
using qelvo_test::ScopedEnv;

constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kHosonI1600{DeviceBoard::Hoson, PrintHead::i1600};
constexpr DeviceSelection kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};

class SheetRip : public ::testing::Test {
 protected:
  // Parallelism decisions must come from the settings the tests give, not the environment.
  ScopedEnv no_parallel_channels_{"RYN_RIP_PARALLEL_CHANNELS"};
  ScopedEnv no_parallel_sheets_{"RYN_RIP_PARALLEL_SHEETS"};
  ScopedEnv no_sheet_threads_{"RYN_RIP_SHEET_THREADS"};
  ScopedEnv no_stage_hash_{"RYN_RIP_STAGE_HASH_JSON"};

  static StreamRipConfig config_for(const JobSettings& job) {
    StreamRipConfig config = make_stream_rip_config(job);
    config.mask_dir = QELVO_MASK_CACHE_DIR;
    return config;
  }
};

// The layout resolution is 600 as soon as one source states more than 350 dpi, else 300.
TEST_F(SheetRip, LayoutResolutionFollowsTheHighestSourceResolution) {
  const fs::path dir = fresh_dir("layout_dpi");
  const std::string low = write_png(dir, "low.png", 4, 4, 300.0f, {0, 0, 0, 255});
  const std::string near = write_png(dir, "near.png", 4, 4, 349.0f, {0, 0, 0, 255});
  const std::string high = write_png(dir, "high.png", 4, 4, 400.0f, {0, 0, 0, 255});
  EXPECT_EQ(layout_dpi_for_sources({}), 300u);
  EXPECT_EQ(layout_dpi_for_sources({low, near}), 300u);
  EXPECT_EQ(layout_dpi_for_sources({low, high, near}), 600u);
  Sheet sheet;
  for (const std::string& path : {low, high}) {
    SheetItem item;
    item.image_path = path;
    sheet.items.push_back(item);
  }
  EXPECT_EQ(layout_dpi_for_sheets({sheet}), 600u);
  sheet.items.pop_back();
  EXPECT_EQ(layout_dpi_for_sheets({sheet}), 300u);
}

TEST_F(SheetRip, TwoItemSheetInksOnlyInsideItemsWithWhiteUnderColour) {
  const fs::path dir = fresh_dir("two_items");
  const std::string red = write_png(dir, "red.png", 60, 60, 300.0f, {255, 0, 0, 255});
  const std::string blue = write_png(dir, "blue.png", 45, 30, 300.0f, {0, 0, 255, 255});
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  Sheet sheet;
  sheet.items = {item_at(red, 0.1f, 0.1f, 0.2f, 0.2f), item_at(blue, 0.5f, 0.4f, 0.15f, 0.1f)};
  sheet.length_in = 0.6f;
  const std::string out = (dir / "sheet.prt").string();
  StreamRip rip(config_for(job));
  std::vector<ProgressInfo> reports;
  rip.set_progress_callback([&reports](const ProgressInfo& info) { reports.push_back(info); });
  rip.rip_nesting(sheet, out, rip.config, RipSettings{});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, "Streaming strip 1/1");
  EXPECT_EQ(reports[0].count, 1);
  EXPECT_EQ(reports[0].percent, 0.0f);
  EXPECT_EQ(reports[1].text, "Finalizing .prt");
  EXPECT_EQ(reports[1].percent, 97.0f);
  EXPECT_EQ(reports[2].text, "Done");
  EXPECT_EQ(reports[2].percent, 100.0f);

  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  EXPECT_EQ(f.width, 234u);   // 0.65 in at 360 dpi
  EXPECT_EQ(f.height, 360u);  // 0.6 in at 600 dpi
  const DeviceRect a = device_rect(0.1f, 0.1f, 0.2f, 0.2f, 360, 600);
  const DeviceRect b = device_rect(0.5f, 0.4f, 0.15f, 0.1f, 360, 600);
  EXPECT_EQ(ink_outside(f, {a, b}, 2), 0u);
  // Slots K, C, M, Y, W: red prints magenta and yellow, blue cyan and magenta, white under both.
  EXPECT_GT(ink_share(f, 2, a), 0.9);
  EXPECT_GT(ink_share(f, 3, a), 0.9);
  EXPECT_GT(ink_share(f, 1, b), 0.9);
  EXPECT_GT(ink_share(f, 4, a), 0.5);
  EXPECT_GT(ink_share(f, 4, b), 0.5);
  EXPECT_EQ(ink_share(f, 1, a), 0.0);
  EXPECT_FALSE(has_temp_files(dir));
}

TEST_F(SheetRip, SingleSourceInksOnlyInsideItsOpaquePart) {
  const fs::path dir = fresh_dir("single");
  // A 90 x 60 px image whose opaque part is [30, 60) x [15, 45).
  const std::string src =
      write_png(dir, "logo.png", 90, 60, 300.0f, {0, 0, 0, 255}, 30, 15, 60, 45);
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = false;
  const std::string out = (dir / "logo.prt").string();
  ProgressInfo last;
  SheetRipCallbacks callbacks;
  callbacks.progress = [&last](const ProgressInfo& info) { last = info; };
  EXPECT_EQ(rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, callbacks, &job), out);
  EXPECT_EQ(last.text, "Done");
  EXPECT_FLOAT_EQ(last.percent, 100.0f);
  qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  EXPECT_EQ(f.width, 108u);
  EXPECT_EQ(f.height, 120u);
  const DeviceRect opaque = device_rect(0.1f, 0.05f, 0.1f, 0.1f, 360, 600);
  EXPECT_EQ(ink_outside(f, {opaque}, 2), 0u);
  EXPECT_GT(ink_share(f, 0, opaque), 0.9);  // K
  EXPECT_GT(ink_share(f, 4, opaque), 0.5);  // W

  // With auto crop the item is the opaque part alone, at the requested height.
  settings.image_processing.auto_crop_enabled = true;
  rip_single_source(src, out, settings, job.icc, 0.0f, 0.2f, callbacks, &job);
  f = qelvo_test::decode_print_file(out);
  EXPECT_EQ(f.width, 72u);
  EXPECT_EQ(f.height, 120u);
}

// With Auto Crop the single file's row is its content box, and the RIP cuts the surround away
// rather than drawing the whole picture into that box: a 90 x 60 px picture whose opaque part is
// [30, 60) x [15, 45), asked at the box's own size (0.1 in square, as its row lists it), prints
// that part over the whole item, as a PNG and as a TIFF with an alpha channel.
TEST_F(SheetRip, AutoCropOfASingleFilePrintsTheContentBoxAtItsSize) {
  const fs::path dir = fresh_dir("single_auto_crop");
  qelvo_test::TiffSpec spec;
  spec.width = 90;
  spec.height = 60;
  spec.samples = 4;
  spec.extra_samples = {2};  // unassociated alpha
  spec.x_resolution = spec.y_resolution = 300.0f;
  spec.resolution_unit = 2;
  std::vector<std::uint8_t> px(std::size_t{90} * 60 * 4, 0);
  for (std::uint32_t y = 15; y < 45; ++y) {
    for (std::uint32_t x = 30; x < 60; ++x) px[(std::size_t{y} * 90 + x) * 4 + 3] = 255;
  }
  const std::string tiff = (dir / "logo.tif").string();
  qelvo_test::write_tiff(tiff, spec, px);
  const std::vector<std::string> sources = {
      write_png(dir, "logo.png", 90, 60, 300.0f, {0, 0, 0, 255}, 30, 15, 60, 45), tiff};
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = true;
  for (const std::string& src : sources) {
    SCOPED_TRACE(src);
    const std::string out = src + ".prt";
    rip_single_source(src, out, settings, job.icc, 0.1f, 0.1f, SheetRipCallbacks{}, &job);
    const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
    EXPECT_EQ(f.width, 36u);
    EXPECT_EQ(f.height, 60u);
    // Black ink over the whole item (the whole picture drawn into the box inks its middle
    // third only).
    EXPECT_GT(ink_share(f, 0, device_rect(0.0f, 0.0f, 0.1f, 0.1f, 360, 600)), 0.9);
  }
}

// A 300-pixel square written at 300 dpi (11811 pixels per metre, the nearest whole value) is one
// inch: sized from its stated resolution as the nest sizes a file, it lands on exactly
// 720 x 1800 device pixels at 720 x 1800 dpi, every one of them printed, with no composition
// pixel more to resample.
TEST_F(SheetRip, AThreeHundredDpiPngLandsAtItsExactSize) {
  const fs::path dir = fresh_dir("exact_size");
  const std::string src = write_png(dir, "square.png", 300, 300, 300.0f, {0, 0, 0, 255});
  const RipSourceInfo info = probe_rip_source(src, 0);
  const float w = static_cast<float>(info.width) / info.dpi_x;
  const float h = static_cast<float>(info.height) / info.dpi_y;
  JobSettings job = test_job(kHosonI3200, "720x1800_6pass");
  job.white_choke_enabled = false;
  Sheet sheet;
  sheet.items = {item_at(src, 0.0f, 0.0f, w, h)};
  sheet.length_in = h;
  const std::string out = (dir / "square.prt").string();
  StreamRip rip(config_for(job));
  rip.rip_nesting(sheet, out, rip.config, RipSettings{});
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  EXPECT_EQ(f.width, 720u);
  EXPECT_EQ(f.height, 1800u);
  // Black on white underbase fills the whole file: the square is neither shrunk nor grown.
  EXPECT_EQ(ink_share(f, 0, {-1, -1, 721, 1801}), 1.0);
  EXPECT_EQ(ink_share(f, 4, {-1, -1, 721, 1801}), 1.0);
}

// The white ink limit decides once per item, on the item's own raster: a 1 x 5 in item of opaque
// pure white over opaque red (nothing transparent, so its white is uniform and needed only under
// the red) gets no white over its white part and full white under its red, in every strip, on
// sheets of 1, 2 and 3 in, streamed or print-locked.
TEST_F(SheetRip, TheWhiteInkLimitGivesEachItemOneAnswer) {
  const fs::path dir = fresh_dir("white_per_item");
  std::vector<std::uint8_t> px(std::size_t{300} * 1500 * 4, 255);
  for (std::size_t y = 1000; y < 1500; ++y)
    for (std::size_t x = 0; x < 300; ++x) px[(y * 300 + x) * 4 + 1] = px[(y * 300 + x) * 4 + 2] = 0;
  const std::string art = (dir / "white_red.png").string();
  ASSERT_TRUE(write_png_rgba(art, 300, 1500, 300.0f, px));
  for (const ScreeningPhasePolicy policy :
       {ScreeningPhasePolicy::SheetLockedLegacy, ScreeningPhasePolicy::PrintLocked}) {
    for (const float width : {1.0f, 2.0f, 3.0f}) {
      SCOPED_TRACE(std::to_string(width) + " in, policy " +
                   std::to_string(static_cast<int>(policy)));
      JobSettings job = test_job(kHosonI3200, "360x600_1pass");
      job.sheet_width_in = width;
      job.screening_phase_policy = policy;
      job.white_generation_mode = WhiteGenerationMode::Alpha;
      job.white_choke_enabled = false;
      job.white_ink_limit_enabled = true;
      job.total_ink_budget_pct = 50.0f;
      job.max_white_pct = 100.0f;
      job.min_white_pct = 60.0f;
      Sheet sheet;
      sheet.items = {item_at(art, 0.0f, 0.0f, 1.0f, 5.0f), item_at(art, 0.0f, 5.25f, 1.0f, 5.0f)};
      sheet.length_in = 10.25f;
      const std::string out = (dir / "sheet.prt").string();
      StreamRip rip(config_for(job));
      rip.rip_nesting(sheet, out, rip.config, RipSettings{});
      const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
      // The sheet's content sits at the sheet's centre: find the item's left edge by its red.
      std::uint32_t left = 0;
      while (left < f.width && f.at(2, left, 3000 - 10) == 0) ++left;
      const float x_in = static_cast<float>(left) / 360.0f;
      for (const float y : {0.0f, 5.25f}) {
        EXPECT_EQ(ink_share(f, 4, device_rect(x_in, y, 1.0f, 10.0f / 3.0f, 360, 600)), 0.0);
        EXPECT_EQ(ink_share(f, 4, device_rect(x_in, y + 10.0f / 3.0f, 1.0f, 5.0f / 3.0f, 360, 600)),
                  1.0);
      }
    }
  }
}

// A screening road of the sheet RIP: print mode, phase policy, colour and white sampling and the
// white choke (1.5 px at 300 dpi when on).
struct ScreeningRoad {
  std::string name;
  DeviceSelection device;
  std::string mode;
  ScreeningPhasePolicy policy;
  ResamplingMode resampling;
  bool choke;
  double x_dpi, y_dpi;
  WhiteChokeAlgorithm algorithm = WhiteChokeAlgorithm::production;
};

// The smooth and hard roads of the streaming pipeline, the print-locked and the full-buffer
// pipelines, with the choke as `choke` says (the streaming road both ways).
std::vector<ScreeningRoad> screening_roads(bool choke) {
  return {{"streaming_off", kHosonI3200, "360x600_1pass", ScreeningPhasePolicy::SheetLockedLegacy,
           ResamplingMode::smooth, false, 360, 600},
          {"streaming_choke", kHosonI3200, "360x600_1pass", ScreeningPhasePolicy::SheetLockedLegacy,
           ResamplingMode::smooth, true, 360, 600},
          {"hard", kHosonI3200, "360x600_1pass", ScreeningPhasePolicy::SheetLockedLegacy,
           ResamplingMode::hard, choke, 360, 600},
          {"print_locked", kHosonI3200, "360x600_1pass", ScreeningPhasePolicy::PrintLocked,
           ResamplingMode::smooth, true, 360, 600},
          {"full_buffer", kHosonI1600, "i1600_360x300_1pass",
           ScreeningPhasePolicy::SheetLockedLegacy, ResamplingMode::smooth, choke, 360, 300}};
}

// A sheet of the one square picture `art`, `side_in` on a side at the sheet's corner, ripped on
// `road` into `dir`, decoded.
qelvo_test::DecodedPrintFile rip_on_road(const ScreeningRoad& road, const std::string& art,
                                         float side_in, const RipSettings& settings,
                                         const fs::path& dir) {
  JobSettings job = test_job(road.device, road.mode);
  job.screening_phase_policy = road.policy;
  job.color_resampling_mode = job.white_resampling_mode = road.resampling;
  job.white_choke_enabled = road.choke;
  job.white_choke_algorithm = road.algorithm;
  job.white_choke_amount_px_at_300dpi = 1.5f;
  Sheet sheet;
  sheet.items = {item_at(art, 0.0f, 0.0f, side_in, side_in)};
  sheet.length_in = side_in;
  const std::string out = (dir / (road.name + ".prt")).string();
  StreamRipConfig config = make_stream_rip_config(job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  StreamRip rip(config);
  rip.rip_nesting(sheet, out, rip.config, settings);
  return qelvo_test::decode_print_file(out);
}

// The rectangle [x0, x1) x [y0, y1) of a picture at 300 dpi in device pixels of `road`, moved by
// the choke's canvas pad (2 px) when there is one.
DeviceRect source_rect(const ScreeningRoad& road, float x0, float y0, float x1, float y1) {
  const float pad = road.choke ? 2.0f : 0.0f;
  return device_rect((pad + x0) / 300, (pad + y0) / 300, (x1 - x0) / 300, (y1 - y0) / 300,
                     road.x_dpi, road.y_dpi);
}

// Linearisation tables whose entry 0 is 2 (the settings accept them) print that floor where the
// art asks for 0 of a channel, but never on the empty film around the art: where alpha is 0 no
// slot has a drop, on every screening road (smooth and hard sampling with the white's special
// path, the streaming, print-locked and full-buffer pipelines, with and without the choke).
TEST_F(SheetRip, EmptyFilmGetsNoInkWhateverTheCurves) {
  const fs::path dir = fresh_dir("empty_film");
  // Opaque pure yellow in [20, 70) x [20, 70) of a 90 x 90 picture, transparent around it.
  const std::string art =
      write_png(dir, "yellow.png", 90, 90, 300.0f, {255, 255, 0, 255}, 20, 20, 70, 70);
  RipSettings settings;
  for (std::size_t c = 0; c < 5; ++c) {
    settings.channels[c].lut.resize(256);
    for (int i = 0; i < 256; ++i) settings.channels[c].lut[i] = std::max(2.0f, float(i));
  }
  for (const ScreeningRoad& road : screening_roads(false)) {
    SCOPED_TRACE(road.name);
    const qelvo_test::DecodedPrintFile f = rip_on_road(road, art, 0.3f, settings, dir);
    const DeviceRect art_rect = source_rect(road, 20, 20, 70, 70);
    // The choke spreads the colour over the white's edge by its ring (up to 3 device rows here).
    EXPECT_EQ(ink_outside(f, {art_rect}, road.choke ? 4 : 2), 0u);
    // Inside, the floor of the tables still prints: black drops over the yellow.
    EXPECT_GT(ink_share(f, 0, art_rect), 0.005);
    EXPECT_GT(ink_share(f, 3, art_rect), 0.9);
  }
}

// Where the art is opaque and asks no black, a black table whose entry 0 is 40 prints that floor
// with the white choke on as with it off, on every road and under the adaptive choke too: across
// the whole margin, not only along the rows that hold colour, and not at all where alpha is 0.
TEST_F(SheetRip, OpaqueArtKeepsTheTableFloorWithTheChokeOnOrOff) {
  const fs::path dir = fresh_dir("opaque_floor");
  // A 120 x 120 picture: an opaque white margin [10, 110) with pure yellow in [60, 80) x [60, 80),
  // transparent around it.
  std::vector<std::uint8_t> px(std::size_t{120} * 120 * 4, 0);
  for (std::uint32_t y = 10; y < 110; ++y)
    for (std::uint32_t x = 10; x < 110; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * 120 + x) * 4];
      const bool yellow = x >= 60 && x < 80 && y >= 60 && y < 80;
      p[0] = p[1] = p[3] = 255;
      p[2] = yellow ? 0 : 255;
    }
  const std::string art = (dir / "margin.png").string();
  ASSERT_TRUE(write_png_rgba(art, 120, 120, 300.0f, px));
  RipSettings settings;
  settings.channels[3].lut.resize(256);
  for (int i = 0; i < 256; ++i) settings.channels[3].lut[i] = std::max(40.0f, float(i));
  std::vector<ScreeningRoad> roads = screening_roads(true);
  roads.push_back(roads[1]);
  roads.back().name = "adaptive";
  roads.back().algorithm = WhiteChokeAlgorithm::adaptive;
  for (const ScreeningRoad& road : roads) {
    SCOPED_TRACE(road.name);
    const qelvo_test::DecodedPrintFile f = rip_on_road(road, art, 0.4f, settings, dir);
    EXPECT_EQ(ink_outside(f, {source_rect(road, 10, 10, 110, 110)}, 2), 0u)
        << "ink where alpha is 0";
    // Slot 0 is black: 40 of 85 in the mask's steps, about 47 % of the margin, in the rows of
    // the yellow (left of it) and in rows without colour (above it) alike.
    for (const DeviceRect& margin :
         {source_rect(road, 14, 60, 50, 80), source_rect(road, 14, 14, 106, 50)})
      EXPECT_NEAR(ink_share(f, 0, margin), 40.0 / 85.0, 0.06);
  }
}

// A single source wider than the configured sheet never makes a printer file wider than it: one
// that fits turned is ripped turned a quarter, as the nest turns it; one wider either way round is
// refused by its size, before any of its pixels is read, and leaves no file.
TEST_F(SheetRip, SingleSourceWiderThanTheSheetIsTurnedOrRefused) {
  const fs::path dir = fresh_dir("single_wide");
  // 0.8 x 0.2 in at 300 dpi, opaque in its left quarter only.
  const std::string src =
      write_png(dir, "banner.png", 240, 60, 300.0f, {0, 0, 0, 255}, 0, 0, 60, 60);
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  job.sheet_width_in = 0.5f;
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = false;
  const std::string out = (dir / "banner.prt").string();
  rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, SheetRipCallbacks{}, &job);
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  EXPECT_EQ(f.width, 180u);   // the 0.5 in sheet at 360 dpi
  EXPECT_EQ(f.height, 480u);  // the banner's 0.8 in along the roll at 600 dpi
  // Turned and centred on the sheet: 0.2 in wide from x 0.15, its opaque quarter at one end.
  EXPECT_EQ(ink_outside(f, {device_rect(0.15f, 0.0f, 0.2f, 0.8f, 360, 600)}, 2), 0u);
  const double top = ink_share(f, 0, device_rect(0.15f, 0.0f, 0.2f, 0.2f, 360, 600));
  const double bottom = ink_share(f, 0, device_rect(0.15f, 0.6f, 0.2f, 0.2f, 360, 600));
  EXPECT_GT(std::max(top, bottom), 0.9);
  EXPECT_EQ(std::min(top, bottom), 0.0);

  // 0.6 x 0.6 in asked of a picture cut in half after its header: with Auto Crop on, a read of
  // its pixels would fail; the size alone refuses it first.
  const std::string whole = write_png(dir, "poster.png", 180, 180, 300.0f, {0, 0, 0, 255});
  fs::resize_file(whole, fs::file_size(whole) / 2);
  settings.image_processing.auto_crop_enabled = true;
  const std::string refused = (dir / "poster.prt").string();
  EXPECT_EQ(qelvo_test::error_of([&] {
              rip_single_source(whole, refused, settings, job.icc, 0.6f, 0.6f, SheetRipCallbacks{},
                                &job);
            }),
            "poster.png: 0.60 x 0.60 in is wider than the 0.50 in sheet either way round; nothing "
            "was ripped.");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_FALSE(has_temp_files(dir));
}

// The program's end stops the PDF renders a RIP is waiting for: the RIP ends as cancelled, and
// the log says so in one INFO line without a warning or an error (a stop the program asked for
// is not a failure of the source). Here the end comes as the first strip is announced, before
// the compositor opens the page. Run in a child process: the end cannot be undone.
TEST_F(SheetRip, APdfSourceStoppedByTheProgramsEndIsNoFailure) {
  const fs::path dir = fresh_dir("pdf_stopped");
  const std::string src = (dir / "label.pdf").string();
  qelvo_test::write_text_file(
      src, qelvo_test::one_page_pdf("[0 0 72 72]", "<< >>", "0 0 1 rg 0 0 72 72 re f"));
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = false;
  const std::string out = (dir / "label.prt").string();
  EXPECT_EXIT(
      {
        std::vector<std::string> lines;
        std::mutex lines_mutex;
        const ScopedLogSink sink(Logger::instance(), [&](LogLevel, const std::string& line) {
          std::lock_guard<std::mutex> lock(lines_mutex);
          lines.push_back(line);
        });
        SheetRipCallbacks callbacks;
        callbacks.progress = [](const ProgressInfo& info) {
          if (info.text.find("strip") != std::string::npos) cancel_pdf_renders();
        };
        std::string outcome = "finished";
        try {
          rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, callbacks, &job);
        } catch (const RipCancelledError& e) {
          outcome = "cancelled";
        } catch (const std::exception& e) {
          outcome = std::string("failed: ") + e.what();
        }
        int stopped_lines = 0;
        bool alarming = false;
        for (const std::string& line : lines) {
          std::fprintf(stderr, "%s\n", line.c_str());
          if (line.find("StreamRip: the RIP was stopped because the program is ending.") !=
              std::string::npos) {
            ++stopped_lines;
          }
          if (line.find("[WARN") != std::string::npos || line.find("[ERROR") != std::string::npos)
            alarming = true;
        }
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::exit(outcome == "cancelled" && stopped_lines == 1 && !alarming &&
                          !fs::exists(out)
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A PDF page whose white spot prints somewhere, or nowhere, ripped from the page drawn whole and
// drawn in bands of 16 rows (as the RIP draws a large page): the same printer file, whose white
// is what "auto" white generation makes of the page, whichever band its white shows in: the
// spot's where it prints (none under the cyan square beside it), else the page's coverage.
class SheetRipWhiteInkPages : public SheetRip,
                              public ::testing::WithParamInterface<qelvo_test::WhiteInkPage> {};

TEST_P(SheetRipWhiteInkPages, APageDrawnInBandsPrintsTheFilmOfThePageDrawnWhole) {
  const qelvo_test::WhiteInkPage& page = GetParam();
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  const auto rip = [&](const std::string& road, std::uint64_t band_bytes) {
    const fs::path dir = fresh_dir("white_pages_" + road);
    const std::string pdf = (dir / "page.pdf").string();
    qelvo_test::write_text_file(pdf, page.pdf);
    Sheet sheet;
    sheet.items = {item_at(pdf, 0.05f, 0.05f, 1.0f, 0.5f)};
    sheet.length_in = 0.6f;
    const std::string out = (dir / "sheet.prt").string();
    std::atomic<int> bands{0};
    set_pdf_band_hook([&](const std::string&, std::uint32_t) { ++bands; });
    set_pdf_band_bytes(band_bytes);
    StreamRip rip(config_for(job));
    const std::string error =
        error_of([&] { rip.rip_nesting(sheet, out, rip.config, RipSettings{}); });
    set_pdf_band_bytes(0);
    set_pdf_band_hook({});
    EXPECT_EQ(error, "<no exception>");
    return std::make_pair(out, bands.load());
  };
  const auto [whole, whole_bands] = rip("whole", 0);
  const auto [banded, bands] = rip("banded", 300 * 4 * 16);  // the page's 300 pixels a row
  EXPECT_EQ(whole_bands, 0);
  EXPECT_EQ(bands, 10);
  EXPECT_TRUE(read_bytes(banded) == read_bytes(whole)) << "the printer files differ";
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(whole);
  const DeviceRect cyan = device_rect(0.15f, 0.15f, 0.2f, 0.2f, 360, 600);
  EXPECT_GT(ink_share(f, 1, cyan), 0.9);
  if (page.prints_white) {
    EXPECT_EQ(ink_share(f, 4, cyan), 0.0);
    EXPECT_GT(ink_share(f, 4, device_rect(0.05f, 0.05f, 1.0f, 0.5f, 360, 600)), 0.0);
  } else {
    EXPECT_GT(ink_share(f, 4, cyan), 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SheetRipWhiteInkPages,
                         ::testing::ValuesIn(qelvo_test::white_ink_pages()),
                         [](const ::testing::TestParamInfo<qelvo_test::WhiteInkPage>& info) {
                           return qelvo_test::test_name_of(info.param.name);
                         });

// Auto crop reads the whole source before the first strip: that read reports how far it got in
// the first tenth of the bar, and the strips then fill the rest; the bar never goes back.
TEST_F(SheetRip, SingleSourceReadReportsItsProgressBeforeTheStrips) {
  const fs::path dir = fresh_dir("single_read");
  const std::string src =
      write_png(dir, "poster.png", 90, 200, 300.0f, {0, 0, 0, 255}, 30, 15, 60, 185);
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = true;
  std::vector<ProgressInfo> reports;
  SheetRipCallbacks callbacks;
  callbacks.progress = [&reports](const ProgressInfo& info) { reports.push_back(info); };
  const std::string out = (dir / "poster.prt").string();
  ASSERT_EQ(rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, callbacks, &job), out);

  std::vector<ProgressInfo> reading;
  std::size_t first_other = reports.size();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].text.rfind("Reading poster.png: ", 0) != 0) {
      first_other = std::min(first_other, i);
      continue;
    }
    EXPECT_LT(i, first_other) << "a read report after the strips began: " << reports[i].text;
    reading.push_back(reports[i]);
  }
  ASSERT_GE(reading.size(), 10u);
  EXPECT_EQ(reading.back().text, "Reading poster.png: 100%");
  EXPECT_FLOAT_EQ(reading.back().percent, 10.0f);
  float previous = 0.0f;
  for (const ProgressInfo& info : reports) {
    EXPECT_GE(info.percent, previous) << info.text;
    previous = info.percent;
  }
  ASSERT_LT(first_other, reports.size());
  EXPECT_GE(reports[first_other].percent, 10.0f) << reports[first_other].text;
  EXPECT_EQ(reports.back().text, "Done");
  EXPECT_FLOAT_EQ(reports.back().percent, 100.0f);

  // A processed source is a cache file: the lines call it by the item's name instead.
  reports.clear();
  rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, callbacks, &job, "Poster front.png");
  ASSERT_FALSE(reports.empty());
  bool named = false;
  for (const ProgressInfo& info : reports) {
    EXPECT_EQ(info.text.find("poster.png"), std::string::npos) << info.text;
    named = named || info.text == "Reading Poster front.png: 100%";
  }
  EXPECT_TRUE(named);

  // Without auto crop nothing is read ahead: the strips start at 0.
  settings.image_processing.auto_crop_enabled = false;
  reports.clear();
  rip_single_source(src, out, settings, job.icc, 0.0f, 0.0f, callbacks, &job);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().text.rfind("Reading", 0), std::string::npos);
  EXPECT_FLOAT_EQ(reports.front().percent, 0.0f);
}

// Without auto crop a large source is read strip by strip inside the compose: the bar moves on
// while the rows are read (the line names the item), before the strip that reads them is done,
// and never goes back. The same source as one file and nested on a sheet of three strips.
TEST_F(SheetRip, LargeSourceRowsReadInsideAStripMoveTheBar) {
  const fs::path dir = fresh_dir("large_read");
  // 2100 x 2000 px: large enough for the row-by-row path.
  const std::string src = write_png(dir, "mural.png", 2100, 2000, 300.0f, {20, 40, 200, 255});
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  RipSettings settings;
  settings.image_processing.auto_crop_enabled = false;
  // The lines name the item: a nested copy by its display name, a lone file by its file name.
  const struct {
    const char* name;
    bool nested;
    std::int32_t strips;
    const char* called;
  } cases[] = {{"one file, one strip", false, 1, "mural.png"}, {"nested, three strips", true, 3, "Mural wall"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProgressInfo> reports;
    const auto hear = [&reports](const ProgressInfo& info) { reports.push_back(info); };
    const std::string out = (dir / (std::string(c.nested ? "nest" : "single") + ".prt")).string();
    if (c.nested) {
      StreamRipConfig config = config_for(job);
      config.strip_h_px = 100;
      StreamRip rip(config);
      rip.set_progress_callback(hear);
      Sheet sheet;
      sheet.items = {item_at(src, 0.0f, 0.0f, 1.05f, 1.0f)};
      sheet.items.front().display_name = c.called;
      sheet.length_in = 1.0f;
      rip.rip_nesting(sheet, out, rip.config, settings);
    } else {
      SheetRipCallbacks callbacks;
      callbacks.progress = hear;
      ASSERT_EQ(rip_single_source(src, out, settings, job.icc, 1.05f, 0.0f, callbacks, &job), out);
    }
    ASSERT_FALSE(reports.empty());
    const std::string first_strip = "Streaming strip 1/" + std::to_string(c.strips);
    EXPECT_EQ(reports.front().text, first_strip);
    EXPECT_EQ(reports.front().percent, 0.0f);
    // Reports of the first strip's read come before the next strip or the file's end, above 0.
    std::size_t read_in_first = 0;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      if (reports[i].text.rfind(first_strip + ": reading " + c.called + " ", 0) != 0) break;
      EXPECT_GT(reports[i].percent, 0.0f) << reports[i].text;
      EXPECT_LE(reports[i].percent, 95.0f / static_cast<float>(c.strips) + 0.001f) << reports[i].text;
      ++read_in_first;
    }
    EXPECT_GE(read_in_first, 2u) << "the first strip's read did not move the bar";
    float previous = 0.0f;
    for (const ProgressInfo& info : reports) {
      EXPECT_GE(info.percent, previous) << info.text;
      previous = info.percent;
    }
    EXPECT_EQ(reports.back().text, "Done");
  }
}

// A long sheet with a fractional Y scale (halo rows), the device white choke and several items.
struct Variant {
  std::uint32_t strip_h = 256;
  std::uint32_t depth = 3;
  bool pool = false;
};

class SheetRipIdentity : public SheetRip {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("identity");
    const std::string red =
        write_png(dir_, "red.png", 50, 80, 300.0f, {220, 30, 20, 255}, 5, 5, 45, 75);
    const std::string green = write_png(dir_, "green.png", 40, 40, 300.0f, {30, 200, 60, 180});
    sheet_.length_in = 3.0f;
    sheet_.items = {item_at(red, 0.05f, 0.05f, 0.5f, 0.8f), item_at(green, 0.3f, 0.82f, 0.4f, 0.4f),
                    item_at(red, 0.1f, 1.6f, 0.3f, 0.5f), item_at(green, 0.5f, 2.5f, 0.25f, 0.4f)};
    job_ = test_job(kHosonXp600, "xp600_360x540");
  }
  std::vector<std::uint8_t> rip(const Variant& v, const std::string& name) {
    StreamRipConfig config = config_for(job_);
    config.strip_h_px = v.strip_h;
    config.stream_pipeline_depth = v.depth;
    config.parallel_channels_min_pixels = 0;
    config.rip_performance.mode = RipPerformanceMode::Manual;
    config.rip_performance.parallel_channels =
        v.pool ? RipTriState::Enabled : RipTriState::Disabled;
    config.rip_performance.channel_threads = 3;
    StreamRip rip(config);
    const fs::path out = dir_ / (name + ".prt");
    const SheetPlan plan =
        plan_sheet(sheet_, out.string(), config, RipSettings{}, read_rip_run_environment());
    EXPECT_EQ(plan.parallelism.parallel_channels, v.pool);
    if (v.pool) { EXPECT_EQ(plan.parallelism.channel_threads, 3u); }
    rip.rip_nesting(sheet_, out.string(), config, RipSettings{});
    return read_bytes(out);
  }
  fs::path dir_;
  Sheet sheet_;
  JobSettings job_;
};

TEST_F(SheetRipIdentity, OutputIsIndependentOfScheduleStripHeightAndPool) {
  const std::vector<std::uint8_t> reference = rip({256, 3, false}, "reference");
  ASSERT_GT(reference.size(), 1000u);
  const qelvo_test::DecodedPrintFile f =
      qelvo_test::decode_print_file((dir_ / "reference.prt").string());
  EXPECT_EQ(f.height, 1620u + 4u);  // 3 in + 2 px of choke pad at 540 dpi
  EXPECT_EQ(rip({256, 1, false}, "depth1"), reference);
  EXPECT_EQ(rip({1024, 3, false}, "strip1024"), reference);
  EXPECT_EQ(rip({256, 3, true}, "pool"), reference);
  EXPECT_EQ(rip({97, 2, true}, "odd"), reference);
}

// The adaptive and hybrid chokes look further than the production ring; their strips must still
// join exactly, whatever the strip height.
TEST_F(SheetRipIdentity, AdaptiveAndHybridChokeStripsJoinExactly) {
  // Thin opaque lines and dots, light and dark, cut by every strip boundary: what the adaptive
  // analysis keeps or removes depends on rows well beyond the choke ring.
  const std::uint32_t w = 120, h = 900;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool line = (y % 7 == 0) || (x % 11 == 0 && y % 3 != 0) || ((x + y) % 13 == 0);
      if (!line) continue;
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const bool light = (x / 20 + y / 50) % 2 == 0;
      p[0] = light ? 250 : 20;
      p[1] = light ? 245 : 30;
      p[2] = light ? 240 : 200;
      p[3] = 255;
    }
  }
  const std::string lines = (dir_ / "lines.png").string();
  ASSERT_TRUE(write_png_rgba(lines, w, h, 300.0f, px));
  sheet_.items.push_back(item_at(lines, 0.0f, 0.0f, 0.4f, 3.0f));
  for (const WhiteChokeAlgorithm algorithm :
       {WhiteChokeAlgorithm::adaptive, WhiteChokeAlgorithm::hybrid}) {
    job_.white_choke_algorithm = algorithm;
    job_.white_choke_amount_px_at_300dpi = 1.5f;
    const std::string name = white_choke_algorithm_name(algorithm);
    const std::vector<std::uint8_t> whole = rip({1024, 1, false}, name + "_whole");
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_EQ(rip({97, 3, false}, name + "_97"), whole) << name;
    EXPECT_EQ(rip({256, 2, true}, name + "_256"), whole) << name;
  }
}

TEST_F(SheetRipIdentity, StageHashRunWritesBottomFirstWithTheSameBytes) {
  const std::vector<std::uint8_t> reference = rip({256, 3, false}, "plain");
  const fs::path json = dir_ / "hashes" / "stage.json";
  ScopedEnv env("RYN_RIP_STAGE_HASH_JSON", json.c_str());
  for (const Variant v : {Variant{256, 3, true}, Variant{256, 1, false}}) {
    LogCapture log;
    EXPECT_EQ(rip(v, "hashed"), reference);
    EXPECT_EQ(log.count("StreamRip: strip 1/4 src_y=768 h=134 with halo"),
              1u);  // bottom strip first
  }
  std::ifstream in(json);
  const nlohmann::json j = nlohmann::json::parse(in);
  const qelvo_test::DecodedPrintFile f =
      qelvo_test::decode_print_file((dir_ / "hashed.prt").string());
  const nlohmann::json& layout = j["stages"][0];
  const nlohmann::json& final_stage = j["stages"][1];
  EXPECT_EQ(layout["width"], 227);  // 0.75 in of content and the choke pad on both sides
  EXPECT_EQ(final_stage["height"], f.height);
  for (std::uint32_t c = 0; c < 5; ++c) {
    std::uint64_t nonzero = 0;
    for (const std::uint8_t v : f.planes[c]) nonzero += v != 0 ? 1 : 0;
    EXPECT_EQ(final_stage["channel_bytes"][c], std::uint64_t{f.width} * f.height) << c;
    EXPECT_EQ(final_stage["channel_nonzero_bytes"][c], nonzero) << c;
    EXPECT_EQ(layout["channel_bytes"][c],
              layout["width"].get<std::uint64_t>() * layout["height"].get<std::uint64_t>());
  }
  EXPECT_EQ(j["runtime_contract"]["pipeline_path"], "streaming");
  ASSERT_EQ(j["sources"].size(), 2u);
  EXPECT_EQ(j["sources"][0]["decoded_input_bitmap"]["bytes"], 50 * 80 * 4);
  EXPECT_EQ(j["sources"][0]["loaded_image_white_coverage"]["bytes"], 50 * 80);
  EXPECT_EQ(j["sources"][1]["page_index"], 0);
  EXPECT_EQ(j["final_prt_bytes"]["bytes"], reference.size());
}

TEST_F(SheetRip, ParallelSheetsMatchSerialSheetsAndAreNumbered) {
  const fs::path dir = fresh_dir("parallel");
  const std::string red = write_png(dir, "red.png", 40, 40, 300.0f, {255, 0, 0, 255});
  const std::string cyan = write_png(dir, "cyan.png", 40, 40, 300.0f, {0, 255, 255, 255});
  std::vector<Sheet> sheets(3);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].items = {
        item_at(i % 2 ? cyan : red, 0.0f, 0.0f, 0.3f, 0.2f + 0.1f * static_cast<float>(i)),
        item_at(cyan, 0.4f, 0.1f, 0.2f, 0.2f)};
    sheets[i].length_in = 0.5f;
  }
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.sheet_width_in = 1.0f;
  RipSettings settings;
  settings.rip_performance.mode = RipPerformanceMode::Manual;
  settings.rip_performance.parallel_sheets = RipTriState::Disabled;
  std::vector<std::string> lines;
  SheetRipCallbacks callbacks;
  callbacks.log = [&lines](const std::string& line) { lines.push_back(line); };
  const std::vector<std::string> serial = rip_sheet_layout(
      sheets, (dir / "serial").string(), settings, job.icc, callbacks, &job, "");
  ASSERT_EQ(serial.size(), 3u);
  EXPECT_EQ(serial[0], (dir / "serial_S1.prt").string());
  EXPECT_EQ(serial[2], (dir / "serial_S3.prt").string());
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Output: " + serial[0]);

  settings.rip_performance.parallel_sheets = RipTriState::Enabled;
  settings.rip_performance.sheet_threads = 3;
  lines.clear();
  std::atomic<int> progress_calls{0};
  callbacks.progress = [&progress_calls](const ProgressInfo&) { ++progress_calls; };
  // Every sheet writes the same stage-hash path: what remains is one whole file of one sheet.
  const fs::path stage_json = dir / "stage.json";
  ScopedEnv stage_env("RYN_RIP_STAGE_HASH_JSON", stage_json.c_str());
  const std::vector<std::string> parallel = rip_sheet_layout(
      sheets, (dir / "job.prt").string(), settings, job.icc, callbacks, &job, "");
  std::ifstream stage_in(stage_json);
  const nlohmann::json stage = nlohmann::json::parse(stage_in);
  EXPECT_NE(std::find(parallel.begin(), parallel.end(),
                      stage["final_prt_bytes"]["path"].get<std::string>()),
            parallel.end());
  ASSERT_EQ(parallel.size(), 3u);
  EXPECT_EQ(lines.back(), "Sheet RIP parallelism: threads=3");
  EXPECT_GT(progress_calls.load(), 6);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parallel[i], (dir / ("job_S" + std::to_string(i + 1) + ".prt")).string());
    EXPECT_EQ(read_bytes(parallel[i]), read_bytes(serial[i])) << i;
  }
  EXPECT_FALSE(has_temp_files(dir));
}

// The sheets of one run share one source cache: what the first sheet learnt of a source (here
// its white classification) the second does not work out again.
TEST_F(SheetRip, SheetsOfARunShareWhatTheyLearnOfASource) {
  const fs::path dir = fresh_dir("shared_cache");
  const std::string red = write_png(dir, "red.png", 30, 30, 300.0f, {255, 0, 0, 200});
  std::vector<Sheet> sheets(2);
  for (Sheet& s : sheets) {
    s.items = {item_at(red, 0.0f, 0.0f, 0.3f, 0.3f)};
    s.length_in = 0.3f;
  }
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  RipSettings settings;
  settings.rip_performance.mode = RipPerformanceMode::Manual;
  settings.rip_performance.parallel_sheets = RipTriState::Disabled;
  const fs::path jsonl = dir / "profile.jsonl";
  ScopedEnv profile("RYN_RIP_PROFILE", "1");
  ScopedEnv lines_file("RYN_RIP_PROFILE_JSONL", jsonl.c_str());
  rip_sheet_layout(sheets, (dir / "run").string(), settings, job.icc, {}, &job, "");
  std::ifstream in(jsonl);
  std::string line;
  std::uint64_t misses = 0, lines = 0;
  while (std::getline(in, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    misses += j["comp_white_classify_misses"].get<std::uint64_t>();
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(misses, 1u);  // each sheet with caches of its own: 2
}

TEST_F(SheetRip, ParallelFailureLetsOtherSheetsFinishAndForwardsLog) {
  const fs::path dir = fresh_dir("parallel_failure");
  const std::string red = write_png(dir, "red.png", 20, 20, 300.0f, {255, 0, 0, 255});
  std::vector<Sheet> sheets(5);
  for (Sheet& s : sheets) {
    s.items = {item_at(red, 0.0f, 0.0f, 0.2f, 0.2f)};
    s.length_in = 0.2f;
  }
  sheets[2].items[0].width_in = -1.0f;
  const JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  RipSettings settings;
  settings.rip_performance.mode = RipPerformanceMode::Manual;
  settings.rip_performance.parallel_sheets = RipTriState::Enabled;
  settings.rip_performance.sheet_threads = 2;
  std::mutex mutex;
  std::vector<std::string> lines;
  SheetRipCallbacks callbacks;
  callbacks.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  };
  callbacks.forward_process_log = true;
  const std::string error = error_of([&] {
    rip_sheet_layout(sheets, (dir / "job").string(), settings, job.icc, callbacks, &job, "");
  });
  EXPECT_EQ(error, "StreamRip: invalid item width dimension");
  for (const int i : {1, 2, 4, 5})
    EXPECT_TRUE(fs::exists(dir / ("job_S" + std::to_string(i) + ".prt"))) << i;
  EXPECT_FALSE(fs::exists(dir / "job_S3.prt"));
  std::size_t complete = 0;
  for (const std::string& line : lines)
    complete += line.find("[INFO ] StreamRip: complete.") != std::string::npos;
  EXPECT_EQ(complete, 4u);
  // The forwarder is gone once the call has returned.
  const std::size_t before = lines.size();
  Logger::info("after the RIP");
  EXPECT_EQ(lines.size(), before);
}

TEST_F(SheetRip, CancelBetweenStripsLeavesNoFile) {
  const fs::path dir = fresh_dir("cancel");
  const std::string red = write_png(dir, "red.png", 30, 30, 300.0f, {255, 0, 0, 255});
  Sheet sheet;
  sheet.items = {item_at(red, 0.0f, 0.0f, 0.5f, 2.0f)};
  sheet.length_in = 2.0f;
  struct Case {
    DeviceSelection device;
    const char* mode;
    std::uint32_t src_dpi;
    std::uint32_t depth;
  };
  // Streaming sequentially and overlapped, and the full-buffer path (600 dpi over 300 dpi rows).
  const Case cases[] = {{kHosonI3200, "360x600_1pass", 300, 1},
                        {kHosonI3200, "360x600_1pass", 300, 3},
                        {kHosonI1600, "i1600_360x300_1pass", 600, 3}};
  for (const Case& c : cases) {
    StreamRipConfig config = config_for(test_job(c.device, c.mode));
    config.src_dpi = c.src_dpi;
    config.strip_h_px = 100;
    config.stream_pipeline_depth = c.depth;
    StreamRip rip(config);
    int asked = 0;
    rip.set_cancel_callback([&asked] { return ++asked >= 3; });
    const std::string out = (dir / "cancelled.prt").string();
    LogCapture log;
    try {
      rip.rip_nesting(sheet, out, config, RipSettings{});
      ADD_FAILURE() << "not cancelled";
    } catch (const RipCancelledError& e) {
      EXPECT_STREQ(e.what(), "RIP cancelled");
    }
    EXPECT_EQ(log.count("[INFO ] StreamRip: cancelled."), 1u);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(has_temp_files(dir));
  }
}

TEST_F(SheetRip, IccFailureFailsTheSheetClosed) {
  const fs::path dir = fresh_dir("icc");
  const std::string red = write_png(dir, "red.png", 30, 30, 300.0f, {255, 0, 0, 255});
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.icc.enabled = true;
  job.icc.output_profile = (dir / "missing_output.icc").string();
  Sheet sheet;
  sheet.items = {item_at(red, 0.0f, 0.0f, 0.2f, 0.2f)};
  sheet.length_in = 0.2f;
  const std::string out = (dir / "icc.prt").string();
  StreamRip rip(config_for(job));
  const std::string error =
      error_of([&] { rip.rip_nesting(sheet, out, rip.config, RipSettings{}); });
  EXPECT_EQ(error.rfind("ICC/profile conversion failed: ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(has_temp_files(dir));
}

TEST_F(SheetRip, RefusedSheetsPublishNothing) {
  const fs::path dir = fresh_dir("refused");
  const std::string red = write_png(dir, "red.png", 20, 20, 300.0f, {255, 0, 0, 255});
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.white_choke_enabled = false;
  struct Case {
    std::vector<SheetItem> items;
    float length_in;
    std::uint32_t strip_h;
    float sheet_width_in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{},
       1.0f,
       1024,
       23.0f,
       "StreamRip: sheet has no printable width; output generation was stopped"},
      {{item_at(red, 0.0f, 0.0f, 0.2f, 0.0f)},
       0.0f,
       1024,
       0.0f,
       "StreamRip: sheet has no printable height; output generation was stopped"},
      {{item_at(red, 0.0f, NAN, 0.2f, 0.2f)},
       1.0f,
       1024,
       0.0f,
       "StreamRip: invalid item y coordinate"},
      {{item_at(red, 0.0f, 0.0f, 0.2f, 0.2f)}, 1.0f, 0, 0.0f, "StreamRip: strip_h_px must be > 0"},
  };
  for (const Case& c : cases) {
    StreamRipConfig config = config_for(job);
    config.strip_h_px = c.strip_h;
    config.job.sheet_width_in = c.sheet_width_in;
    Sheet sheet;
    sheet.items = c.items;
    sheet.length_in = c.length_in;
    StreamRip rip(config);
    const std::string out = (dir / "refused.prt").string();
    EXPECT_EQ(error_of([&] { rip.rip_nesting(sheet, out, config, RipSettings{}); }), c.error);
    EXPECT_FALSE(fs::exists(out));
  }
}

// Long bases that agree in their first 251 bytes: each request's printer file keeps its own
// name, a cut is logged, and a cut name never lands on a file already written.
TEST(SheetRipNaming, CutNamesNeverOverwriteEachOther) {
  const fs::path dir = fresh_dir("cut_names");
  const JobSettings i3200;
  LogCapture log;
  std::set<std::string> written;
  for (const std::size_t length : {std::size_t{251}, std::size_t{252}, std::size_t{300},
                                   std::size_t{300}}) {
    const std::string base = (dir / std::string(length, 'n')).string();
    const std::vector<std::string> paths = build_file_output_paths(base, 1, i3200, "");
    ASSERT_EQ(paths.size(), 1u);
    const std::string name = fs::path(paths[0]).filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(written.insert(paths[0]).second) << length << " overwrites " << paths[0];
    std::ofstream(paths[0]) << "printer file";
  }
  // 251 bytes and ".prt" fit exactly; the three longer bases are cut, and the log says so.
  EXPECT_EQ(*written.rbegin(), (dir / (std::string(251, 'n') + ".prt")).string());
  EXPECT_EQ(log.count("Output name too long for the file-name limit (252 bytes); cut to 179 "
                      "bytes: '"),
            1u);
  EXPECT_EQ(log.count("Output name too long for the file-name limit (300 bytes); cut to 179 "
                      "bytes: '"),
            2u);
}

TEST(SheetRipNaming, OutputPathsAndExtensions) {
  JobSettings i3200;
  JobSettings i1600;
  i1600.device = kHosonI1600;
  struct Case {
    std::string base;
    std::size_t count;
    const JobSettings* job;
    std::string override_ext;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"job", 1, &i3200, "", {"job.prt"}},
      {"job", 2, &i1600, "", {"job_S1.prn", "job_S2.prn"}},
      {"job.PRN", 1, &i3200, "", {"job.prt"}},
      {"job.tif", 1, &i3200, "", {"job.tif.prt"}},
      {"out/job.prt", 1, &i3200, "", {"out/job.prt"}},
      {"Poster.ABC", 1, &i3200, " ..Abc ", {"Poster.Abc"}},
      {"Poster", 3, &i3200, "..Abc", {"Poster_S1.Abc", "Poster_S2.Abc", "Poster_S3.Abc"}},
      {"job", 0, &i3200, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_file_output_paths(c.base, c.count, *c.job, c.override_ext), c.want) << c.base;
  }
  // A base too long for the file-name limit is cut on a character boundary, as the output planner
  // cuts names (room for its "_<n>" and the sheet suffix): every name fits 255 bytes and stays
  // UTF-8.
  std::string long_base;
  while (long_base.size() < 300) long_base += "\xE2\x82\xAC";  // €, three bytes
  const std::string cut = fit_file_name_component(long_base, kFileNameMaxBytes - 72 - 4);
  for (const std::size_t count : {std::size_t{1}, std::size_t{12}}) {
    const auto paths = build_file_output_paths("out/" + long_base, count, i3200, "");
    ASSERT_EQ(paths.size(), count);
    for (const std::string& path : paths) {
      const std::string name = std::filesystem::path(path).filename().string();
      EXPECT_LE(name.size(), 255u);
      EXPECT_TRUE(name.starts_with(cut)) << name;
      EXPECT_TRUE(is_complete_utf8(name)) << name;
      EXPECT_EQ(path.rfind("out/\xE2\x82\xAC", 0), 0u);
    }
    EXPECT_EQ(paths.back(), "out/" + cut + (count == 1 ? ".prt" : "_S12.prt"));
  }
  EXPECT_EQ(error_of([&] { build_file_output_paths("job", 2, i3200, "x."); }),
            "Invalid File Output extension: Custom output file extension must not end with a dot.");
  // Zero sheets: nothing ripped, no "Output: " line, but an invalid override still fails.
  std::vector<std::string> lines;
  SheetRipCallbacks callbacks;
  callbacks.log = [&lines](const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(
      rip_sheet_layout({}, "job", RipSettings{}, IccSettings{}, callbacks, &i3200, "")
          .empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(error_of([&] {
              rip_sheet_layout({}, "job", RipSettings{}, IccSettings{}, callbacks, &i3200,
                               " ");
            }),
            "Invalid File Output extension: Custom output file extension must not be empty.");
}

TEST(SheetRipProgress, MergedReports) {
  std::vector<ProgressInfo> seen;
  SheetProgressMerger four(4, [&seen](const ProgressInfo& info) { seen.push_back(info); });
  ProgressInfo info;
  info.percent = 50.0f;
  info.text = "Streaming strip 1/2";
  four.report(0, info);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FLOAT_EQ(seen[0].percent, 12.5f);
  EXPECT_EQ(seen[0].text, "Sheet 1/4: Streaming strip 1/2");
  four.finish(0);
  info.percent = 0.0f;
  info.text = "Done";
  four.report(3, info);
  EXPECT_FLOAT_EQ(seen[1].percent, 25.0f);
  EXPECT_EQ(seen[1].text, "Sheet 4/4: Done");

  SheetProgressMerger one(1, [&seen](const ProgressInfo& i) { seen.push_back(i); });
  info.percent = 150.0f;
  info.text = "x";
  one.report(0, info);
  EXPECT_FLOAT_EQ(seen.back().percent, 100.0f);
  EXPECT_EQ(seen.back().text, "x");
}

// A target that cannot be created is refused before the sheet is composed or ripped, also on the
// full-buffer path, which writes only after the whole sheet is ripped.
TEST_F(SheetRip, UnusableTargetIsRefusedBeforeAnyStrip) {
  const fs::path dir = fresh_dir("unusable_target");
  const std::string red = write_png(dir, "red.png", 80, 80, 400.0f, {255, 0, 0, 255});
  const JobSettings job = test_job(kHosonI1600, "i1600_360x300_1pass");
  Sheet sheet;
  sheet.items = {item_at(red, 0.1f, 0.1f, 0.2f, 0.2f)};
  sheet.length_in = 0.4f;
  StreamRipConfig config = config_for(job);
  config.src_dpi = 600;
  const std::pair<std::string, std::string> cases[] = {
      {std::string(252, 'n') + ".prn", "HosonWriter I/O failure: operation=name_check "},
      {"missing/sheet.prn", "HosonWriter I/O failure: operation=open stage=output target preflight "},
      {"sheet\xfe.prn", "HosonWriter: output path is not valid UTF-8: "},
      // A folder at the output name would fail only at the final rename.
      {"taken.prn", "HosonWriter I/O failure: operation=open stage=output target preflight "
                    "requested_bytes=0 written_bytes=0 file_offset=-1 ferror=0 errno=21 (Is a "
                    "directory) "},
  };
  fs::create_directory(dir / "taken.prn");
  for (const auto& [case_name, message] : cases) {
    const std::string& name = case_name;  // a lambda below captures it
    StreamRip rip(config);
    std::vector<std::string> progress;
    rip.set_progress_callback([&](const ProgressInfo& info) { progress.push_back(info.text); });
    const std::string error =
        error_of([&] { rip.rip_nesting(sheet, (dir / name).string(), config, RipSettings{}); });
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    EXPECT_TRUE(progress.empty()) << progress.front();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"red.png", "taken.prn"}));
    EXPECT_TRUE(fs::is_empty(dir / "taken.prn"));
  }
}

// Every sheet's target is checked before the first sheet is ripped: a folder where the second
// sheet's file goes leaves no first sheet behind.
TEST_F(SheetRip, FolderAtALaterSheetsNameIsRefusedBeforeTheFirstSheet) {
  const fs::path dir = fresh_dir("folder_target");
  const std::string red = write_png(dir, "red.png", 80, 80, 400.0f, {255, 0, 0, 255});
  const JobSettings job = test_job(kHosonI1600, "i1600_360x300_1pass");
  Sheet sheet;
  sheet.items = {item_at(red, 0.1f, 0.1f, 0.2f, 0.2f)};
  sheet.length_in = 0.4f;
  fs::create_directory(dir / "two_S2.prn");
  std::vector<std::string> texts;
  SheetRipCallbacks callbacks;
  callbacks.progress = [&texts](const ProgressInfo& info) { texts.push_back(info.text); };
  const std::string error = error_of([&] {
    rip_sheet_layout({sheet, sheet}, (dir / "two").string(), RipSettings{}, job.icc, callbacks,
                     &job, "");
  });
  EXPECT_EQ(error.rfind("HosonWriter I/O failure: operation=open stage=output target preflight ", 0),
            0u)
      << error;
  EXPECT_NE(error.find("errno=21 (Is a directory)"), std::string::npos) << error;
  EXPECT_TRUE(texts.empty()) << texts.front();
  EXPECT_FALSE(fs::exists(dir / "two_S1.prn"));
}

TEST_F(SheetRip, LowVerticalResolutionTakesTheFullBufferPath) {
  const fs::path dir = fresh_dir("full_buffer");
  // A 400 dpi source makes the run compose at 600 dpi, above the 300 dpi rows of the mode.
  const std::string red = write_png(dir, "red.png", 80, 80, 400.0f, {255, 0, 0, 255});
  const JobSettings job = test_job(kHosonI1600, "i1600_360x300_1pass");
  Sheet sheet;
  sheet.items = {item_at(red, 0.1f, 0.1f, 0.2f, 0.2f)};
  sheet.length_in = 0.4f;
  std::vector<std::string> texts;
  SheetRipCallbacks callbacks;
  callbacks.progress = [&texts](const ProgressInfo& info) { texts.push_back(info.text); };
  LogCapture log;
  const std::vector<std::string> paths = rip_sheet_layout(
      {sheet}, (dir / "low").string(), RipSettings{}, job.icc, callbacks, &job, "");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(
      log.count("[WARN ] StreamRip: Y scale 600->300) is using compatibility full-buffer path"),
      1u);
  EXPECT_EQ(log.count("source-driven layout dpi selected: 600"), 2u);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Compositing strip 1/1");
  EXPECT_EQ(texts[texts.size() - 2], "Writing .prn");
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(paths[0]);
  const DeviceRect item = device_rect(0.1f + 1.0f / 600, 0.1f + 1.0f / 600, 0.2f, 0.2f, 360, 300);
  EXPECT_EQ(ink_outside(f, {item}, 2), 0u);
  EXPECT_GT(ink_share(f, 4, item), 0.5);

  // Channels screened on the pool give the same file.
  StreamRipConfig config = config_for(job);
  config.src_dpi = 600;
  config.parallel_channels_min_pixels = 0;
  config.rip_performance.mode = RipPerformanceMode::Manual;
  config.rip_performance.parallel_channels = RipTriState::Enabled;
  config.rip_performance.channel_threads = 3;
  StreamRip pooled(config);
  pooled.rip_nesting(sheet, (dir / "pooled.prn").string(), config, RipSettings{});
  EXPECT_EQ(read_bytes(dir / "pooled.prn"), read_bytes(paths[0]));

  // A sheet whose whole-sheet buffers would pass 2 GiB fails before anything large exists.
  sheet.items = {item_at(red, 0.0f, 0.0f, 23.0f, 120.0f)};
  sheet.length_in = 120.0f;
  const std::string error = error_of([&] {
    rip_sheet_layout({sheet}, (dir / "huge").string(), RipSettings{}, job.icc, callbacks, &job,
                     "");
  });
  EXPECT_EQ(error.rfind("StreamRip full-buffer memory cap exceeded: estimate ", 0), 0u) << error;
  EXPECT_NE(error.find(" MiB > cap 2048 MiB"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "huge.prn"));
}

// The full-buffer path composes the sheet strip by strip too: its strips join exactly, so a
// sheet of several strips gives the same file as one strip, whatever the strip height.
TEST_F(SheetRip, FullBufferStripsJoinExactly) {
  const fs::path dir = fresh_dir("full_buffer_strips");
  const std::string red =
      write_png(dir, "red.png", 80, 120, 400.0f, {220, 30, 20, 255}, 4, 4, 76, 116);
  const std::string green = write_png(dir, "green.png", 60, 60, 400.0f, {30, 200, 60, 180});
  const JobSettings job = test_job(kHosonI1600, "i1600_360x300_1pass");
  Sheet sheet;
  sheet.items = {item_at(red, 0.05f, 0.05f, 0.3f, 0.55f), item_at(green, 0.3f, 0.45f, 0.3f, 0.4f),
                 item_at(red, 0.1f, 0.7f, 0.2f, 0.25f)};
  sheet.length_in = 1.0f;  // 600 rows composed at 600 dpi
  struct Run {
    std::vector<std::uint8_t> bytes;
    std::string first_text;
  };
  const auto rip = [&](std::uint32_t strip_h) {
    StreamRipConfig config = config_for(job);
    config.src_dpi = 600;
    config.strip_h_px = strip_h;
    StreamRip stream(config);
    Run run;
    stream.set_progress_callback([&run](const ProgressInfo& info) {
      if (run.first_text.empty()) run.first_text = info.text;
    });
    LogCapture log;
    const fs::path out = dir / ("strip" + std::to_string(strip_h) + ".prn");
    stream.rip_nesting(sheet, out.string(), config, RipSettings{});
    EXPECT_EQ(log.count("is using compatibility full-buffer path"), 1u) << strip_h;
    run.bytes = read_bytes(out);
    return run;
  };
  const Run whole = rip(1024);
  EXPECT_EQ(whole.first_text, "Compositing strip 1/1");
  ASSERT_GT(whole.bytes.size(), 1000u);
  for (const auto& [strip_h, text] : {std::pair<std::uint32_t, const char*>{97, "1/7"},
                                      {256, "1/3"}, {64, "1/10"}}) {
    const Run strips = rip(strip_h);
    EXPECT_EQ(strips.first_text, std::string("Compositing strip ") + text);
    EXPECT_TRUE(strips.bytes == whole.bytes) << "strip height " << strip_h;
  }
}

TEST_F(SheetRip, ProfileLinesAndRefusedOutputOverrides) {
  const fs::path dir = fresh_dir("profile");
  const std::string red = write_png(dir, "red.png", 30, 30, 300.0f, {255, 0, 0, 255});
  std::vector<Sheet> sheets(2);
  for (Sheet& s : sheets) {
    s.items = {item_at(red, 0.0f, 0.0f, 0.3f, 0.3f)};
    s.length_in = 0.3f;
  }
  JobSettings job = test_job(kHosonI3200, "360x600_1pass");
  job.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
  RipSettings settings;
  settings.rip_performance.mode = RipPerformanceMode::Manual;
  settings.rip_performance.parallel_sheets = RipTriState::Disabled;
  const std::vector<std::string> plain =
      rip_sheet_layout(sheets, (dir / "plain").string(), settings, job.icc, {}, &job, "");

  const fs::path jsonl = dir / "profile.jsonl";
  ScopedEnv profile("RYN_RIP_PROFILE", "1");
  ScopedEnv lines_file("RYN_RIP_PROFILE_JSONL", jsonl.c_str());
  ScopedEnv legacy("RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE", "1");
  ScopedEnv strategy("RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE", "yes");
  settings.rip_performance.parallel_sheets = RipTriState::Enabled;
  settings.rip_performance.sheet_threads = 2;
  LogCapture log;
  const std::vector<std::string> profiled =
      rip_sheet_layout(sheets, (dir / "profiled").string(), settings, job.icc, {}, &job, "");
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(profiled[i]), read_bytes(plain[i]));
  EXPECT_EQ(log.count("RIP output env override ignored in production/release: "
                      "RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE"),
            1u);
  EXPECT_EQ(log.count("production/release: RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE"), 1u);
  EXPECT_EQ(log.count("[DEBUG] StreamRip profile: path=streaming "), 2u);

  std::ifstream in(jsonl);
  std::string line;
  std::vector<std::string> outputs;
  while (std::getline(in, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["path"], "streaming");
    // A print-locked job with default performance settings: one item, reuse off.
    EXPECT_EQ(j["final_dropmap_decision_reason"], "reuse_disabled");
    EXPECT_EQ(j["rip_pipeline"], "PrintLockedReferenceNoReuse");
    EXPECT_GT(j["writer_rows"].get<std::uint64_t>(), 0u);
    outputs.push_back(j["output_path"]);
  }
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, profiled);
}

}  // namespace
