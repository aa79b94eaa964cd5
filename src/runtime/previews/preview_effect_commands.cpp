/*
 * Turns a text command for one row into a change of that row's effect state, then renders from
 * that state. The state lives in two places on the service: a settings record per row, and one set
 * of row ids per effect. A command passes from apply_preview_effect_command into the token table
 * or the hint path, after which the record is normalized, cached previews may be dropped and the
 * preview is rebuilt. The rendering functions at the end work on copies of the record, and the
 * picture path lets the sets decide which effects run. Switches therefore have to be written to
 * both places.
 */
#include "runtime/previews/preview_effect_commands.h"

#include <algorithm>
#include <utility>

#include "ai/background_hints.h"
#include "ai/effective_background_removal.h"
#include "ai/processed_effects.h"
#include "core/logger.h"
#include "runtime/core/command_families.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/processed_sources.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kUnsupportedCode = "product_gui_runtime.preview_effect_setting_unsupported";
constexpr const char* kUnsupportedMessage = "Unsupported preview effect setting.";

// rfind with position 0 can match only at the start, so a long hint batch isn't searched through
// when the prefix differs.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Leaves rest untouched when the prefix doesn't match. A command that ends right after its prefix
// still matches and gives an empty rest, so callers must accept an empty value.
bool rest_after(const std::string& command, const char* prefix, std::string& rest) {
  if (!starts_with(command, prefix)) return false;
  rest = command.substr(std::char_traits<char>::length(prefix));
  return true;
}

// Safe to repeat: inserting an id already in the set or erasing an absent one changes nothing.
void set_flag(ProductQtRuntimeService& service, std::size_t index, const std::string& row_id,
              bool on) {
  if (on) {
    service.preview_effect_rows[index].insert(row_id);
  } else {
    service.preview_effect_rows[index].erase(row_id);
  }
}

// Background removal counts as on in three places: the options, the record's switch and the row
// set. Commands that imply it, such as picking a model or painting a hint, go through here so the
// three agree.
void background_on(ProductQtRuntimeService& service, RuntimePreviewEffectSettings& record,
                   const std::string& row_id) {
  record.background.enabled = true;
  record.background_on = true;
  set_flag(service, kBackgroundRemovalRows, row_id, true);
}

// Creates the record on first use, so even a lookup leaves an entry behind. Defaults are written
// only when the entry is new; an existing row keeps its settings.
RuntimePreviewEffectSettings& record_for(ProductQtRuntimeService& service,
                                         const std::string& row_id) {
  auto [it, created] = service.preview_effect_settings.try_emplace(row_id);
  if (created) it->second = default_preview_effect_settings();
  return it->second;
}

