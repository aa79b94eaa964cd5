/*
 * Tests how a preparation row's crop, alpha badge, size and dpi texts are refreshed from its
 * metadata, its effects and its processed source. The fixture's service calls a recording hook
 * object, so a test sets the hooks' fields, runs a refresh and then compares the exact call list
 * and the row's fields. Rows and their preview metadata sit in separate containers linked by the
 * row id, and both must be filled or the row is just reset. The last test runs the refresh over
 * the whole list and checks which rows qualify.
 */
#include "runtime/jobs/row_processed_state.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

// Subsystems 20 to 22 as the test sets them: every call is recorded in order.
struct ProcessedHooks : ProductQtRuntimeHooks {
  // Only the hooks that act add an entry. The queries for effects, crop, cached source, print size
  // and dpi answer from the fields below without a trace, so the lists show actions alone.
  Strings calls;
  std::set<std::string> effects;
  std::set<std::string> crop_active;
  // Empty makes the ensure call succeed; text makes it fail with that message.
  std::string ensure_error;
  std::optional<ProcessedSourceCropView> cached;
  std::pair<double, double> print_size{2.0, 1.0};
  double dpi = 150.0;

  void reset_row_to_source_metadata(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("reset " + id);
  }
  bool row_has_processed_effects(ProductQtRuntimeService&, const std::string& id) override {
    return effects.count(id) != 0;
  }
  bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService&,
                                                           const std::string& id,
                                                           std::string& error) override {
    calls.push_back("ensure " + id);
    error = ensure_error;
    return error.empty();
  }
  bool processed_crop_active_for_row(ProductQtRuntimeService&, const std::string& id) override {
    return crop_active.count(id) != 0;
  }
  std::optional<ProcessedSourceCropView> find_cached_processed_source(ProductQtRuntimeService&,
                                                                      const std::string&) override {
    return cached;
  }
  void request_auto_crop_for_row(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("request_crop " + id);
  }
  void clear_auto_crop_state_for_row(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("clear_crop " + id);
  }
  void record_auto_crop_result(ProductQtRuntimeService&, const std::string& id, std::int32_t x,
                               std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t iw,
                               std::int32_t ih) override {
    calls.push_back("crop_result " + id + " " + std::to_string(x) + "," + std::to_string(y) + "," +
                    std::to_string(w) + "," + std::to_string(h) + " of " + std::to_string(iw) +
                    "x" + std::to_string(ih));
  }
  void drain_auto_crop_queue(ProductQtRuntimeService&) override { calls.push_back("drain"); }
  // Reads the service's own map, and an id without an entry counts as not loaded.
  bool file_preview_meta_loaded(ProductQtRuntimeService& s, const std::string& id) override {
    const auto it = s.file_preview_meta.find(id);
    return it != s.file_preview_meta.end() && it->second.loaded;
  }
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const PreparationRow&) override {
    return print_size;
  }
  double effective_dpi_for_row(ProductQtRuntimeService&, const PreparationRow&) override {
    return dpi;
  }
};

PreparationRow row(std::string id, std::string kind, std::string source = {},
                   std::string parent = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  // Copied before the next line moves source away; swapping the two would leave the subtitle with
  // an unspecified value.
  r.subtitle = source;
  r.thumbnail_path = std::move(source);
  r.parent_id = std::move(parent);
  return r;
}

// bounds sets a square content area; 0 leaves it empty, which the tests use for a row without an
// alpha badge.
RuntimeFilePreviewMeta loaded_meta(const std::string& path, std::uint32_t bounds = 0) {
  RuntimeFilePreviewMeta meta;
  meta.source_path = path;
  meta.loaded = true;
  meta.content_bounds.width = bounds;
  meta.content_bounds.height = bounds;
  return meta;
}

class RowProcessedStateTest : public ::testing::Test {
 protected:
  // Shared with the service through the options, so a test can change answers and read calls after
  // construction.
  std::shared_ptr<ProcessedHooks> hooks = std::make_shared<ProcessedHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    service->job_settings.sheet_width_in = 23.0f;
  }
  // The id must be listed: find_row gives null for an unknown one and this dereferences the
  // result.
  PreparationRow& at(const std::string& id) { return *service->find_row(id); }
};

TEST_F(RowProcessedStateTest, RowWithoutUsableMetadataIsResetToItsSource) {
  service->preparation_rows = {row("file:1", "file", "/in/a.png")};
  RuntimeFilePreviewMeta unloaded;
  unloaded.source_path = "/in/a.png";
  service->file_preview_meta["file:1"] = unloaded;
  // file:1 has metadata that is not loaded, and file:9 has neither a row nor metadata; each leads
  // to a single reset.
  for (const std::string id : {"file:1", "file:9"}) {
    hooks->calls.clear();
    refresh_row_processed_state(*service, id);
    EXPECT_EQ(hooks->calls, Strings{"reset " + id});
  }
  // Third case: the row exists but has no metadata entry at all.
  service->file_preview_meta.clear();
  hooks->calls.clear();
  refresh_row_processed_state(*service, "file:1");
  EXPECT_EQ(hooks->calls, Strings{"reset file:1"});
}

