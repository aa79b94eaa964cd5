// Auto Crop of rows with processed pixels: the pump over real processed sources, the
// processed-crop toggle's answers, the readiness test and the two describing functions.

#include "runtime/previews/auto_crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input/codecs/png_codec.h"
#include "preview_test_support.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_export.h"
#include "runtime/previews/processed_previews.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;

// A coloured block inside a transparent margin of `margin` pixels.
std::vector<std::uint8_t> framed(std::uint32_t w, std::uint32_t h, std::uint32_t margin) {
  // The buffer starts as all zeros, so every pixel the loops skip stays fully transparent. That is
  // what makes the margin something Auto Crop can trim.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  // The margin is added to y instead of subtracted from h because both are unsigned: a margin
  // larger than the picture then paints nothing instead of wrapping round. With 200 x 100 and a
  // margin of 20, x runs 20 to 179 and y 20 to 79, a block of 160 x 60. A margin of 0 paints every
  // pixel.
  for (std::uint32_t y = margin; y + margin < h; ++y) {
    for (std::uint32_t x = margin; x + margin < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
      p[0] = 30;
      p[1] = 90;
      p[2] = 200;
      p[3] = 255;
    }
  }
  return px;
}

// Fixture that gives each test its own folders and a service with hand-made rows. Members are
// built in the order written and destroyed in reverse: the folder must exist before the two
// variables point into it, and the service comes last so that it is built with them set and goes
// before they do.
class AutoCropTest : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"qelvo_auto_crop"};
  qelvo_test::ScopedEnv cache_home{"QELVO_CACHE_HOME", dir.file("cache")};
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};
  qelvo_test::PreviewService<> s;

  // Replaces the desktop table with an empty one. Choosers installed by a test may capture its
  // local variables by reference, and those are gone once the test body ends.
  void TearDown() override { install_product_gui_runtime_desktop({}); }

  // The save dialog of the desktop table: the export asks it, as it asks every file chooser.
  static void install_save_chooser(
      std::function<bool(std::uint64_t, const std::string&, const std::string&,
                         const std::string&, const std::string&, std::string&)>
          chooser) {
    // A new table each time, so a second call in one test replaces the earlier chooser instead of
    // adding to it, and the other entries keep their default values.
    ProductGuiRuntimeDesktop desktop;
    desktop.choose_save_file = std::move(chooser);
    install_product_gui_runtime_desktop(std::move(desktop));
  }

  // Builds a row as if its file had already been read: a real PNG on disk, loaded metadata and a
  // cached detail preview. The tests can then ask for a crop or an export without running the
  // metadata queue first. The returned row is a copy; the service's own is reached with find_row.
  PreparationRow add_row(const std::string& id, std::uint32_t margin, int quantity = 1,
                         const std::string& kind = "file") {
    // The file is named by what follows the colon, so "file:1" gives 1.png. "nest:1" would give
    // the same name, so one test should not use two ids that share that part.
    const std::string path = dir.file(id.substr(id.find(':') + 1) + ".png");
    const std::vector<std::uint8_t> px = framed(200, 100, margin);
    EXPECT_TRUE(ryn::write_png_rgba(path, 200, 100, 100.0f, px));
    PreparationRow row;
    row.id = id;
    row.kind = kind;
    row.title = "Art " + id;
    row.quantity = quantity;
    row.subtitle = row.thumbnail_path = path;
    s->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta meta;
    meta.source_path = path;
    meta.pixel_width = 200;
    meta.pixel_height = 100;
    meta.dpi_x = meta.dpi_y = 100.0f;
    // 200 x 100 pixels at 100 DPI make 2 x 1 inches. The print sizes expected after a crop are
    // scaled from these figures.
    meta.print_width_in = 2.0f;
    meta.print_height_in = 1.0f;
    meta.crop_checked = true;
    meta.loaded = true;
    s->file_preview_meta[id] = meta;
    // The key is computed from the row and the metadata, so both must be filled in before this
    // point. A field set later could leave the picture under a key that is not looked up.
    preview_state(*s).detail_preview_cache[detail_preview_key(row, meta)] =
        make_preview_image_from_rgba(px, 200, 100, {});
    return row;
  }
  // Stands in for the window's poll: each pass runs the two hooks, then tests the condition. It
  // gives up after 3000 passes of 10 ms, about 30 seconds, and returns false so that the caller's
  // assertion fails instead of hanging.
  bool poll_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      // Finished sources are applied before the crop queue is drained, so a source that has just
      // arrived can be analysed in the same pass.
      s->hooks().apply_processed_source_completions(*s);
      s->hooks().drain_auto_crop_queue(*s);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(AutoCropTest, HalftoneArtworkIsCroppedToItsVisiblePixels) {
  const PreparationRow row = add_row("file:1", 20);
  ASSERT_TRUE(processed_crop_active_for_row(*s, "file:1"));  // Auto Crop is on by default
  set_row_preview_effect(*s, "file:1", kHalftoneRows, true);
  refresh_row_processed_state(*s, "file:1");
  std::string message;
  // Nothing has been polled since the effect was switched on, so the halftone pixels cannot have
  // been applied yet and the row must answer that it is waiting.
  EXPECT_FALSE(auto_crop_ready_for_row(*s, "file:1", message));
  EXPECT_EQ(message,
            "Auto Crop is still preparing processed pixels. Wait for the preview to finish.");
  // The toggle waits too, without a failure.
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "file:1").message,
            "Processed crop is still preparing. Wait for the preview to finish.");
  EXPECT_TRUE(preview_state(*s).auto_crop_failures.empty());

  ASSERT_TRUE(poll_until([&] { return auto_crop_result_for_row(*s, "file:1") != nullptr; }));
  EXPECT_TRUE(auto_crop_ready_for_row(*s, "file:1", message)) << message;
  const AutoCropRecord& crop = *auto_crop_result_for_row(*s, "file:1");
  EXPECT_EQ(crop.image_width, 200u);
  // Only an upper bound is checked, because the crop is taken from the halftoned pixels, whose
  // edges need not match the painted block exactly.
  EXPECT_LT(crop.width, 200u);
  const auto [w, h] = print_size_in_for_row(*s, *s->find_row("file:1"));
  // The print size shrinks in proportion to the pixels kept: a crop 160 pixels wide out of 200
  // would print at 2.0 x 160 / 200 = 1.6 inches.
  EXPECT_NEAR(w, 2.0 * crop.width / 200.0, 1e-4);
  EXPECT_NEAR(h, 1.0 * crop.height / 100.0, 1e-4);
  EXPECT_TRUE(s->find_row("file:1")->crop_active);
}