// The token table; true when a token matched and its value parsed (the change is made).
bool apply_token(ProductQtRuntimeService& service, const std::string& row_id,
                 RuntimePreviewEffectSettings& r, const std::string& c) {
  // References into the stored record, so each assignment below takes effect at once. Numbers are
  // stored as parsed; apply_preview_effect_command normalizes them afterwards.
  ImageProcessingSettings& image = r.settings;
  BackgroundRemovalOptions& bg = r.background;
  bool b = false;
  float f = 0.0f;
  std::int32_t i = 0;
  std::uint32_t rgb = 0;
  std::string text;
  if (parse_prefixed_bool(c, "set_halftone_enabled:", b)) {
    image.halftone_enabled = r.halftone_on = b;
    set_flag(service, kHalftoneRows, row_id, b);
    return true;
  }
  // A text token counts as applied whatever its value, since the pattern parser's result is stored
  // without a check. Bool, number and colour tokens match only if their value parses.
  if (rest_after(c, "set_halftone_pattern:", text)) {
    image.halftone_pattern = parse_halftone_pattern(text);
    return true;
  }
  // The table holds pointers into this row's record, so it is built on each call and can't be made
  // static.
  const std::pair<const char*, float*> floats[] = {
      {"set_halftone_cell_px:", &image.halftone_cell_px},
      {"set_halftone_angle_degrees:", &image.halftone_angle_degrees},
      {"set_halftone_wave_amplitude_px:", &image.halftone_wave_amplitude_px},
      {"set_halftone_wave_length_px:", &image.halftone_wave_length_px},
  };
  // The value is parsed into f first, so a malformed number leaves the field as it was and the
  // command falls through to the final false.
  for (const auto& [token, field] : floats) {
    if (parse_prefixed_float(c, token, f)) {
      *field = f;
      return true;
    }
  }
  if (parse_prefixed_bool(c, "set_halftone_from_center:", b)) {
    image.halftone_from_center = b;
    return true;
  }
  if (parse_prefixed_bool(c, "set_knockout_enabled:", b)) {
    image.color_knockout_enabled = r.knockout_on = b;
    set_flag(service, kKnockoutRows, row_id, b);
    return true;
  }
  if (parse_prefixed_rgb(c, "set_knockout_color_rgb:", rgb)) {
    image.knockout_color_rgb = rgb;
    return true;
  }
  if (parse_prefixed_float(c, "set_knockout_tolerance_pct:", f)) {
    image.knockout_tolerance_pct = f;
    return true;
  }
  if (parse_prefixed_float(c, "set_knockout_softness_pct:", f)) {
    image.knockout_softness_pct = f;
    return true;
  }
  if (parse_prefixed_bool(c, "set_background_enabled:", b)) {
    bg.enabled = r.background_on = b;
    set_flag(service, kBackgroundRemovalRows, row_id, b);
    return true;
  }
  if (rest_after(c, "set_background_ai_model:", text)) {
    // Only the first bar separates method from model path: "a|b|c" gives method text "a" and path
    // "b|c". Without a bar, npos makes substr take the whole text as the method, and the path is
    // cleared so that an earlier model doesn't linger.
    const std::size_t bar = text.find('|');
    bg.method = parse_background_removal_method(text.substr(0, bar));
    bg.model_path = bar == std::string::npos ? std::string() : text.substr(bar + 1);
    background_on(service, r, row_id);
    return true;
  }
  if (rest_after(c, "set_background_device:", text)) {
    bg.device = text;
    return true;
  }
  if (rest_after(c, "set_background_sample_mode:", text)) {
    bg.sample_mode = parse_background_sample_mode(text);
    return true;
  }
  if (rest_after(c, "set_background_alpha_mode:", text)) {
    bg.alpha_mode = parse_background_alpha_mode(text);
    return true;
  }
  if (parse_prefixed_rgb(c, "set_background_manual_rgb:", rgb)) {
    bg.has_manual_color = true;
    // Splits the packed colour from the high byte down; each cast keeps the low 8 bits. 0x336699
    // becomes 51, 102, 153.
    bg.manual_color_rgb = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
    bg.method = BackgroundRemovalMethod::ManualColor;
    background_on(service, r, row_id);
    return true;
  }
  if (parse_prefixed_float(c, "set_background_tolerance:", f)) {
    bg.tolerance = f;
    return true;
  }
  if (parse_prefixed_float(c, "set_background_ai_threshold:", f)) {
    bg.ai_threshold = f;
    return true;
  }
  if (parse_prefixed_int(c, "set_background_edge_choke:", i)) {
    bg.edge_choke = i;
    return true;
  }
  // The command carries a percentage while the option holds a fraction: 25 is stored as 0.25.
  if (parse_prefixed_float(c, "set_background_min_opacity:", f)) {
    bg.min_opacity = f / 100.0f;
    return true;
  }
  const std::pair<const char*, bool*> bools[] = {
      {"set_background_auto_tolerance:", &bg.auto_tolerance},
      {"set_background_remove_holes:", &bg.remove_holes},
      {"set_background_remove_specks:", &bg.remove_specks},
      {"set_background_fill_holes:", &bg.fill_holes},
      {"set_background_keep_largest:", &bg.keep_largest},
      {"set_background_mask_overlay:", &bg.mask_overlay},
      {"set_background_checkerboard:", &bg.checkerboard},
      {"set_background_debug:", &bg.debug},
  };
  for (const auto& [token, field] : bools) {
    if (parse_prefixed_bool(c, token, b)) {
      *field = b;
      return true;
    }
  }
  // Empties the mask and zeroes both sizes together, the state rescale_row_background_hints
  // recognizes as having no hints. The generation still rises, because the overlay is rendered
  // from it and the mask has changed. Background removal itself stays as it was.
  if (c == "clear_background_hints") {
    bg.hint_mask.clear();
    bg.hint_width = bg.hint_height = 0;
    ++r.hint_generation;
    return true;
  }
  if (c == "refresh_background_hints") {
    background_on(service, r, row_id);
    clear_processed_preview_cache(service);
    return true;
  }
  // Reached for an unknown token and for a known one whose value didn't parse; the caller reports
  // both the same way.
  return false;
}

