/*
 * Tests the preview cache probe in layers: the generated pixels, the snapshots built from them,
 * the rules that judge cache statistics, and finally the full probe on a real canvas. The rule
 * tests feed hand-made statistics from stats() to apply_preview_cache_checks(), so each failure
 * can be provoked without painting. The last test runs the probe itself and checks that the real
 * caches keep to the same limits and notice a changed source.
 */
#include "ui/probes/preview_cache_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using ryn::qtui::apply_preview_cache_checks;
using ryn::qtui::make_preview_cache_probe_pixels;
using ryn::qtui::preview_cache_probe_snapshot;

TEST(PreviewCacheProbePixels, WordsFollowTheSeed) {
  const auto pixels = make_preview_cache_probe_pixels(96, 96, 31);
  ASSERT_EQ(pixels->size(), 96u * 96u);
  // For seed 31 and word 0, d = 1147 mod 256 = 123 = 0x7B, which is the red byte here. The alpha
  // byte stays FF even when d is 0.
  EXPECT_EQ((*pixels)[0], 0xFF7B715Du);
  // d wraps at 256: word 133 has d = (1147 + 133) mod 256 = 0.
  EXPECT_EQ((*pixels)[133], 0xFF000000u);
  // A zero dimension still returns a buffer, only an empty one, so the result can be dereferenced.
  EXPECT_TRUE(make_preview_cache_probe_pixels(0, 5, 1)->empty());
}

TEST(PreviewCacheProbeSnapshot, SheetsAndThumbnailGrid) {
  EXPECT_TRUE(preview_cache_probe_snapshot(1, 0, 0).preview_sheets.empty());
  const auto three = preview_cache_probe_snapshot(1, 0, 3);
  ASSERT_EQ(three.preview_sheets.size(), 1u);
  const auto& sheet = three.preview_sheets[0];
  EXPECT_EQ(sheet.id, "cache-thumbnail-sheet:1");
  EXPECT_EQ(sheet.content_signature, 10042u);
  EXPECT_FALSE(sheet.draw_item_frames);
  // Neighbours are 1.8 apart, starting at 0.2. Item 4 of the larger snapshot below is back at x
  // 0.2 with y 2.0 = 0.2 + 1.8, so a row holds four items.
  const std::vector<std::pair<double, double>> at = {{0.2, 0.2}, {2.0, 0.2}, {3.8, 0.2}};
  ASSERT_EQ(sheet.items.size(), 3u);
  for (std::size_t j = 0; j < at.size(); ++j) {
    EXPECT_DOUBLE_EQ(sheet.items[j].x_in, at[j].first);
    EXPECT_DOUBLE_EQ(sheet.items[j].y_in, at[j].second);
  }
  const auto full = preview_cache_probe_snapshot(2, 8, 8);
  // Eight raster sheets come first and the single thumbnail sheet is last, at index 8.
  ASSERT_EQ(full.preview_sheets.size(), 9u);
  EXPECT_EQ(full.preview_sheets[7].id, "cache-raster:7");
  EXPECT_EQ(full.preview_sheets[7].content_signature, 2008u);
  // Compares the pointers, not the contents: both fields must refer to one buffer.
  EXPECT_EQ(full.preview_sheets[0].raster_shared_pixels, full.preview_sheets[0].raster_image.shared_pixels);
  EXPECT_EQ((*full.preview_sheets[0].raster_shared_pixels)[0], (*make_preview_cache_probe_pixels(96, 96, 62))[0]);
  const auto& item4 = full.preview_sheets[8].items[4];
  EXPECT_EQ(item4.id, "cache-thumb:2:4");
  EXPECT_DOUBLE_EQ(item4.x_in, 0.2);
  EXPECT_DOUBLE_EQ(item4.y_in, 2.0);
  // The stride is in bytes: 96 pixels times 4.
  EXPECT_EQ(item4.thumbnail_image.stride, 384);
}

