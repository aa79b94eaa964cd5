/*
 * Keeps the per-row effect switches and settings held in the service, and folds them into one
 * number. Each switch lives twice, as the row's membership in a set and as flags in its record,
 * and set_row_preview_effect writes both. The readers work from a row id or a row, and fall back
 * to defaults where no record exists. The signature reads the sets, the record and the row's
 * upscale result, so a change in any value it mixes is meant to give another number.
 */
#include "runtime/previews/processed_effects_state.h"

#include <cmath>

#include "ai/effective_background_removal.h"
#include "core/hash.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_runtime.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::uint64_t kPrime = kFnv1a64Prime;

// Each step xors a whole 64-bit value into the state and multiplies, so the order of the calls is
// part of the result: reordering, adding or dropping a mix changes the signatures.
struct Mixer {
  std::uint64_t h = 0;
  void mix(std::uint64_t v) { h = (h ^ v) * kPrime; }
  // Widened through a signed type, so -1 becomes 64 one bits.
  void mix_int(std::int32_t v) { mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void mix_bool(bool v) { mix(v ? 1 : 0); }
  // Compares in thousandths: 12.3456 and 12.3464 both mix as 12346, so smaller differences do not
  // change the signature.
  void mix_rounded(double v) { mix(static_cast<std::uint64_t>(std::llround(v * 1000.0))); }
};

}  // namespace

RuntimePreviewEffectSettings default_preview_effect_settings() {
  RuntimePreviewEffectSettings record;
  record.settings.halftone_enabled = false;
  record.settings.color_knockout_enabled = false;
  return record;
}

bool row_source_meta_usable(const ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  return meta != nullptr && meta->loaded && !meta->has_extra_channels;
}

bool row_in_preview_set(const ProductQtRuntimeService& service, std::size_t index,
                        const std::string& row_id) {
  // The bound is tested before the subscript, so an index past the sets reads as "not in the set".
  return index < service.preview_effect_rows.size() &&
         service.preview_effect_rows[index].count(row_id) != 0;
}

bool row_has_processed_effects(const ProductQtRuntimeService& service,
                               const qtui::PreparationRow& row) {
  if (!row_in_preview_set(service, kBackgroundRemovalRows, row.id) &&
      !row_in_preview_set(service, kHalftoneRows, row.id) &&
      !row_in_preview_set(service, kKnockoutRows, row.id)) {
    return false;
  }
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  return meta != nullptr && meta->loaded && !meta->has_extra_channels;
}

bool row_has_processed_effects(const ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  return row != nullptr && row_has_processed_effects(service, *row);
}

RuntimePreviewEffectSettings preview_effect_settings_for_row(const ProductQtRuntimeService& service,
                                                             const std::string& row_id) {
  const auto it = service.preview_effect_settings.find(row_id);
  return it == service.preview_effect_settings.end() ? default_preview_effect_settings()
                                                     : it->second;
}

bool toggle_row_in_preview_set(std::array<std::set<std::string>, 4>& sets, std::size_t index,
                               const std::string& row_id) {
  if (row_id.empty() || index >= sets.size()) return false;
  // erase returns the number removed, so a nonzero count means the row was on and is now off.
  if (sets[index].erase(row_id) != 0) return false;
  sets[index].insert(row_id);
  return true;
}

bool set_row_preview_effect(ProductQtRuntimeService& service, const std::string& row_id,
                            std::size_t index, bool on) {
  if (row_id.empty() || index < kBackgroundRemovalRows || index > kKnockoutRows) return false;
  // try_emplace leaves an existing record alone, so switching one effect keeps the row's other
  // settings. Only a new record is filled with the defaults.
  auto [it, created] = service.preview_effect_settings.try_emplace(row_id);
  if (created) it->second = default_preview_effect_settings();
  RuntimePreviewEffectSettings& record = it->second;
  if (on) {
    service.preview_effect_rows[index].insert(row_id);
  } else {
    service.preview_effect_rows[index].erase(row_id);
  }
  // The range test above leaves three possible indexes, so the last branch is knockout.
  if (index == kBackgroundRemovalRows) {
    record.background_on = on;
    record.background.enabled = on;
  } else if (index == kHalftoneRows) {
    record.halftone_on = on;
    record.settings.halftone_enabled = on;
  } else {
    record.knockout_on = on;
    record.settings.color_knockout_enabled = on;
  }
  return true;
}

BackgroundRemovalOptions background_removal_options_for_row(
    const RuntimePreviewEffectSettings& record, bool enabled, bool keep_hints) {
  // The order matters: the enabled choice is resolved first, the hints are dropped next, and
  // sanitising comes last so that it also covers what the effective-settings step changed.
  BackgroundRemovalOptions options = resolve_background_removal_options(record.background, enabled);
  // The mask and its two sizes are cleared together, so no size is left describing an empty mask.
  if (!keep_hints) {
    options.hint_mask.clear();
    options.hint_width = 0;
    options.hint_height = 0;
  }
  return sanitize_background_removal_options(
      effective_background_removal_settings(std::move(options)));
}