// Applies the hint to copies of the options and the revision and writes them back only on success,
// so a refused stroke can't leave a half-painted mask in the record.
bool apply_hint(ProductQtRuntimeService& service, const std::string& row_id,
                const std::string& command) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  const BackgroundHintSource source = background_hint_source(service, *row);
  if (!source.valid) return false;
  RuntimePreviewEffectSettings& record = record_for(service, row_id);
  BackgroundRemovalOptions options = sanitize_background_removal_options(record.background);
  std::uint64_t revision = record.hint_generation;
  BackgroundHintCommand hint;
  hint.command = command;
  hint.source_width = source.width;
  hint.source_height = source.height;
  // Points into the local source, which must stay alive and unmodified until
  // apply_background_hints returns.
  hint.source_pixels = &source.rgba;
  hint.source_rect = {source.crop_x, source.crop_y, source.crop_width, source.crop_height};
  std::string error;
  // An error text counts as failure even when the call itself returns true.
  if (!apply_background_hints(options, revision, hint, nullptr, &error) || !error.empty()) {
    return false;
  }
  record.background = std::move(options);
  background_on(service, record, row_id);
  record.hint_generation = revision;
  return true;
}

}  // namespace

// Looks only at the text after the last colon. "add_background_hint_batch:4:7:0" ends in "0" and
// is realtime, while "add_background_hint_batch:0" has no further colon and is not. The comparison
// is exact, so "False" doesn't count.
bool is_realtime_hint_command(const std::string& command) {
  static constexpr const char* kPrefix = "add_background_hint_batch:";
  if (!starts_with(command, kPrefix)) return false;
  const std::string rest = command.substr(std::char_traits<char>::length(kPrefix));
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string last = rest.substr(colon + 1);
  return last == "0" || last == "false" || last == "off";
}

bool apply_background_hint_stroke(ProductQtRuntimeService& service, const std::string& row_id,
                                  const std::string& fields) {
  return apply_hint(service, row_id, "add_background_hint:" + fields);
}

bool apply_background_hint_batch(ProductQtRuntimeService& service, const std::string& row_id,
                                 const std::string& fields) {
  return apply_hint(service, row_id, "add_background_hint_batch:" + fields);
}

BackgroundHintSource background_hint_source(ProductQtRuntimeService& service,
                                            const qtui::PreparationRow& row) {
  BackgroundHintSource source;
  // Tries the sources in order of preference, moving on while the image is invalid. An upscale
  // that is switched off or still running is skipped even if it already holds an image.
  qtui::PreviewImage image;
  if (const auto it = service.ai_upscale_results.find(row.id);
      it != service.ai_upscale_results.end() && it->second.enabled && !it->second.running &&
      it->second.image.is_valid()) {
    image = it->second.image;
  }
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  if (!image.is_valid() && meta != nullptr && meta->loaded) {
    // Passes a copy of the meta, so the call doesn't depend on the stored entry staying in place
    // while it runs.
    const RuntimeFilePreviewMeta meta_copy = *meta;
    image = detail_preview_for_row(service, row, meta_copy);
  }
  if (!image.is_valid()) image = row.thumbnail;
  if (!image.is_valid()) return source;
  source.width = static_cast<std::uint32_t>(image.width);
  source.height = static_cast<std::uint32_t>(image.height);
  // The crop is scaled to the chosen image, so its numbers hold only for this width and height.
  const CropRect crop = scaled_row_crop_rect(service, row, source.width, source.height);
  source.crop_x = crop.x;
  source.crop_y = crop.y;
  source.crop_width = crop.width;
  source.crop_height = crop.height;
  source.rgba = preview_image_to_rgba(image);
  // Needs four bytes per pixel. Widening before the multiplication matters: 40000 x 30000 x 4 is
  // 4.8 billion, which would wrap in 32 bits.
  source.valid = source.rgba.size() >= std::size_t(source.width) * source.height * 4;
  return source;
}

bool rescale_row_background_hints(ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  RuntimePreviewEffectSettings& record = record_for(service, row_id);
  BackgroundRemovalOptions options = sanitize_background_removal_options(record.background);
  // With no mask and no size there is nothing to scale, so the costly fetch of source pixels is
  // skipped. The sanitized options are still stored, here and when the source is invalid.
  if (options.hint_mask.empty() && options.hint_width == 0 && options.hint_height == 0) {
    record.background = std::move(options);
    return false;
  }
  const BackgroundHintSource source = background_hint_source(service, *row);
  if (!source.valid) {
    record.background = std::move(options);
    return false;
  }
  const std::uint32_t old_w = options.hint_width;
  const std::uint32_t old_h = options.hint_height;
  const std::size_t old_bytes = options.hint_mask.size();
  resize_background_hint_mask(options, source.width, source.height);
  // Compares dimensions and byte count, not mask contents. A mask that already fits the source
  // leaves the generation alone.
  const bool changed = options.hint_width != old_w || options.hint_height != old_h ||
                       options.hint_mask.size() != old_bytes;
  record.background = std::move(options);
  if (changed) ++record.hint_generation;
  return changed;
}