// Builds statistics in the shape the checks read, with the limits fixed. The alpha cache counts
// entries, so its cost equals its number of entries.
json stats(int raster_entries, int raster_cost, int thumb_entries, int thumb_cost, int alpha, std::uint64_t generation) {
  return {{"sheet_raster", {{"entries", raster_entries}, {"total_cost", raster_cost}, {"max_cost", 96}}},
          {"thumbnail", {{"entries", thumb_entries}, {"total_cost", thumb_cost}, {"max_cost", 96}}},
          {"sheet_alpha", {{"entries", alpha}, {"total_cost", alpha}, {"max_cost", 4}}},
          {"source", {{"entries", 0}, {"total_cost", 0}, {"max_cost", 64}}},
          {"content_invalidation_generation", generation}};
}

TEST(PreviewCacheProbeChecks, EachCheckFailsOnItsOwnFact) {
  // A 96 by 96 image at 4 bytes per pixel is 36 KiB. Two cost 72 and fit into 96, while a third
  // would make 108, so two entries are the full cache.
  const json good_first = stats(2, 72, 2, 72, 4, 1);
  const json good_second = stats(2, 72, 2, 72, 4, 2);
  struct Case {
    // Names the check expected to fail; an empty name means that the whole report must be ok.
    const char* failing;
    json first, second;
    bool visible;
  };
  const Case cases[] = {
      {"", good_first, good_second, true},
      {"sheet_cache_bounded", good_first, stats(2, 97, 2, 72, 4, 2), true},
      {"thumbnail_cache_bounded", good_first, stats(2, 72, 2, 97, 4, 2), true},
      {"alpha_cache_bounded", good_first, stats(2, 72, 2, 72, 5, 2), true},
      {"evictions_observed", stats(8, 72, 2, 72, 4, 1), good_second, true},
      {"source_change_invalidated", good_first, stats(2, 72, 2, 72, 4, 1), true},
      {"paint_after_eviction_ok", good_first, stats(0, 0, 2, 72, 4, 2), true},
      {"paint_after_eviction_ok", good_first, good_second, false},
  };
  for (const Case& c : cases) {
    json report;
    apply_preview_cache_checks(report, c.first, c.second, c.visible);
    const bool expect_ok = std::string(c.failing).empty();
    EXPECT_EQ(report["ok"], expect_ok) << c.failing;
    // Only the named check is required to be false; the others are not looked at.
    if (!expect_ok) { EXPECT_EQ(report[c.failing], false) << c.failing; }
    EXPECT_EQ(report["details"], expect_ok ? "Qt preview QPixmap caches are bounded and invalidate on source changes."
                                           : "Qt preview QPixmap cache probe failed.");
  }
}

TEST(PreviewCacheProbeChecks, NullStatisticsFailWithoutThrowing) {
  json report;
  // With no statistics nothing exceeds a limit, so the bounds hold, but the checks that need
  // evidence of eviction or painting fail and keep ok false.
  EXPECT_NO_THROW(apply_preview_cache_checks(report, nullptr, nullptr, true));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["evictions_observed"], false);
  EXPECT_EQ(report["paint_after_eviction_ok"], false);
  EXPECT_EQ(report["sheet_cache_bounded"], true);
}

TEST(PreviewCacheProbe, RealCanvasStaysBoundedAndInvalidates) {
  const json report = json::parse(ryn::qtui::ProbeQtPreviewCacheJson());
  EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
  const json& raster = report.at("after_many_previews").at("sheet_raster");
  // A limit of 96 KiB leaves room for two 36 KiB rasters however many sheets were painted.
  EXPECT_LE(raster.at("entries").get<int>(), 2);
  EXPECT_LE(raster.at("total_cost").get<int>(), 96);
  EXPECT_EQ(raster.at("max_cost"), 96);
  EXPECT_GT(report["after_source_change"]["content_invalidation_generation"].get<std::uint64_t>(),
            report["after_many_previews"]["content_invalidation_generation"].get<std::uint64_t>());
  // The JSON object keeps its keys sorted, so comparing the dumped text is stable.
  EXPECT_EQ(report.at("cache_limits_probe_kib").dump(),
            R"({"sheet_alpha_entries":4,"sheet_raster":96,"source":64,"thumbnail":96})");
}

}  // namespace