// Calls the pump directly, since poll_until would repeat it. Three requests leave one after the
// first call and none after the second.
TEST_F(AutoCropTest, PumpWorksOffTwoRowsPerPoll) {
  for (const char* id : {"file:1", "file:2", "file:3"}) {
    add_row(id, 10);
    request_auto_crop_for_row(*s, id);
  }
  drain_auto_crop_queue(*s);
  EXPECT_EQ(preview_state(*s).auto_crop_queue.size(), 1u);
  drain_auto_crop_queue(*s);
  EXPECT_TRUE(preview_state(*s).auto_crop_queue.empty());
}

// Each row meets a different answer: wrong kind, more than one copy, unknown id, nothing to trim,
// and last a crop that is switched on and off again.
TEST_F(AutoCropTest, ToggleAnswers) {
  add_row("nest:1", 10, 1, "nest");
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "nest:1").message,
            "Processed crop is available for a single selected file preview only.");
  add_row("file:2", 10, 3);
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "file:2").code,
            "product_gui_runtime.preview_crop_sheet_unsupported");
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "file:9").message,
            "Processed crop target row is missing or has no metadata.");

  add_row("file:3", 0);  // opaque to the edges: nothing to trim
  const ryn::qtui::CommandResult none = toggle_processed_crop_for_row(*s, "file:3");
  EXPECT_EQ(none.code, "product_gui_runtime.preview_crop_no_margins");
  EXPECT_EQ(none.message, "Processed crop found no transparent margins.");

  add_row("file:4", 10);
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "file:4").message, "Processed crop enabled.");
  // 200 pixels less a margin of 10 on both sides leaves 180.
  EXPECT_EQ(auto_crop_result_for_row(*s, "file:4")->width, 180u);
  EXPECT_EQ(toggle_processed_crop_for_row(*s, "file:4").message, "Processed crop disabled.");
  EXPECT_EQ(auto_crop_result_for_row(*s, "file:4"), nullptr);
  EXPECT_TRUE(processed_crop_active_for_row(*s, "file:4"));  // the global switch stays on
}