qtui::CommandResult apply_preview_effect_command(ProductQtRuntimeService& service,
                                                 const std::string& row_id,
                                                 const std::string& command) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) {
    return make_failed_result("product_gui_runtime.preview_effect_target_missing",
                              "Preview effect target row is missing.");
  }
  // A row whose source can't take effects also loses those already switched on, before the failure
  // is reported.
  if (!row_source_meta_usable(service, row_id)) {
    invalidate_row_preview_state(service, row_id);
    return make_failed_result("product_gui_runtime.preview_effect_multichannel_unsupported",
                              "Preview effects are disabled for spot or extra-channel files.");
  }
  // These commands change only hints and skip the cache clearing below. "refresh_background_hints"
  // is left out on purpose of the match, so it does clear the cache.
  const bool hint = command == "clear_background_hints" ||
                    starts_with(command, "add_background_hint:") ||
                    starts_with(command, "add_background_hint_batch:");
  const bool realtime = is_realtime_hint_command(command);
  RuntimePreviewEffectSettings& record = record_for(service, row_id);
  bool applied = false;
  std::string fields;
  if (rest_after(command, "add_background_hint:", fields)) {
    applied = apply_background_hint_stroke(service, row_id, fields);
  } else if (rest_after(command, "add_background_hint_batch:", fields)) {
    applied = apply_background_hint_batch(service, row_id, fields);
  } else {
    applied = apply_token(service, row_id, record, command);
  }
  // Also covers hints that couldn't be applied, for example because the row has no usable image.
  if (!applied) return make_unavailable_result(kUnsupportedCode, kUnsupportedMessage);
  RuntimePreviewEffectSettings& changed = record_for(service, row_id);
  // Runs after every applied command, since the token table stores values unchecked. The effective
  // background settings are worked out first and sanitized last, so what is stored has always
  // passed the sanitizer.
  changed.settings = normalize_image_processing_settings(changed.settings);
  changed.background = sanitize_background_removal_options(
      effective_background_removal_settings(std::move(changed.background)));
  if (!hint) clear_processed_preview_cache(service);
  // While a stroke is still being drawn, only the preview and window are refreshed. Refreshing the
  // row's processed state waits for a batch whose last field isn't one of the unfinished values.
  if (realtime) {
    service.hooks().rebuild_preview(service);
    request_main_window_refresh();
    return make_ok_result("product_gui_runtime.preview_effect.realtime_hint");
  }
  refresh_row_processed_state(service, row_id);
  service.hooks().rebuild_preview(service);
  return report_command_success(service.runtime_state, preview_settings_applied_message(command),
                                "product_gui_runtime.preview_effect");
}

void render_row_effect_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               qtui::PreviewSheetItem& item) {
  const std::int32_t width = item.thumbnail_width_px;
  const std::int32_t height = item.thumbnail_height_px;
  if (width <= 0 || height <= 0) return;
  const RuntimePreviewEffectSettings record = preview_effect_settings_for_row(service, row.id);
  // Generation 0 means no hint change has been recorded, so the item keeps its overlay fields
  // untouched.
  if (record.hint_generation == 0) return;
  BackgroundHintRect rect;
  // Prefers the crop already stored in the item and otherwise derives one at thumbnail size.
  // Negative offsets are raised to 0 before the cast, as -5 would turn into 4294967291 when
  // unsigned.
  if (item.thumbnail_crop_w_px > 0 && item.thumbnail_crop_h_px > 0) {
    rect = {static_cast<std::uint32_t>(std::max(0, item.thumbnail_crop_x_px)),
            static_cast<std::uint32_t>(std::max(0, item.thumbnail_crop_y_px)),
            static_cast<std::uint32_t>(item.thumbnail_crop_w_px),
            static_cast<std::uint32_t>(item.thumbnail_crop_h_px)};
  } else {
    const CropRect crop = scaled_row_crop_rect(service, row, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height));
    rect = {crop.x, crop.y, crop.width, crop.height};
  }
  const BackgroundHintOverlay overlay = render_background_hint_overlay(
      record.background, record.hint_generation, width, height, rect);
  item.hint_overlay_width_px = static_cast<std::uint32_t>(overlay.width_px);
  item.hint_overlay_height_px = static_cast<std::uint32_t>(overlay.height_px);
  item.background_hint_overlay_signature = overlay.signature;
  item.hint_overlay_shared_pixels = overlay.pixels;
  item.background_hint_overlay_image =
      make_preview_image(overlay.width_px, overlay.height_px, overlay.pixels);
}

