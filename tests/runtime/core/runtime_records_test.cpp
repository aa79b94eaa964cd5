/*
 * Pins the starting values of the runtime and window records, and the rules of the small functions
 * that build, convert or name them. The tests share no state: each makes its own records, then
 * either lists fields with their expected values or runs a table of cases through a function.
 * Defaults come first, followed by picture validity, colour conversion and buffer sharing, then
 * state names, queue rows, command tokens, the RIP worker's state and the output settings request.
 * Some defaults appear in several records, such as the background colour 0x111820, so changing one
 * on purpose can mean editing more than one test.
 */
#include "runtime/core/runtime_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/direct_print_config_capture.h"
#include "support/record_defaults.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/main_window_snapshot.h"
#include "runtime/core/output_settings_request.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/preview_effect_settings.h"
#include "runtime/core/queue_rows.h"
#include "settings/image_processing.h"
#include "settings/rip_performance.h"
#include "settings/rip_settings.h"
#include "settings/sheet_annotation.h"

namespace {

using namespace ryn;
using namespace ryn::qtui;
using namespace ryn::gui::runtime;

// The vector is const, so holders of the pointer can share the words but not change them through
// it. The count is the caller's choice and may be too small for a picture, which the validity
// cases rely on.
std::shared_ptr<const std::vector<std::uint32_t>> shared_words(std::size_t count) {
  return std::make_shared<const std::vector<std::uint32_t>>(count, 0xFF102030u);
}

// Builds a 2 x 2 picture with no padding: stride 8 is 2 pixels x 4 bytes, so the buffer needs 4
// words. The picture's own pixels stay empty, which leaves the shared buffer as its only source.
// The pointer is taken by value and moved in, so the picture ends up holding exactly one
// reference.
PreviewImage picture_over(std::shared_ptr<const std::vector<std::uint32_t>> words) {
  PreviewImage image;
  image.width = 2;
  image.height = 2;
  image.stride = 8;
  image.shared_pixels = std::move(words);
  return image;
}

// What a window would show before a service has filled anything in: no rows, nothing available,
// nothing selected. Parameters already hold usable values while their feature is unavailable, for
// example an 8 px halftone cell at 45 degrees. The print region runs from 0.0 to 1.0, so an
// untouched region spans the full range instead of being empty.
TEST(RuntimeRecordDefaults, SnapshotShowsNothingUntilTheFirstPull) {
  const MainWindowSnapshot s;
  qelvo_test::expect_fields({
      FIELD(s.update_visible, false),
      FIELD(s.update_enabled, false),
      FIELD(s.update_phase, "none"),
      FIELD(s.update_button_text.empty(), true),
      FIELD(s.update_remaining_seconds, 0),
      FIELD(s.preparation_rows.empty(), true),
      FIELD(s.selected_preparation_ids.empty(), true),
      FIELD(s.queue_rows.empty(), true),
      FIELD(s.rip_output_rows.empty(), true),
      FIELD(s.direct_print_rows.empty(), true),
      FIELD(s.direct_print_setting_values.empty(), true),
      FIELD(s.direct_print_action_reasons.empty(), true),
      FIELD(s.direct_print_available, false),
      FIELD(s.direct_print_connected, false),
      FIELD(s.live_step, 0),
      FIELD(s.live_bidir, 0.0),
      FIELD(s.direct_print_progress, 0.0),
      FIELD(s.region_editable, false),
      FIELD(s.region_enabled, false),
      FIELD(s.region_top, 0.0),
      FIELD(s.region_bottom, 1.0),
      FIELD(s.protective_alarm_serial, 0),
      FIELD(s.current_id.empty(), true),
      FIELD(s.preview_sheets.empty(), true),
      FIELD(s.display_units, "in"),
      FIELD(s.preview_background, "checkerboard"),
      FIELD(s.preview_background_rgb, 0x111820),
      FIELD(s.background_work_active, false),
      FIELD(s.preview_sheets_shown, false),
      FIELD(s.ai_upscale_available, false),
      FIELD(s.halftone_available, false),
      FIELD(s.halftone_pattern, "grid"),
      FIELD(s.halftone_cell_px, 8.0f),
      FIELD(s.halftone_angle_degrees, 45.0f),
      FIELD(s.halftone_wave_amplitude_px, 6.0f),
      FIELD(s.halftone_wave_length_px, 200.0f),
      FIELD(s.halftone_wave_phase_degrees, 0.0f),
      FIELD(s.knockout_available, false),
      FIELD(s.knockout_color_rgb, 0),
      FIELD(s.knockout_tolerance_pct, 8.0f),
      FIELD(s.knockout_softness_pct, 18.0f),
      FIELD(s.background_removal_available, false),
      FIELD(s.background.method, "auto"),
      FIELD(s.background.device, "auto"),
      FIELD(s.background_gpu_devices.empty(), true),
      FIELD(s.background.sample_mode, "auto_edges"),
      FIELD(s.background.alpha_mode, "ryn_safe_soft_edge"),
      FIELD(s.background.manual_rgb, 0xFFFFFF),
      FIELD(s.background.tolerance, 18.0f),
      FIELD(s.background.auto_tolerance, true),
      FIELD(s.background.ai_threshold, 0.5f),
      FIELD(s.background.edge_choke, 1),
      FIELD(s.background.min_opacity, 0.75f),
      FIELD(s.background.remove_holes, true),
      FIELD(s.background.remove_specks, true),
      FIELD(s.background.fill_holes, true),
      FIELD(s.background.keep_largest, false),
      FIELD(s.background.checkerboard, true),
      FIELD(s.ai_pack_ready, false),
      FIELD(s.ai_pack_status_text, "AI pack missing - not installed"),
      FIELD(s.crop_available, false),
      FIELD(s.save_png_available, false),
      FIELD(s.default_nest_mode, "box"),
      FIELD(s.archive_import_mode, "import_to_new_nest"),
      FIELD(s.folder_import_mode, "import_to_new_nest"),
      FIELD(s.pdf_auto_nest_pages, true),
      FIELD(s.archive_auto_rip, false),
      FIELD(s.output_mode, "file"),
      FIELD(s.output_tcp_auto_send, true),
      FIELD(s.log_text.empty(), true),
  });
  // Every effect toggle is hidden: none is available and none has a target.
  EXPECT_TRUE(s.ai_upscale_target_id.empty() && s.halftone_target_id.empty() &&
              s.knockout_target_id.empty() && s.background_removal_target_id.empty() &&
              s.crop_target_id.empty() && s.save_png_target_id.empty());
}

// A default table has no service and no callback set, so code that calls through it has to test a
// slot first: calling an empty std::function throws. Automatic refresh is the one thing that
// starts switched on.
TEST(RuntimeRecordDefaults, CallbackTableIsEmptyAndRefreshesItself) {
  const MainWindowCallbacks c;
  EXPECT_EQ(c.runtime_service, nullptr);
  EXPECT_TRUE(c.auto_refresh);
  // The slots are converted to bool one by one, so a callback added to the record is covered only
  // once it is added to this list as well.
  const std::vector<bool> slot_set = {
      bool(c.snapshot),
      bool(c.language),
      bool(c.run_command),
      bool(c.import_paths),
      bool(c.edit_nest_sizes),
      bool(c.select_preparation_rows),
      bool(c.send_to_rip),
      bool(c.select_queue_rows),
      bool(c.print_rip_outputs),
      bool(c.runtime_idle),
      bool(c.run_queue_action),
      bool(c.direct_print_interlock_active),
      bool(c.select_direct_print_items),
      bool(c.run_direct_print_queue_command),
      bool(c.set_direct_print_region),
      bool(c.run_preparation_action),
      bool(c.run_text_command),
      bool(c.run_preview_command),
  };
  // Vector equality compares length as well as content, so the 18 here has to match the number of
  // slots listed above. Adding a slot to the list without raising it fails the test even when the
  // slot is empty.
  EXPECT_EQ(slot_set, std::vector<bool>(18, false));
  EXPECT_TRUE(c.startup_requests.empty());
}

// The starting state differs by record: a direct print item is queued, a completion carries ready,
// and a row is unknown. A completion also starts with ok false, so its ready state alone does not
// mean success. The item's text is \"Waiting\" although its code is queued, whose own label is
// \"Queued\"; the text is a separate field and is not derived from the code.
TEST(RuntimeRecordDefaults, QueueAndJobRecords) {
  const DirectPrintQueueItem item;
  const RuntimeRipJobCompletion completion;
  const RuntimeRipJobRequest request;
  const RipOutputRecord output;
  const QueueRow row;
  qelvo_test::expect_fields({
      FIELD(item.kind, DirectPrintQueueItemKind::print),
      FIELD(item.state_code, QueueItemState::queued),
      FIELD(item.state_text, "Waiting"),
      FIELD(item.passes_accepted, 0u),
      FIELD(item.passes_total, 0u),
      FIELD(item.region_enabled, false),
      FIELD(item.region_top_fraction, 0.0),
      FIELD(item.region_bottom_fraction, 1.0),
      FIELD(item.order_index, 0),
      FIELD(completion.ok, false),
      FIELD(completion.cancelled, false),
      FIELD(completion.output_state, QueueItemState::ready),
      FIELD(completion.sendable, true),
      FIELD(completion.save_to_folder, false),
      FIELD(completion.auto_send, false),
      FIELD(request.sequence, 0),
      FIELD(request.single_file, false),
      FIELD(request.print_width_in, 0.0f),
      FIELD(request.tcp_output, false),
      FIELD(request.hoson_direct, false),
      FIELD(request.tcp_host, "127.0.0.1"),
      FIELD(request.tcp_port, 9100),
      FIELD(request.tcp_safe_transfer_speed, true),
      FIELD(request.tcp_endpoint_value, 0),
      FIELD(request.weight.single_file, true),
      FIELD(request.weight.sheet_count, 1),
      FIELD(request.weight.pixel_count, 0),
      FIELD(request.weight.weight, 1.0),
      FIELD(request.rip_settings == RipSettings(), true),
      FIELD(output.sendable, true),
      FIELD(output.prepared_for_tcp, false),
      FIELD(output.save_to_folder, false),
      FIELD(output.order_index, 0),
      FIELD(output.record_kind.empty(), true),
      FIELD(row.state, QueueItemState::unknown),
      FIELD(row.percent, 0),
      FIELD(row.selected, false),
      FIELD(row.region_top_fraction, 0.0),
      FIELD(row.region_bottom_fraction, 1.0),
  });
}

// An empty picture is invalid but already carries its format, and that holds for the pictures
// nested in sheets, sheet items and preparation rows. The source crop is normalised and starts as
// the whole source, offset 0.0 and size 1.0, while a thumbnail crop width starts at 0 pixels. Page
// counts start at 1 and the page index at 0, so the default index is already within range.
TEST(RuntimeRecordDefaults, PreviewAndPreparationRecords) {
  const PreviewImage image;
  const PreviewSheet sheet;
  const PreviewSheetItem item;
  const PreviewSheetLabel label;
  const PreparationRow prep;
  qelvo_test::expect_fields({
      FIELD(image.is_valid(), false),
      FIELD(image.pixel_format, "ui-preview-bgra"),
      FIELD(image.format_code, 2),
      FIELD(image.format_flags, 0),
      FIELD(image.dpi_x, 0.0),
      FIELD(image.page_count, 1),
      FIELD(sheet.draw_item_frames, true),
      FIELD(sheet.raster_authoritative, false),
      FIELD(sheet.source_anchor_mapping, false),
      FIELD(sheet.source_crop_x_norm, 0.0),
      FIELD(sheet.source_crop_y_norm, 0.0),
      FIELD(sheet.source_crop_w_norm, 1.0),
      FIELD(sheet.source_crop_h_norm, 1.0),
      FIELD(sheet.raster_image.is_valid(), false),
      FIELD(item.page_count, 1),
      FIELD(item.thumbnail_crop_w_px, 0),
      FIELD(item.thumbnail_image.is_valid(), false),
      FIELD(label.color_rgb, 0x0E1218),
      FIELD(label.bold, false),
      FIELD(prep.quantity, 0),
      FIELD(prep.page_index, 0),
      FIELD(prep.page_count, 1),
      FIELD(prep.thumbnail.is_valid(), false),
      FIELD(prep.busy_text.empty(), true),
      FIELD(prep.multi_copy, false),
      FIELD(prep.expanded, false),
  });
}

// The settings records built with the settings store meet the same defaults.
TEST(RuntimeRecordDefaults, SettingsRecordsBuiltEarlier) {
  // Several of these values must agree with the window records tested above: background colour
  // 0x111820, knockout softness 18 and label colour 0x0E1218. Others differ by record: labels are
  // bold in the annotation settings but not in a bare PreviewSheetLabel, and the halftone pattern
  // is a number here but the text \"grid\" in the snapshot.
  const ImageProcessingSettings ip;
  const SheetAnnotationSettings sa;
  const LinearizationChannel lin;
  qelvo_test::expect_fields({
      FIELD(ip.auto_crop_enabled, true),
      FIELD(ip.transparency_threshold_pct, 11.0f),
      FIELD(ip.ai_upscale_enabled, false),
      FIELD(ip.ai_upscale_below_dpi, 120.0f),
      FIELD(ip.ai_upscale_timeout_seconds, 180),
      FIELD(ip.ai_upscale_device, AiUpscaleDevice::Auto),
      FIELD(ip.ai_upscale_gpu_id, -1),
      FIELD(ip.preview_background_mode, PreviewBackgroundMode::Checkerboard),
      FIELD(ip.preview_background_color_rgb, 0x111820),
      FIELD(ip.post_upscale_alpha_cutoff_pct, 80.0f),
      FIELD(ip.halftone_enabled, false),
      FIELD(ip.halftone_pattern, 6),
      FIELD(ip.color_knockout_enabled, false),
      FIELD(ip.knockout_softness_pct, 18.0f),
      FIELD(sa.item_label_placement, "both"),
      FIELD(sa.label_color_rgb, 0x0E1218),
      FIELD(sa.label_font_family, "Arial"),
      FIELD(sa.label_bold, true),
      FIELD(sa.sheet_label_font_height_in, 0.4f),
      FIELD(sa.sheet_label_logo_height_in, 0.7f),
      FIELD(sa.sheet_label_counter_enabled, true),
      FIELD(lin.limit, 255.0f),
      FIELD(lin.gamma, 1.0f),
      FIELD(lin.lut.empty(), true),
  });
  // The performance defaults are checked in their JSON form, which pins the key names and value
  // spellings together with the values. Reading with at() throws when a key is missing, so a
  // renamed key fails the test instead of comparing against nothing.
  const nlohmann::json perf = rip_performance_settings_to_json(RipPerformanceSettings());
  EXPECT_EQ(perf.at("final_dropmap_reuse"), "disabled");
  for (const char* key : {"mode", "parallel_sheets", "parallel_channels", "parallel_rows"}) {
    EXPECT_EQ(perf.at(key), "auto") << key;
  }
}

// The effect settings embed a full ImageProcessingSettings, which must equal a default one, and
// add their own on/off flags, all off. Background removal is off too, yet its options are filled
// in, with white as the manual colour and has_manual_color false to say that nobody picked it.
TEST(RuntimeRecordDefaults, PreviewEffectSettingsStartFromTheDefaults) {
  const RuntimePreviewEffectSettings e;
  // A reference into e, not a copy, so the checks on b read the options that e really holds.
  const BackgroundRemovalOptions& b = e.background;
  qelvo_test::expect_fields({
      FIELD(e.settings == ImageProcessingSettings(), true),
      FIELD(e.hint_generation, 0),
      FIELD(e.background_on, false),
      FIELD(e.halftone_on, false),
      FIELD(e.knockout_on, false),
      FIELD(e.processed_crop_on, false),
      FIELD(b.enabled, false),
      FIELD(b.method, BackgroundRemovalMethod::Auto),
      FIELD(b.alpha_mode, kBackgroundAlphaSoftEdge),
      FIELD(b.min_opacity, 0.75f),
      FIELD(b.sample_mode, BackgroundSampleMode::AutoEdges),
      FIELD(b.has_manual_color, false),
      FIELD(b.manual_color_rgb[0], 255),
      FIELD(b.manual_color_rgb[2], 255),
      FIELD(b.device, "auto"),
      FIELD(b.checkerboard, true),
      FIELD(b.hint_mask.empty(), true),
  });
}

// A capture that has read nothing has port 0, zero ids and offsets, and empty buffers.
TEST(RuntimeRecordDefaults, DirectPrintConfigCaptureIsEmpty) {
  const direct_print::DirectPrintConfigCapture capture;
  EXPECT_EQ(capture.printer_port, 0);
  EXPECT_TRUE(capture.fingerprint_hash.empty());
  EXPECT_EQ(capture.reply_inner_id, 0u);
  EXPECT_EQ(capture.xtfx_offset, 0u);
  EXPECT_TRUE(capture.read_blob.empty() && capture.xtfx_header.empty());
}

// One row of the validity table. Stride is in bytes while both buffer sizes are in 32-bit words,
// so a 3 pixel row needs a stride of at least 12 but only 3 words. The name is printed when the
// case fails.
struct ValidityCase {
  const char* name;
  int width;
  int height;
  int stride;
  std::size_t own_words;
  std::size_t shared_words;  // 0: no shared buffer
  bool valid;
};

// A picture is valid only when its size, stride and pixel buffer fit together.
TEST(PreviewImageRules, Validity) {
  // Each row changes one thing from the complete case: 3 x 2 pixels, stride 3 x 4 = 12 and 3 x 2 =
  // 6 words. Stride 11 cannot hold a row, and 5 words are one short. With 6 own words and 5 shared
  // ones the picture is invalid, because a shared buffer, once set, is the one measured and a
  // sufficient own buffer does not rescue it.
  const ValidityCase cases[] = {
      {"default", 0, 0, 0, 0, 0, false},
      {"complete", 3, 2, 12, 6, 0, true},
      {"stride below width x 4", 3, 2, 11, 6, 0, false},
      {"wider stride", 3, 2, 16, 6, 0, true},
      {"too few words", 3, 2, 12, 5, 0, false},
      {"shared pixels preferred over own", 3, 2, 12, 6, 5, false},
      {"shared pixels used", 3, 2, 12, 0, 6, true},
      {"zero height", 3, 0, 12, 6, 0, false},
  };
  for (const ValidityCase& c : cases) {
    PreviewImage image;
    image.width = c.width;
    image.height = c.height;
    image.stride = c.stride;
    image.pixels.assign(c.own_words, 0u);
    // Zero leaves the pointer null, so the picture falls back to its own words. Making a
    // zero-length buffer instead would set the pointer and test a different case.
    if (c.shared_words) image.shared_pixels = shared_words(c.shared_words);
    EXPECT_EQ(image.is_valid(), c.valid) << c.name;
  }
}

// Covers both directions between straight RGBA and a premultiplied word laid out as alpha, red,
// green, blue from the top byte down.
TEST(PreviewImageRules, PremultiplyAndBack) {
  // (c * a + 127) / 255 per colour.
  EXPECT_EQ(premultiplied_argb_word({255, 128, 0, 128}), 0x80804000u);
  // At full alpha colours pass through unchanged: (10 * 255 + 127) / 255 = 10, which is 0x0A.
  EXPECT_EQ(premultiplied_argb_word({10, 20, 30, 255}), 0xFF0A141Eu);
  // At zero alpha every colour becomes (c * 0 + 127) / 255 = 0, so the original colour cannot be
  // recovered from the word.
  EXPECT_EQ(premultiplied_argb_word({200, 100, 50, 0}), 0x00000000u);
  EXPECT_EQ(premultiplied_argb_word({1, 1, 1, 128}), 0x80010101u);  // (128 + 127) / 255 = 1

  // Zero alpha gives all zeros even when colour bits are set, as there is no alpha to divide by.
  // The extra parentheses around StraightRgba are needed because the preprocessor would otherwise
  // split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(straight_rgba_from_word(0x00FF8040u), (StraightRgba{0, 0, 0, 0}));
  // Going back rounds to nearest: green 0x40 is 64, and 64 * 255 / 128 = 127.5 becomes 128.
  // Cutting off the fraction would give 127 and break this round trip.
  EXPECT_EQ(straight_rgba_from_word(0x80804000u), (StraightRgba{255, 128, 0, 128}));
  // A colour above its alpha cannot come from premultiplying. Here 255 * 255 / 16 is about 4064,
  // which would wrap in a byte if it were not limited to 255.
  EXPECT_EQ(straight_rgba_from_word(0x10FFFFFFu), (StraightRgba{255, 255, 255, 16}));  // capped
  // Opaque pixels must survive the round trip exactly, for all 256 levels. The counter is 32 bits
  // wide because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (std::uint32_t c = 0; c < 256; ++c) {
    const auto p = static_cast<std::uint8_t>(c);
    EXPECT_EQ(straight_rgba_from_word(premultiplied_argb_word({p, p, p, 255})),
              (StraightRgba{p, p, p, 255}));
  }
}