TEST_F(AutoCropTest, FailuresAndDescriptions) {
  add_row("file:1", 10);
  // The same failure is recorded twice with an empty reason. The log must hold the general warning
  // once, so a row that fails repeatedly does not fill it.
  record_auto_crop_failure(*s, "file:1", "");
  record_auto_crop_failure(*s, "file:1", "");
  const std::vector<std::string> log = s->runtime_state.log_lines();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "[WARN] Auto Crop could not analyze processed pixels."),
      1);

  std::string message;
  EXPECT_TRUE(describe_auto_crop_unavailable_rows(*s, message));
  s->file_preview_meta["file:1"].crop_checked = false;
  s->file_preview_meta["file:1"].crop_error = "no alpha";
  EXPECT_FALSE(describe_auto_crop_unavailable_rows(*s, message));
  EXPECT_EQ(message, "Art file:1: alpha crop analysis is unavailable (no alpha).");
  // The crop error set above is still there, yet the answer changes to the loading message:
  // unloaded metadata is reported ahead of a failed alpha analysis.
  s->file_preview_meta["file:1"].loaded = false;
  EXPECT_FALSE(describe_auto_crop_unavailable_rows(*s, message));
  EXPECT_EQ(message, "Art file:1: source metadata is still loading.");

  analyze_processed_crop_image(PreviewImage{}, message);
  EXPECT_EQ(message, "Processed crop preview image is not ready.");
  analyze_processed_crop_image(make_preview_image_from_rgba(framed(20, 10, 0), 20, 10, {}),
                               message);
  EXPECT_EQ(message, "Processed crop found no transparent margins.");
  const ProcessedCropImageAnalysis found = analyze_processed_crop_image(
      make_preview_image_from_rgba(framed(20, 10, 2), 20, 10, {}), message);
  EXPECT_TRUE(found.found);
  // 20 pixels less 2 on each side.
  EXPECT_EQ(found.width, 16u);
}

// ---- processed PNG export ---------------------------------------------------------------

TEST_F(AutoCropTest, ExportNamesCancelAndPendingSource) {
  // The suggested name starts with the stem of 1.png, not with the title "Art file:1", and ends
  // with the row's active effects or "rip-source" when it has none.
  const PreparationRow plain = add_row("file:1", 10);
  EXPECT_EQ(processed_export_file_name(*s, plain, s->file_preview_meta["file:1"]),
            "1-rip-source.png");
  set_row_preview_effect(*s, "file:1", kBackgroundRemovalRows, true);
  set_row_preview_effect(*s, "file:1", kHalftoneRows, true);
  EXPECT_EQ(processed_export_file_name(*s, plain, s->file_preview_meta["file:1"]),
            "1-background-halftone.png");
  // With no title, no source path in the metadata and no effects under its new id, the row falls
  // back to the general name.
  PreparationRow untitled = plain;
  untitled.id = "file:7";
  untitled.title.clear();
  EXPECT_EQ(processed_export_file_name(*s, untitled, RuntimeFilePreviewMeta{}),
            "processed-preview-rip-source.png");

  // Halftone only: the processed source is still being prepared, nothing is written.
  set_row_preview_effect(*s, "file:1", kBackgroundRemovalRows, false);
  // Counts how often the dialog is opened. It must stay 0, which shows that the export refuses a
  // pending source before it asks the user for a path.
  int asked = 0;
  install_save_chooser([&](std::uint64_t, const std::string&, const std::string&,
                                           const std::string&, const std::string&,
                                           std::string& path) {
    ++asked;
    path = dir.file("out.png");
    return true;
  });
  EXPECT_EQ(export_processed_preview_png(*s, "file:1", 0).message,
            "Processed preview is still preparing. Wait for the preview to finish.");
  EXPECT_EQ(asked, 0);

  add_row("file:2", 10);
  install_save_chooser([](std::uint64_t, const std::string& title,
                                          const std::string& filter, const std::string& suffix,
                                          const std::string& name, std::string&) {
    EXPECT_EQ(title, "Save processed PNG");
    // The length is given because the filter holds NUL separators, and a plain string literal
    // would be cut at the first one: 17 characters and a NUL, 5 characters and two NULs make 25.
    EXPECT_EQ(filter, std::string("PNG files (*.png)\0*.png\0\0", 25));
    EXPECT_EQ(suffix, "png");
    EXPECT_EQ(name, "2-rip-source.png");
    // Returning false is how the chooser reports a cancelled dialog.
    return false;
  });
  const ryn::qtui::CommandResult cancelled = export_processed_preview_png(*s, "file:2", 0);
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.message, "Processed PNG export cancelled.");
}