qtui::PreviewImage effect_preview_image(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta,
                                        const qtui::PreviewImage& fallback) {
  if (!row_has_processed_effects(service, row)) return fallback;
  const std::string key = processed_cache_key_for_row(service, row, meta, true);
  RuntimePreviewState& state = preview_state(service);  // a lookup marks the image used
  // A hit needs a valid image under the exact key. On a miss the processed preview is requested
  // and its return value ignored, so this call shows the fallback and a later one can find the
  // result.
  if (const auto it = state.processed_preview_images.find(key);
      it != state.processed_preview_images.end() && it->second.is_valid()) {
    return it->second;
  }
  (void)processed_detail_preview_for_row(service, row, meta);
  return fallback;
}

// The row sets, not the record's switches, choose the effects. A row in none of the three sets
// gets its image back without any pixel conversion.
qtui::PreviewImage apply_row_effects_to_preview(ProductQtRuntimeService& service,
                                                const std::string& row_id,
                                                const qtui::PreviewImage& image) {
  if (!image.is_valid()) return make_preview_image(0, 0, nullptr);
  const bool background = row_in_preview_set(service, kBackgroundRemovalRows, row_id);
  const bool knockout = row_in_preview_set(service, kKnockoutRows, row_id);
  const bool halftone = row_in_preview_set(service, kHalftoneRows, row_id);
  if (!background && !knockout && !halftone) return image;
  const RuntimePreviewEffectSettings record = preview_effect_settings_for_row(service, row_id);
  std::vector<std::uint8_t> rgba = preview_image_to_rgba(image);
  if (rgba.empty()) return make_preview_image(0, 0, nullptr);
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  BackgroundRemovalOptions options = background_removal_options_for_row(record, background, true);
  // Hints may have been painted on a source of another size, so the mask is fitted to this image.
  // Only the local options change; the stored mask keeps its resolution.
  resize_background_hint_mask(options, width, height);
  ProcessedEffectsRequest request;
  request.pixels = std::move(rgba);
  request.width = width;
  request.height = height;
  request.settings = record.settings;
  request.background_options = std::move(options);
  request.background_removal_enabled = background;
  request.knockout_enabled = knockout;
  request.halftone_enabled = halftone;
  ProcessedEffectsResult result = run_processed_effects_pipeline(std::move(request));
  // A failure gives an empty image rather than the unprocessed one, so callers must check validity
  // before showing it.
  if (!result.ok) {
    Logger::warn("ProductGuiRuntimeMain: preview effect failed for ", row_id, ": ",
                 result.error.empty() ? std::string("unknown error") : result.error);
    return make_preview_image(0, 0, nullptr);
  }
  return make_preview_image_from_rgba(std::move(result.pixels), image.width, image.height, image);
}

void invalidate_row_preview_state(ProductQtRuntimeService& service, const std::string& row_id) {
  if (row_id.empty()) return;
  // Leaving the sets is what switches the effects off for apply_row_effects_to_preview, although
  // the record keeps its values.
  for (auto& rows : service.preview_effect_rows) rows.erase(row_id);
  if (const auto it = service.ai_upscale_results.find(row_id);
      it != service.ai_upscale_results.end()) {
    // The entry stays in the map but is reset, so background_hint_source passes over it and falls
    // back to the detail preview or thumbnail.
    it->second.enabled = false;
    it->second.running = false;
    it->second.output_path.clear();
    it->second.image = make_preview_image(0, 0, nullptr);
  }
  service.hooks().cancel_ai_upscale_task(service, row_id);
  // Uses find instead of record_for, so invalidating a row that never had settings doesn't create
  // a record.
  if (const auto it = service.preview_effect_settings.find(row_id);
      it != service.preview_effect_settings.end()) {
    it->second.processed_crop_on = false;
  }
  service.hooks().clear_auto_crop_state_for_row(service, row_id);
}

}  // namespace ryn::gui::runtime