// Copying a sheet, a row or a whole snapshot must copy pointers and leave the pixels where they
// are. Three separate buffers are used so that a thumbnail, raster or overlay pointer landing in
// the wrong field is noticed.
TEST(PreviewImageRules, CopiesShareTheirPixelBuffers) {
  const auto thumb = shared_words(4);
  const auto raster = shared_words(4);
  const auto overlay = shared_words(4);

  // A sheet and its items refer to each buffer twice, once inside the picture and once through a
  // separate pointer field. Both are set, as a copy has to carry both.
  PreviewSheet sheet;
  sheet.raster_image = picture_over(raster);
  sheet.raster_shared_pixels = raster;
  PreviewSheetItem item;
  item.thumbnail_image = picture_over(thumb);
  item.thumbnail_shared_pixels = thumb;
  item.background_hint_overlay_image = picture_over(overlay);
  item.hint_overlay_shared_pixels = overlay;
  sheet.items.push_back(item);

  PreparationRow row;
  // The same buffer as the sheet item's thumbnail, so one picture is shared across two kinds of
  // record.
  row.thumbnail = picture_over(thumb);

  MainWindowSnapshot snapshot;
  // The snapshot's sheet list is changed through edit(), while reading uses plain indexing. The
  // sheet has to be complete before this point, since push_back stores a copy and later changes to
  // the local sheet would not reach the snapshot.
  snapshot.preview_sheets.edit().push_back(sheet);
  snapshot.preparation_rows.push_back(row);

  const PreviewSheet sheet_copy = sheet;
  const PreparationRow row_copy = row;
  const MainWindowSnapshot snapshot_copy = snapshot;

  // Addresses are compared, not contents: all three buffers hold the same words, so a comparison
  // by value would pass even if the pixels had been duplicated or mixed up.
  EXPECT_EQ(sheet_copy.raster_image.shared_pixels.get(), raster.get());
  EXPECT_EQ(sheet_copy.raster_shared_pixels.get(), raster.get());
  EXPECT_EQ(sheet_copy.items[0].thumbnail_image.shared_pixels.get(), thumb.get());
  EXPECT_EQ(sheet_copy.items[0].hint_overlay_shared_pixels.get(), overlay.get());
  EXPECT_EQ(row_copy.thumbnail.shared_pixels.get(), thumb.get());
  const PreviewSheet& copied = snapshot_copy.preview_sheets[0];
  EXPECT_EQ(copied.raster_image.shared_pixels.get(), raster.get());
  EXPECT_EQ(copied.items[0].thumbnail_shared_pixels.get(), thumb.get());
  EXPECT_EQ(copied.items[0].background_hint_overlay_image.shared_pixels.get(), overlay.get());
  EXPECT_EQ(snapshot_copy.preparation_rows[0].thumbnail.shared_pixels.get(), thumb.get());
  // Sharing the pointer is not enough on its own: width, height and stride must be copied too for
  // the picture to remain valid.
  EXPECT_TRUE(snapshot_copy.preparation_rows[0].thumbnail.is_valid());
}