TEST_F(AutoCropTest, ExportWritesTheProcessedPixelsAtTheirOwnDensity) {
  add_row("file:1", 20);
  set_row_preview_effect(*s, "file:1", kHalftoneRows, true);
  refresh_row_processed_state(*s, "file:1");
  ASSERT_TRUE(poll_until([&] { return auto_crop_result_for_row(*s, "file:1") != nullptr; }));
  // Copied by value, so the comparison below does not depend on the stored record staying in place
  // during the export.
  const AutoCropRecord crop = *auto_crop_result_for_row(*s, "file:1");
  const std::string out = dir.file("halftone.png");
  install_save_chooser([&](std::uint64_t, const std::string&, const std::string&,
                                           const std::string&, const std::string&,
                                           std::string& path) {
    path = out;
    return true;
  });
  ASSERT_EQ(export_processed_preview_png(*s, "file:1", 0).message,
            "Processed preview PNG exported.");
  const ryn::RgbaImage written = ryn::decode_png_rgba(out);
  EXPECT_EQ(written.width, crop.width);
  EXPECT_EQ(written.height, crop.height);
  // 200 processed pixels over the 2-inch natural width: 100 DPI, not the fixed 300.
  EXPECT_NEAR(written.dpi, 100.0f, 0.1f);

  // A 1200-pixel-wide 600 DPI source without effects leaves as 600 pixels at 300 DPI.
  const std::string fine = dir.file("fine.png");
  ASSERT_TRUE(ryn::write_png_rgba(fine, 1200, 600, 600.0f, framed(1200, 600, 0)));
  // Built by hand because add_row always makes a 200 x 100 picture. No detail preview is put in
  // the cache for this row.
  PreparationRow row;
  row.id = "file:5";
  row.kind = "file";
  row.title = "fine";
  row.subtitle = row.thumbnail_path = fine;
  s->preparation_rows.push_back(row);
  RuntimeFilePreviewMeta meta;
  meta.source_path = fine;
  meta.pixel_width = 1200;
  meta.pixel_height = 600;
  meta.dpi_x = meta.dpi_y = 600.0f;
  meta.print_width_in = 2.0f;
  meta.print_height_in = 1.0f;
  meta.loaded = true;
  s->file_preview_meta["file:5"] = meta;
  const std::string out2 = dir.file("fine_out.png");
  install_save_chooser([&](std::uint64_t, const std::string&, const std::string&,
                                           const std::string&, const std::string&,
                                           std::string& path) {
    path = out2;
    return true;
  });
  ASSERT_EQ(export_processed_preview_png(*s, "file:5", 0).message,
            "Processed preview PNG exported.");
  const ryn::RgbaImage fine_written = ryn::decode_png_rgba(out2);
  // 2 inches at 300 DPI make 600 pixels, half of the source's 1200.
  EXPECT_EQ(fine_written.width, 600u);
  EXPECT_NEAR(fine_written.dpi, 300.0f, 0.1f);
}

TEST_F(AutoCropTest, RekeyMovesThePerRowState) {
  add_row("file:1", 10);
  record_auto_crop_result(*s, "file:1", {1, 2, 3, 4, 200, 100});
  request_auto_crop_for_row(*s, "file:1");
  // Recorded again after the request, so that the row surely holds a result when it is renamed,
  // whatever the request did with the first one.
  record_auto_crop_result(*s, "file:1", {1, 2, 3, 4, 200, 100});
  preview_state(*s).runtime_cache_files["file:1"].insert("x.png");
  s->hooks().rekey_area_row_states(*s, {{"file:1", "nestfile:2:1"}});
  ASSERT_NE(auto_crop_result_for_row(*s, "nestfile:2:1"), nullptr);
  // The state is moved, not copied: the old id must keep no result that a later row with that id
  // could pick up.
  EXPECT_EQ(auto_crop_result_for_row(*s, "file:1"), nullptr);
  EXPECT_EQ(preview_state(*s).auto_crop_analysed.count("nestfile:2:1"), 1u);
  EXPECT_EQ(preview_state(*s).runtime_cache_files.count("nestfile:2:1"), 1u);
}

}  // namespace
