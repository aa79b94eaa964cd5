// File-name labels are printed as ink: a labelled sheet carries label ink exactly in the label
// boxes the layout computes, and nowhere else but the artwork.

#include <gtest/gtest.h>

#include <cmath>

#include "nesting/label_layout.h"
#include "rip/pipeline/sheet_plan.h"
#include "rip/pipeline/stream_rip.h"
#include "sheet_rip_support.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;

TEST(LabelledSheet, LabelInkLiesInTheLaidOutBoxes) {
  const fs::path dir = fresh_dir("labelled");
  // Yellow prints only Y, so every drop in the K slot comes from the labels.
  const std::string art = write_png(dir, "logo_art.png", 150, 90, 300.0f, {255, 255, 0, 255});
  JobSettings job = test_job({DeviceBoard::Hoson, PrintHead::i3200}, "360x600_1pass");
  job.white_choke_enabled = false;
  job.sheet_placement_mode = SheetPlacementMode::AlignRight;  // items keep x = 0
  RipSettings settings;
  settings.sheet_annotations.item_labels_enabled = true;
  settings.sheet_annotations.item_label_placement = "both";
  settings.sheet_annotations.item_label_font_height_in = 0.12f;
  settings.sheet_annotations.label_color_rgb = 0x000000;

  Sheet sheet;
  sheet.items = {item_at(art, 0.0f, 0.0f, 0.5f, 0.3f)};
  sheet.length_in = 0.3f;
  StreamRipConfig config = make_stream_rip_config(job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.job.sheet_width_in = 2.0f;
  const std::string out = (dir / "labelled.prt").string();
  StreamRip rip(config);
  rip.rip_nesting(sheet, out, rip.config, settings);

  // The same layout the RIP applies: labels around the item, the item moved below its top label.
  Sheet laid_out = sheet;
  apply_sheet_annotation_layout(laid_out, settings.sheet_annotations, config.sheet_width_in(),
                                laid_out.title, laid_out.index, laid_out.count,
                                std::max(job.nesting_gap_in, 0.0f));
  const std::vector<SheetLabel> labels =
      layout_file_name_labels(laid_out, settings.sheet_annotations, config.sheet_width_in());
  ASSERT_EQ(labels.size(), 2u);  // above and below the item

  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  std::vector<DeviceRect> label_rects;
  for (const SheetLabel& label : labels) {
    label_rects.push_back(
        device_rect(label.x_in, label.y_in, label.width_in, label.height_in, 360, 600));
  }
  const SheetItem& item = laid_out.items[0];
  const DeviceRect item_rect = device_rect(item.x_in, item.y_in, item.width_in, item.height_in, 360, 600);

  // K (slot 0) only inside label boxes, and every box carries text.
  qelvo_test::DecodedPrintFile k_only = f;
  for (std::uint32_t s = 1; s < k_only.slots; ++s) {
    std::fill(k_only.planes[s].begin(), k_only.planes[s].end(), 0);
  }
  EXPECT_EQ(ink_outside(k_only, label_rects, 2), 0u);
  for (const DeviceRect& r : label_rects) {
    EXPECT_GT(ink_share(f, 0, r), 0.01);
  }
  // The artwork stays where the layout moved it, and the labels do not print over it.
  EXPECT_GT(ink_share(f, 3, item_rect), 0.9);
  EXPECT_EQ(ink_share(f, 0, item_rect), 0.0);
  EXPECT_EQ(ink_outside(f, [&] {
              auto all = label_rects;
              all.push_back(item_rect);
              return all;
            }(), 2),
            0u);
}

// With the white choke on, the canvas is wider than the sheet by the choke pads; the labels are
// still laid out in the configured sheet width, as the plan reserved their room (and the preview
// shows them): an item reaching into the right label margin has its label cut at the margin.
TEST(LabelledSheet, LabelsOfAPaddedSheetKeepTheConfiguredSheetWidth) {
  const fs::path dir = fresh_dir("labelled_padded");
  const std::string art =
      write_png(dir, "a_long_file_name_that_runs_well_past_the_label_margin.png", 150, 90, 300.0f,
                {255, 255, 0, 255});
  JobSettings job = test_job({DeviceBoard::Hoson, PrintHead::i3200}, "360x600_1pass");
  job.white_choke_enabled = true;
  job.white_choke_amount_px_at_300dpi = 30.0f;  // a pad of 0.1 in on each side
  job.sheet_placement_mode = SheetPlacementMode::AlignRight;
  RipSettings settings;
  settings.sheet_annotations.item_labels_enabled = true;
  settings.sheet_annotations.item_label_placement = "top";
  settings.sheet_annotations.item_label_font_height_in = 0.12f;
  settings.sheet_annotations.label_edge_margin_in = 0.3f;
  settings.sheet_annotations.label_color_rgb = 0x000000;

  Sheet sheet;
  sheet.items = {item_at(art, 0.0f, 0.0f, 1.9f, 0.3f)};
  sheet.length_in = 0.3f;
  StreamRipConfig config = make_stream_rip_config(job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.job.sheet_width_in = 2.0f;
  const std::string out = (dir / "padded.prt").string();
  StreamRip rip(config);
  rip.rip_nesting(sheet, out, rip.config, settings);

  const SheetPlan plan = plan_sheet(sheet, out, config, settings, read_rip_run_environment());
  ASSERT_GT(plan.choke.canvas_pad_in, 0.0f);
  ASSERT_GT(plan.geometry.width_in, config.sheet_width_in());
  const std::vector<SheetLabel> labels = layout_file_name_labels(
      plan.geometry.sheet, settings.sheet_annotations, config.sheet_width_in());
  ASSERT_EQ(labels.size(), 1u);
  const SheetItem& item = plan.geometry.sheet.items[0];
  // The label stops at the margin, well inside the item's width.
  ASSERT_LT(labels[0].x_in + labels[0].width_in + 0.1f, item.x_in + item.width_in);

  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  const DeviceRect box = device_rect(labels[0].x_in, labels[0].y_in, labels[0].width_in,
                                     labels[0].height_in, 360, 600);
  EXPECT_GT(ink_share(f, 0, box), 0.01);
  // The text fills its box to the right end; the choke's colour edge reaches the pad beyond it
  // (K is the label's alone: the artwork is yellow). Laid out in the canvas width, the label
  // would run on by both pads.
  const auto reach = static_cast<std::int64_t>(std::ceil(plan.choke.canvas_pad_in * 360.0f));
  std::int64_t rightmost = -1;
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x)
      if (f.at(0, x, y) != 0) rightmost = std::max<std::int64_t>(rightmost, x);
  EXPECT_GE(rightmost, box.x1 - 2);
  EXPECT_LE(rightmost, box.x1 + reach + 2);
}

}  // namespace