// Checks the number, the stored name and the displayed label of each state together, so
// renumbering the enum fails here. Numbers outside it, 12 and 200, fall back to unknown. Value is
// an int so that the table can hold them.
TEST(QueueItemStateNames, EveryValueAndAnUnknownOne) {
  struct Case {
    int value;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {0, "unknown", "Unknown"},
      {1, "waiting", "Waiting"},
      {2, "queued", "Queued"},
      {3, "running", "Running"},
      {4, "ready", "Ready"},
      {5, "sending", "Sending"},
      {6, "sent", "Sent"},
      {7, "partially_sent", "Partially sent"},
      {8, "failed", "Failed"},
      {9, "cancelling", "Cancelling"},
      {10, "cancelled", "Cancelled"},
      {11, "completed", "Completed"},
      {12, "unknown", "Unknown"},
      {200, "unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    const auto state = static_cast<QueueItemState>(c.value);
    EXPECT_STREQ(queue_item_state_name(state), c.name) << c.value;
    EXPECT_STREQ(queue_item_state_label(state), c.label) << c.value;
    // Only real states can be parsed back to themselves. The name for 12 or 200 is \"unknown\",
    // which parses to value 0 and not to the number that was passed in.
    if (c.value <= 11) {
      EXPECT_EQ(parse_queue_item_state(c.name), state) << c.name;
    }
  }
  // Parsing accepts names, not labels, and case matters: \"ready\" is a state but \"Ready\" is
  // not. Text that matches no name, the empty string included, gives unknown instead of an error.
  EXPECT_EQ(parse_queue_item_state("Ready"), QueueItemState::unknown);
  EXPECT_EQ(parse_queue_item_state(""), QueueItemState::unknown);
}

// Converts a state to a row and back. The numbers 42, 55, 2 and 3 all differ, so a value copied
// into the wrong field shows up.
TEST(QueueRows, RowFromStateKeepsEveryCommonField) {
  RuntimeQueueRowState state;
  state.id = "ripout:7";
  state.title = "Nest 1";
  state.state_text = "Ready";
  state.detail = "2 sheets";
  state.kind = "rip_output_group";
  state.parent_id = "ripout:3";
  state.state = QueueItemState::ready;
  state.order_index = 42;
  state.percent = 55;
  state.child_count = 2;
  state.sheet_index = 3;
  // Flags are all set to true so that one the conversion drops, leaving it false, is caught.
  state.busy = state.selected = state.sendable = state.save_to_folder = true;
  state.expanded = state.verified = state.region_enabled = true;

  // The region fractions are not set on the state, so the row is expected to show the full range,
  // 0.0 to 1.0, even with its region enabled.
  const QueueRow row = queue_row_from_state(state);
  qelvo_test::expect_fields({
      FIELD(row.id, "ripout:7"),
      FIELD(row.title, "Nest 1"),
      FIELD(row.state_text, "Ready"),
      FIELD(row.detail, "2 sheets"),
      FIELD(row.kind, "rip_output_group"),
      FIELD(row.parent_id, "ripout:3"),
      FIELD(row.state, QueueItemState::ready),
      FIELD(row.order_index, 42),
      FIELD(row.percent, 55),
      FIELD(row.child_count, 2),
      FIELD(row.sheet_index, 3),
      FIELD(row.busy, true),
      FIELD(row.selected, true),
      FIELD(row.sendable, true),
      FIELD(row.save_to_folder, true),
      FIELD(row.expanded, true),
      FIELD(row.verified, true),
      FIELD(row.region_enabled, true),
      FIELD(row.region_top_fraction, 0.0),
      FIELD(row.region_bottom_fraction, 1.0),
  });
  // The way back is checked on a text, a number and a flag.
  const RuntimeQueueRowState back = queue_row_state_from_row(row);
  EXPECT_EQ(back.parent_id, "ripout:3");
  EXPECT_EQ(back.sheet_index, 3);
  EXPECT_TRUE(back.region_enabled);
}

// A token's position in the table is the command's enum value, so inserting a command in the
// middle of the enum shifts every later entry and fails here. Value 31 is within the range but has
// an empty token.
TEST(MainWindowCommands, TokensNameEveryValueButThirtyOne) {
  const char* const expected[35] = {"add_files",
                                    "add_folder",
                                    "add_archive",
                                    "send_to_rip",
                                    "zoom_out",
                                    "zoom_in",
                                    "zoom_fit",
                                    "draft_linearization",
                                    "linearization",
                                    "linearization_wizard",
                                    "export_linearization",
                                    "import_linearization",
                                    "export_color_config",
                                    "import_color_config",
                                    "offer_bundled_color_config",
                                    "nesting_settings",
                                    "default_job_settings",
                                    "printer_settings",
                                    "image_processing",
                                    "filename_copies",
                                    "sheet_annotations",
                                    "rip_performance",
                                    "hot_folder",
                                    "output",
                                    "startup_update_check",
                                    "update_activity_tick",
                                    "updates",
                                    "install_background_ai_pack",
                                    "whats_new",
                                    "send_diagnostics",
                                    "language",
                                    "",
                                    "cancel_rip",
                                    "quit",
                                    "about"};
  for (int value = 0; value < 35; ++value) {
    EXPECT_STREQ(main_window_command_token(static_cast<MainWindowCommand>(value)), expected[value])
        << value;
  }
  // Values just past either end give an empty string, not a null pointer: EXPECT_STREQ treats null
  // and \"\" as different. Callers can therefore compare the result without a null check, but
  // cannot tell value 31 from an invalid one.
  EXPECT_STREQ(main_window_command_token(static_cast<MainWindowCommand>(35)), "");
  EXPECT_STREQ(main_window_command_token(static_cast<MainWindowCommand>(-1)), "");
}

// The worker state is a bundle of shared pointers, so a copy handed to another owner still reaches
// the same cancel flag, percentage, mutex and text.
TEST(RipWorkerState, FourSeparateSharedObjects) {
  const RipJobWorkerState state = make_worker_state("Starting RIP...");
  // An ASSERT stops the test here if a pointer is null, since the lines below dereference all
  // four.
  ASSERT_TRUE(state.cancel_requested && state.percent && state.text_mutex && state.operation_text);
  EXPECT_FALSE(state.cancel_requested->load());
  EXPECT_EQ(state.percent->load(), 0);
  EXPECT_EQ(*state.operation_text, "Starting RIP...");
  // One owner means the maker kept no reference. It also shows that the flag has its own count:
  // four pointers into a single shared block would report 4.
  EXPECT_EQ(state.cancel_requested.use_count(), 1);
  // Taking the lock shows that the mutex is handed over free. It has to be released again, because
  // destroying a locked mutex is undefined behaviour.
  EXPECT_TRUE(state.text_mutex->try_lock());
  state.text_mutex->unlock();
  // Separate control blocks: keeping one alive does not keep the others.
  const std::vector<const void*> objects = {state.cancel_requested.get(), state.percent.get(),
                                            state.text_mutex.get(), state.operation_text.get()};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    for (std::size_t j = i + 1; j < objects.size(); ++j) EXPECT_NE(objects[i], objects[j]);
  }
  // A weak pointer watches the text without owning it, so it would expire if the last real owner
  // went away.
  std::weak_ptr<std::string> text = state.operation_text;
  {
    // The copy sets the flag and is then destroyed. The original still sees the cancel request,
    // and the text stays alive because the original owns it too.
    RipJobWorkerState copy = state;
    copy.cancel_requested->store(true);
  }
  EXPECT_TRUE(state.cancel_requested->load());
  EXPECT_FALSE(text.expired());
}