TEST_F(RowProcessedStateTest, ProcessedEffectsFollowTheCropAndTheCachedSource) {
  service->preparation_rows = {row("file:1", "file", "/in/a.png")};
  service->file_preview_meta["file:1"] = loaded_meta("/in/a.png", 10);
  hooks->effects = {"file:1"};

  // A processed source that cannot start is reported; without a crop the row shows its source.
  hooks->ensure_error = "Processed source could not start.";
  refresh_row_processed_state(*service, "file:1");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(hooks->calls, (Strings{"ensure file:1", "reset file:1"}));
  EXPECT_EQ(service->runtime_state.status_text(), "Processed source could not start.");
  ASSERT_FALSE(service->runtime_state.log_lines().empty());
  EXPECT_EQ(service->runtime_state.log_lines().back(), "[WARN] Processed source could not start.");

  // A cached processed source gives the crop at once.
  hooks->ensure_error.clear();
  hooks->calls.clear();
  hooks->crop_active = {"file:1"};
  // A crop at 4,6 of 90 x 40 within a 100 x 50 image. With it at hand no analysis is needed, so
  // request_crop is missing from the calls.
  hooks->cached = ProcessedSourceCropView{4, 6, 90, 40, 100, 50, "cached"};
  refresh_row_processed_state(*service, "file:1");
  EXPECT_EQ(hooks->calls, (Strings{"ensure file:1", "crop_result file:1 4,6,90,40 of 100x50"}));
  EXPECT_TRUE(at("file:1").crop_active);

  // No cached source yet: an analysis is requested and the row loses its alpha badge meanwhile.
  hooks->cached.reset();
  hooks->calls.clear();
  // Both fields are set against the expected outcome first, so the checks prove that the refresh
  // wrote them.
  at("file:1").has_alpha = true;
  at("file:1").size_text.clear();
  refresh_row_processed_state(*service, "file:1");
  EXPECT_EQ(hooks->calls, (Strings{"ensure file:1", "request_crop file:1"}));
  EXPECT_FALSE(at("file:1").has_alpha);
  EXPECT_EQ(at("file:1").size_text, "2.000 x 1.000 in");
  EXPECT_EQ(at("file:1").dpi_text, "150 dpi");
}

TEST_F(RowProcessedStateTest, WithoutEffectsTheCropStateGoesUnlessTheSettingsAskForIt) {
  service->preparation_rows = {row("file:1", "file", "/in/a.png"),
                               row("file:2", "file", "/in/b.png")};
  // Content bounds of 10 give file:1 its alpha badge, and bounds of 0 leave file:2 without one.
  service->file_preview_meta["file:1"] = loaded_meta("/in/a.png", 10);
  service->file_preview_meta["file:2"] = loaded_meta("/in/b.png", 0);
  hooks->print_size = {30.0, 24.0};  // wider than the sheet both ways

  refresh_row_processed_state(*service, "file:1");
  refresh_row_processed_state(*service, "file:2");
  EXPECT_EQ(hooks->calls, (Strings{"clear_crop file:1", "clear_crop file:2"}));
  EXPECT_TRUE(at("file:1").has_alpha);
  EXPECT_FALSE(at("file:2").has_alpha);
  EXPECT_EQ(at("file:1").size_text, "30.000 x 24.000 in");
  // 30 in and 24 in both exceed the 23 in sheet, so turning the item would not help.
  EXPECT_TRUE(at("file:1").does_not_fit_width);
  EXPECT_EQ(at("file:1").dpi_text, "150 dpi");

  // Settings that ask for the processed crop leave the row as it is.
  hooks->calls.clear();
  service->preview_effect_settings["file:2"].processed_crop_on = true;
  const PreparationRow before = at("file:2");
  // Its content bounds are 0, so the ordinary path would clear this flag; finding it still true
  // shows that the row was left alone.
  at("file:2").has_alpha = true;
  refresh_row_processed_state(*service, "file:2");
  EXPECT_TRUE(hooks->calls.empty());
  EXPECT_TRUE(at("file:2").has_alpha);
  EXPECT_EQ(at("file:2").size_text, before.size_text);
}

TEST_F(RowProcessedStateTest, AllRowsWithPixelEffectsInListOrderThenTheCropQueue) {
  service->preparation_rows = {
      row("file:1", "file", "/in/1.png"), row("file:2", "file", "/in/2.png"),
      row("file:3", "file", "/in/3.png"), row("file:4", "file", "/in/4.png"),
      row("file:5", "file", "/in/5.png"), row("file:6", "file", "/in/6.png")};
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "file:" + std::to_string(i);
    service->file_preview_meta[id] = loaded_meta("/in/" + std::to_string(i) + ".png", 5);
  }
  service->file_preview_meta["file:3"].has_extra_channels = true;
  // The single-row refresh resets a row that is not loaded, but the pass over all rows makes no
  // call for it.
  service->file_preview_meta["file:5"].loaded = false;
  auto& sets = service->preview_effect_rows;
  sets[0] = {"file:2"};            // AI upscale alone does not count
  sets[1] = {"file:6"};            // background removal
  sets[2] = {"file:4", "file:5"};  // halftone; file:5 is not loaded
  sets[3] = {"file:3", "file:1"};  // knockout; file:3 has spot channels

  refresh_all_rows_processed_state(*service);
  // hooks->effects is empty, so each row that qualifies takes the path that clears its crop. The
  // sets are filled out of order, yet the calls follow the list, and the queue is drained once
  // after the last row.
  EXPECT_EQ(hooks->calls,
            (Strings{"clear_crop file:1", "clear_crop file:4", "clear_crop file:6", "drain"}));
}

}  // namespace