namespace {

using namespace ryn;
using namespace ryn::sheet_test;

// A label whose text draws nothing (only blanks) is skipped with one warning; the sheet still rips.
TEST(LabelledSheet, LabelWithoutInkIsSkippedWithAWarning) {
  const fs::path dir = fresh_dir("blank_label");
  const std::string art = write_png(dir, "art.png", 60, 60, 300.0f, {255, 255, 0, 255});
  JobSettings job = test_job({DeviceBoard::Hoson, PrintHead::i3200}, "360x600_1pass");
  job.white_choke_enabled = false;
  RipSettings settings;
  settings.sheet_annotations.item_labels_enabled = true;
  settings.sheet_annotations.item_label_placement = "top";
  Sheet sheet;
  sheet.items = {item_at(art, 0.0f, 0.0f, 0.2f, 0.2f)};
  sheet.items[0].display_name = "   ";
  sheet.length_in = 0.2f;
  StreamRipConfig config = make_stream_rip_config(job);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.job.sheet_width_in = 1.0f;
  const std::string out = (dir / "blank.prt").string();
  LogCapture log;
  StreamRip rip(config);
  rip.rip_nesting(sheet, out, rip.config, settings);
  EXPECT_EQ(log.count("StripCompositor: label '   ' drew no ink; skipping it"), 1u);
  const qelvo_test::DecodedPrintFile f = qelvo_test::decode_print_file(out);
  EXPECT_TRUE(f.slot_empty(0));   // no K: the label printed nothing
  EXPECT_FALSE(f.slot_empty(3));  // the yellow artwork is there
}

}  // namespace