// Without any settings the dialog targets files with the \"prt\" extension. The TCP values are
// filled in already, so choosing that target starts from a complete set.
TEST(OutputSettingsRequest, DefaultTargetsFiles) {
  const OutputSettingsDialogRequest r;
  qelvo_test::expect_fields({
      FIELD(r.custom_output_folder_enabled, false),
      FIELD(r.output_file_extension_mode, "auto"),
      FIELD(r.extension, "prt"),
      FIELD(r.output_target, "file"),
      FIELD(r.output_tcp_host, "127.0.0.1"),
      FIELD(r.output_tcp_port, 9100),
      FIELD(r.output_tcp_auto_send, true),
      FIELD(r.output_tcp_delete_after_send, false),
      FIELD(r.output_tcp_safe_transfer_speed, true),
      FIELD(r.output_tcp_printexp_diagnostics_enabled, false),
      FIELD(r.output_direct_port, 0),
      FIELD(r.output_direct_options.empty(), true),
      FIELD(r.display_units, "in"),
  });
}

// Each setting that also has a default checked in the test above gets a different value here, such
// as port 9101 instead of 9100, so a field that is not carried over shows its default and fails.
TEST(OutputSettingsRequest, CarriesTheSettingsAndThePrintersExtension) {
  RipSettings settings;
  settings.custom_output_folder_enabled = true;
  settings.custom_output_folder_path = "/srv/out";
  settings.output_file_extension_mode = "custom";
  settings.output_file_custom_extension = "bin";
  settings.output_target = "tcp";
  settings.output_tcp_host = "10.0.0.5";
  settings.output_tcp_port = 9101;
  settings.output_tcp_auto_send = false;
  settings.output_tcp_delete_after_send = true;
  settings.output_tcp_safe_transfer_speed = false;
  settings.output_tcp_printexp_diagnostics_enabled = true;
  settings.output_tcp_printexp_folder = "/srv/printexp";
  settings.output_direct_profile_id = "board-a";
  settings.output_direct_host = "10.0.0.6";
  settings.output_direct_port = 5000;
  settings.output_direct_local_bind_address = "10.0.0.1";
  settings.output_direct_options = {{"speed", "fast"}};
  settings.display_units = "mm";

  JobSettings job;
  // The extension follows the job's print head and not the settings: i1600 gives \"prn\" even
  // though a custom extension \"bin\" is set, and that one travels in its own field. Starting with
  // this head matters, as \"prn\" differs from the default \"prt\".
  job.device.head = PrintHead::i1600;
  const OutputSettingsDialogRequest r = make_output_settings_dialog_request(settings, job);
  qelvo_test::expect_fields({
      FIELD(r.custom_output_folder_enabled, true),
      FIELD(r.custom_output_folder_path, "/srv/out"),
      FIELD(r.output_file_extension_mode, "custom"),
      FIELD(r.output_file_custom_extension, "bin"),
      FIELD(r.extension, "prn"),
      FIELD(r.output_target, "tcp"),
      FIELD(r.output_tcp_host, "10.0.0.5"),
      FIELD(r.output_tcp_port, 9101),
      FIELD(r.output_tcp_auto_send, false),
      FIELD(r.output_tcp_delete_after_send, true),
      FIELD(r.output_tcp_safe_transfer_speed, false),
      FIELD(r.output_tcp_printexp_diagnostics_enabled, true),
      FIELD(r.output_tcp_printexp_folder, "/srv/printexp"),
      FIELD(r.output_direct_profile_id, "board-a"),
      FIELD(r.output_direct_host, "10.0.0.6"),
      FIELD(r.output_direct_port, 5000),
      FIELD(r.output_direct_local_bind_address, "10.0.0.1"),
      FIELD(r.output_direct_options.at("speed"), "fast"),
      FIELD(r.display_units, "mm"),
  });
  // Only the head changes between calls, so the switch back to \"prt\" can come from nothing else.
  for (PrintHead head : {PrintHead::i3200, PrintHead::xp600}) {
    job.device.head = head;
    EXPECT_EQ(make_output_settings_dialog_request(settings, job).extension, "prt");
  }
}

}  // namespace