// Works on normalised and sanitised copies, so raw settings that end up equal after that give the
// same number. Without include_hints, two states that differ only in their hint mask, its size or
// its generation share a signature.
std::uint64_t processed_effects_signature(const ProductQtRuntimeService& service,
                                          const std::string& row_id, bool include_hints) {
  Mixer m;
  constexpr std::uint64_t kTags[4] = {0xA11, 0xB6, 0xA17, 0xC01};
  for (std::size_t i = 0; i < 4; ++i) {
    // Each set has its own tag, so membership in one set mixes differently from membership in
    // another: a row in sets 1 and 2 mixes 0xB6, then 0xA17.
    if (row_in_preview_set(service, i, row_id)) m.mix(kTags[i]);
  }
  const RuntimePreviewEffectSettings record = preview_effect_settings_for_row(service, row_id);
  const ImageProcessingSettings s = normalize_image_processing_settings(record.settings);
  const BackgroundRemovalOptions bg = sanitize_background_removal_options(record.background);
  m.mix_bool(record.halftone_on);
  m.mix_bool(record.knockout_on);
  m.mix_bool(record.background_on);
  m.mix_int(s.halftone_pattern);
  m.mix_rounded(s.halftone_cell_px);
  m.mix_rounded(s.halftone_angle_degrees);
  m.mix_bool(s.halftone_from_center);
  m.mix_rounded(s.halftone_wave_amplitude_px);
  m.mix_rounded(s.halftone_wave_length_px);
  m.mix_rounded(s.halftone_wave_phase_degrees);
  m.mix(s.knockout_color_rgb);
  m.mix_rounded(s.knockout_tolerance_pct);
  m.mix_rounded(s.knockout_softness_pct);

  m.mix_int(static_cast<std::int32_t>(bg.method));
  m.mix_int(bg.alpha_mode);
  m.mix_int(static_cast<std::int32_t>(bg.sample_mode));
  m.mix_rounded(bg.tolerance);
  m.mix_rounded(bg.ai_threshold);
  m.mix_rounded(bg.min_opacity);
  // All negative chokes count as 0, so -3 and 0 give the same signature.
  m.mix_int(bg.edge_choke < 0 ? 0 : bg.edge_choke);
  m.mix_bool(bg.auto_tolerance);
  m.mix_bool(bg.remove_holes);
  m.mix_bool(bg.remove_specks);
  m.mix_bool(bg.fill_holes);
  m.mix_bool(bg.keep_largest);
  m.mix_bool(bg.has_manual_color);
  // Packs the colour as 0xRRGGBB: {255, 128, 0} mixes as 0xFF8000.
  m.mix((std::uint64_t{bg.manual_color_rgb[0]} << 16) |
        (std::uint64_t{bg.manual_color_rgb[1]} << 8) | bg.manual_color_rgb[2]);
  if (include_hints) {
    m.mix(bg.hint_width);
    m.mix(bg.hint_height);
    m.mix(record.hint_generation);
    // The length goes in ahead of the bytes, and each byte is a step of its own, so the cost grows
    // with the mask.
    m.mix(bg.hint_mask.size());
    for (const std::uint8_t b : bg.hint_mask) m.mix(b);
  }
  const std::uint64_t model_hash = fnv1a64(bg.model_path);
  const std::uint64_t device_hash = fnv1a64(bg.device);
  // Multiplication binds tighter than xor, so this equals mixing the model hash and then the
  // device hash.
  m.h = ((m.h ^ model_hash) * kPrime ^ device_hash) * kPrime;
  // A row without an upscale result adds nothing here. With one, the generation changes the
  // signature even when a new run writes to the same path.
  if (const auto it = service.ai_upscale_results.find(row_id);
      it != service.ai_upscale_results.end()) {
    m.mix(it->second.generation);
    m.mix(fnv1a64(it->second.output_path));
    m.mix_bool(it->second.enabled);
  }
  return m.h;
}

std::string row_title_for_id(const ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  return row == nullptr ? std::string() : row->title;
}

std::string preview_settings_applied_message(const std::string& command) {
  // rfind with position 0 can match only at the start, so it is a prefix test that does not search
  // the rest of the command.
  const auto starts = [&command](const char* prefix) { return command.rfind(prefix, 0) == 0; };
  if (command.size() > 12 && starts("set_halftone_")) return "Halftone preview settings applied.";
  if (starts("set_knockout_")) return "Color knockout preview settings applied.";
  // The two commands compared with == must match in full, while the prefixes also accept longer
  // names, such as "add_background_hint" with a suffix.
  if (starts("set_background_") || command == "clear_background_hints" ||
      command == "refresh_background_hints" || starts("add_background_hint")) {
    return "Background removal preview settings applied.";
  }
  return "Preview effect settings applied.";
}

}  // namespace ryn::gui::runtime
