/*
 * Turns one row's preview effects into the JSON object of the workspace file and back, and tells
 * whether a row still holds what was saved. On the way out, stored_row_effects copies the row's
 * set memberships and record from the service and row_effects_json writes them; on the way in,
 * row_effects_from_json checks and parses, and install_row_effects puts the result on the service.
 * The on/off state of the effects goes into the file as set membership, so the record's own flags
 * are settled only by install_row_effects. Parsing throws without having touched the service.
 */
#include "runtime/jobs/row_effects_json.h"

#include <array>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/strict_json_fields.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "settings/settings_sections.h"

namespace ryn::gui::runtime {

namespace {

using nlohmann::json;

// kEffects reads the keys of the outer object and kBackground those of the nested options, so that
// an error names the level its key belongs to.
constexpr StrictJsonFields kEffects{"preview_effects", "preview_effects is not an object"};
constexpr StrictJsonFields kBackground{"preview_effects.background_removal_options",
                                       "preview_effects.background_removal_options is not an object"};

// A hint mask as big as the largest picture the hints are painted on could be (a 4x upscale of
// the largest detail preview) and more: far beyond what any row holds, it only keeps a few bytes
// of a damaged file from asking for gigabytes.
constexpr std::uint64_t kMaxHintPixels = std::uint64_t{1} << 30;

// The mask as runs: each a byte value and its length, the length in 7-bit groups, low first, the
// high bit of a byte saying another group follows. Hint masks are mostly one value for long
// stretches, so a painted 16-megapixel mask takes some kilobytes.
std::string encode_hint_runs(const std::vector<std::uint8_t>& mask) {
  std::string runs;
  std::size_t i = 0;
  while (i < mask.size()) {
    const std::uint8_t value = mask[i];
    std::uint64_t length = 0;
    while (i < mask.size() && mask[i] == value) {
      ++length;
      ++i;
    }
    runs += static_cast<char>(value);
    // The body runs at least once and a run is never empty, so each value byte is followed by at
    // least one length byte. A run of 300 gives 0xAC (the low seven bits, 44, with the
    // continuation bit) and then 0x02, since 2 * 128 + 44 = 300.
    do {
      const auto group = static_cast<std::uint8_t>(length & 0x7F);
      length >>= 7;
      runs += static_cast<char>(length != 0 ? group | 0x80 : group);
    } while (length != 0);
  }
  return encode_base64(runs);
}

// Reverses encode_hint_runs and accepts a mask only if its runs add up to exactly `pixels`. With
// `pixels` 0 any run at all is refused, because no length above zero fits.
std::vector<std::uint8_t> decode_hint_runs(const std::string& text, std::uint64_t pixels) {
  const auto fault = [] { return StrictJsonFieldError("preview_effects.background_removal_options key 'hint_mask' is not a hint mask of its size"); };
  std::string runs;
  if (!decode_base64(text, runs)) throw fault();
  // The lengths are added up before anything is made of them.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> parsed;
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < runs.size()) {
    const auto value = static_cast<std::uint8_t>(runs[i++]);
    // Only the three hint values are let through; any other byte means damaged data or a reader
    // out of step with the runs.
    if (value != kBackgroundHintNone && value != kBackgroundHintKeep && value != kBackgroundHintRemove) throw fault();
    std::uint64_t length = 0;
    int shift = 0;
    for (;;) {
      // Ends a length whose last byte still promises another group, and allows nine groups at most
      // (shifts 0 to 56). Those fill bits 0 to 62, so the shift below stays within the 64-bit
      // value.
      if (i >= runs.size() || shift > 56) throw fault();
      const auto group = static_cast<std::uint8_t>(runs[i++]);
      length |= std::uint64_t{group & 0x7Fu} << shift;
      shift += 7;
      if ((group & 0x80) == 0) break;
    }
    // `total` never exceeds `pixels`, so the subtraction cannot wrap, whereas testing total +
    // length could overflow for a huge length. With 100 pixels and 90 already counted, a run of 11
    // is refused.
    if (length == 0 || length > pixels - total) throw fault();
    total += length;
    parsed.emplace_back(value, length);
  }
  // Runs that stop short are refused as well, so the mask never ends up smaller than width times
  // height. Memory for it is reserved only after this test.
  if (total != pixels) throw fault();
  std::vector<std::uint8_t> mask;
  mask.reserve(static_cast<std::size_t>(pixels));
  for (const auto& [value, length] : parsed) mask.insert(mask.end(), static_cast<std::size_t>(length), value);
  return mask;
}

// Packs red into the high byte, so {0x12, 0x34, 0x56} becomes 0x123456; background_from_json takes
// it apart in the same order.
std::uint32_t rgb_of(const std::array<std::uint8_t, 3>& rgb) {
  return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

// Writes the sanitized options, not the given ones, and background_from_json sanitizes again after
// reading. `enabled` is left out because the row's "background_removal" flag carries it. A key
// added here needs its counterpart in background_from_json and its field in background_values.
json background_json(const BackgroundRemovalOptions& given) {
  const BackgroundRemovalOptions o = sanitize_background_removal_options(given);
  json out = json::object();
  out["method"] = background_removal_method_name(static_cast<std::int32_t>(o.method));
  out["alpha_mode"] = background_alpha_mode_name(o.alpha_mode);
  out["min_opacity"] = static_cast<double>(o.min_opacity);
  out["min_edge_alpha"] = o.min_edge_alpha;
  out["edge_feather_radius"] = o.edge_feather_radius;
  out["edge_choke"] = o.edge_choke;
  out["remove_holes"] = o.remove_holes;
  out["remove_specks"] = o.remove_specks;
  out["max_speck_pixels"] = o.max_speck_pixels;
  out["fill_holes"] = o.fill_holes;
  out["max_hole_pixels"] = o.max_hole_pixels;
  out["keep_largest"] = o.keep_largest;
  out["sample_mode"] = background_sample_mode_name(static_cast<std::int32_t>(o.sample_mode));
  out["has_manual_color"] = o.has_manual_color;
  out["manual_color_rgb"] = rgb_of(o.manual_color_rgb);
  out["tolerance"] = static_cast<double>(o.tolerance);
  out["auto_tolerance"] = o.auto_tolerance;
  out["ai_threshold"] = static_cast<double>(o.ai_threshold);
  out["ai_soft_low"] = static_cast<double>(o.ai_soft_low);
  out["ai_soft_high"] = static_cast<double>(o.ai_soft_high);
  out["model_path"] = o.model_path;
  out["device"] = o.device;
  out["mask_overlay"] = o.mask_overlay;
  out["checkerboard"] = o.checkerboard;
  out["debug"] = o.debug;
  out["hint_width"] = o.hint_width;
  out["hint_height"] = o.hint_height;
  out["hint_mask"] = encode_hint_runs(o.hint_mask);
  return out;
}

// A name the writer writes; any other text is refused rather than read as the default.
template <typename Parse, typename Name>
std::int32_t token_of(const json& object, const char* key, std::int32_t fallback, Parse parse, Name name) {
  // The fallback goes in as its name, so a default takes the same path as a stored text. Parsing
  // alone cannot tell an unknown text from a real default; turning the value back into its name
  // and comparing does.
  const std::string text = kBackground.text(object, key, name(fallback));
  const auto value = static_cast<std::int32_t>(parse(text));
  if (name(value) != text) {
    throw StrictJsonFieldError(std::string("preview_effects.background_removal_options key '") + key +
                               "' has an unknown value");
  }
  return value;
}

// Builds the options key by key with a default-constructed object supplying the fallbacks, and
// throws on the first value it cannot take. `enabled` keeps its default here until
// install_row_effects sets it.
BackgroundRemovalOptions background_from_json(const json& object) {
  BackgroundRemovalOptions o;
  const BackgroundRemovalOptions d;
  o.method = static_cast<BackgroundRemovalMethod>(token_of(
      object, "method", static_cast<std::int32_t>(d.method), parse_background_removal_method,
      background_removal_method_name));
  o.alpha_mode = token_of(object, "alpha_mode", d.alpha_mode, parse_background_alpha_mode,
                          background_alpha_mode_name);
  o.min_opacity = kBackground.number(object, "min_opacity", d.min_opacity);
  o.min_edge_alpha = kBackground.number(object, "min_edge_alpha", d.min_edge_alpha);
  o.edge_feather_radius = kBackground.number(object, "edge_feather_radius", d.edge_feather_radius);
  o.edge_choke = kBackground.number(object, "edge_choke", d.edge_choke);
  o.remove_holes = kBackground.boolean(object, "remove_holes", d.remove_holes);
  o.remove_specks = kBackground.boolean(object, "remove_specks", d.remove_specks);
  o.max_speck_pixels = kBackground.number(object, "max_speck_pixels", d.max_speck_pixels);
  o.fill_holes = kBackground.boolean(object, "fill_holes", d.fill_holes);
  o.max_hole_pixels = kBackground.number(object, "max_hole_pixels", d.max_hole_pixels);
  o.keep_largest = kBackground.boolean(object, "keep_largest", d.keep_largest);
  o.sample_mode = static_cast<BackgroundSampleMode>(token_of(
      object, "sample_mode", static_cast<std::int32_t>(d.sample_mode), parse_background_sample_mode,
      background_sample_mode_name));
  o.has_manual_color = kBackground.boolean(object, "has_manual_color", d.has_manual_color);
  const std::uint32_t rgb = kBackground.number(object, "manual_color_rgb", rgb_of(d.manual_color_rgb));
  // Without this limit the casts below would silently drop the top byte: 0x01123456 would be read
  // as 0x123456.
  if (rgb > 0xFFFFFF) throw StrictJsonFieldError("preview_effects.background_removal_options key 'manual_color_rgb' is out of range");
  o.manual_color_rgb = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)};
  o.tolerance = kBackground.number(object, "tolerance", d.tolerance);
  o.auto_tolerance = kBackground.boolean(object, "auto_tolerance", d.auto_tolerance);
  o.ai_threshold = kBackground.number(object, "ai_threshold", d.ai_threshold);
  o.ai_soft_low = kBackground.number(object, "ai_soft_low", d.ai_soft_low);
  o.ai_soft_high = kBackground.number(object, "ai_soft_high", d.ai_soft_high);
  o.model_path = kBackground.text(object, "model_path", d.model_path);
  o.device = kBackground.text(object, "device", d.device);
  o.mask_overlay = kBackground.boolean(object, "mask_overlay", d.mask_overlay);
  o.checkerboard = kBackground.boolean(object, "checkerboard", d.checkerboard);
  o.debug = kBackground.boolean(object, "debug", d.debug);
  o.hint_width = kBackground.number<std::uint32_t>(object, "hint_width", 0);
  o.hint_height = kBackground.number<std::uint32_t>(object, "hint_height", 0);
  // Widening before the multiplication matters: two 32-bit sizes always fit a 64-bit product,
  // while 65536 x 65536 would wrap to 0 in 32 bits and slip past the limit.
  const std::uint64_t pixels = std::uint64_t{o.hint_width} * o.hint_height;
  if (pixels > kMaxHintPixels) {
    throw StrictJsonFieldError("preview_effects.background_removal_options key 'hint_width' is out of range");
  }
  // Must come after the size limit, since decode_hint_runs reserves as many bytes as `pixels`
  // says.
  o.hint_mask = decode_hint_runs(kBackground.text(object, "hint_mask"), pixels);
  // A size such as 640 x 0 has no pixels and so an empty mask; both sides are zeroed to keep the
  // size and the mask in agreement.
  if (pixels == 0) o.hint_width = o.hint_height = 0;
  return sanitize_background_removal_options(std::move(o));
}

// Every value of the options (all but the cancel function); background_json writes a part of them.
auto background_values(const BackgroundRemovalOptions& o) {
  // The tuple holds references, so it may be used only while `o` lives. Comparing two of them
  // compares the contents, the hint mask included, without copying it. An option missing from this
  // list could change without row_effects_unchanged noticing.
  return std::tie(
      o.enabled, o.method, o.alpha_mode, o.min_opacity, o.min_edge_alpha, o.edge_feather_radius,
      o.edge_choke, o.remove_holes, o.remove_specks, o.max_speck_pixels, o.fill_holes,
      o.max_hole_pixels, o.keep_largest, o.sample_mode, o.has_manual_color, o.manual_color_rgb,
      o.tolerance, o.auto_tolerance, o.ai_threshold, o.ai_soft_low, o.ai_soft_high, o.model_path,
      o.device, o.mask_overlay, o.checkerboard, o.debug, o.hint_width, o.hint_height, o.hint_mask);
}

bool same_record(const RuntimePreviewEffectSettings& a, const RuntimePreviewEffectSettings& b) {
  return a.settings == b.settings &&
         background_values(a.background) == background_values(b.background) &&
         a.hint_generation == b.hint_generation && a.background_on == b.background_on &&
         a.halftone_on == b.halftone_on && a.knockout_on == b.knockout_on &&
         a.processed_crop_on == b.processed_crop_on;
}

}  // namespace

bool row_effects_unchanged(const ProductQtRuntimeService& service, const std::string& row_id,
                           const std::optional<StoredRowEffects>& saved) {
  // The conditions follow stored_row_effects step by step; a change to what that function returns
  // has to be made here too, or the save would misjudge whether the row changed.
  const auto& sets = service.preview_effect_rows;
  const bool background_removal = sets[kBackgroundRemovalRows].count(row_id) != 0;
  const bool halftone = sets[kHalftoneRows].count(row_id) != 0;
  const bool knockout = sets[kKnockoutRows].count(row_id) != 0;
  const auto record = service.preview_effect_settings.find(row_id);
  if (record == service.preview_effect_settings.end() && !background_removal && !halftone &&
      !knockout) {
    // The row has no effects at all, so it is unchanged exactly when nothing was saved for it
    // either.
    return !saved.has_value();
  }
  if (!saved || saved->background_removal != background_removal || saved->halftone != halftone ||
      saved->knockout != knockout) {
    return false;
  }
  // A row can be in an effect set without having a record. stored_row_effects then returns a
  // default record, so the comparison uses one as well, built once and shared by later calls.
  static const RuntimePreviewEffectSettings kNone;
  return same_record(record == service.preview_effect_settings.end() ? kNone : record->second,
                     saved->record);
}

std::optional<StoredRowEffects> stored_row_effects(const ProductQtRuntimeService& service,
                                                   const std::string& row_id) {
  const auto& sets = service.preview_effect_rows;
  StoredRowEffects effects;
  effects.background_removal = sets[kBackgroundRemovalRows].count(row_id) != 0;
  effects.halftone = sets[kHalftoneRows].count(row_id) != 0;
  effects.knockout = sets[kKnockoutRows].count(row_id) != 0;
  const auto record = service.preview_effect_settings.find(row_id);
  if (record == service.preview_effect_settings.end()) {
    // Nothing is returned only if the record is missing and the row is in none of the sets. A row
    // whose effects are all switched off but which has a record still yields a value, so its
    // parameters are kept in the file.
    if (!effects.background_removal && !effects.halftone && !effects.knockout) return std::nullopt;
  } else {
    effects.record = record->second;
  }
  return effects;
}

// The record's background_on, halftone_on and knockout_on are not written by name; the three set
// flags stand for them and install_row_effects derives them again.
json row_effects_json(const StoredRowEffects& effects) {
  json out = json::object();
  out["background_removal"] = effects.background_removal;
  out["halftone"] = effects.halftone;
  out["knockout"] = effects.knockout;
  out["processed_crop"] = effects.record.processed_crop_on;
  out["hint_generation"] = effects.record.hint_generation;
  out["image_processing"] = image_processing_section_json(effects.record.settings);
  out["background_removal_options"] = background_json(effects.record.background);
  return out;
}

// A missing flag reads as off, a missing counter as 0, and a missing section leaves its part of
// the record at the defaults. The result is not yet consistent: the flags inside the record may
// disagree with the three set flags until install_row_effects aligns them.
StoredRowEffects row_effects_from_json(const json& object) {
  StoredRowEffects effects;
  effects.background_removal = kEffects.boolean(object, "background_removal", false);
  effects.halftone = kEffects.boolean(object, "halftone", false);
  effects.knockout = kEffects.boolean(object, "knockout", false);
  RuntimePreviewEffectSettings& record = effects.record;
  record.processed_crop_on = kEffects.boolean(object, "processed_crop", false);
  record.hint_generation = kEffects.number<std::uint64_t>(object, "hint_generation", 0);
  if (const json* settings = kEffects.member(object, "image_processing"); settings != nullptr) {
    std::string error;
    std::vector<std::string> unknown;  // members of a later version are left to it
    if (!read_image_processing_section(*settings, record.settings, &error, &unknown)) {
      throw StrictJsonFieldError("preview_effects key 'image_processing': " + error);
    }
  }
  if (const json* background = kEffects.member(object, "background_removal_options"); background != nullptr) {
    kBackground.member(*background, "method");  // throws for a value that is not an object
    record.background = background_from_json(*background);
  }
  return effects;
}

void install_row_effects(ProductQtRuntimeService& service, const std::string& row_id, StoredRowEffects effects) {
  auto& sets = service.preview_effect_rows;
  // Erasing matters as much as inserting: a membership the row already had would otherwise outlive
  // effects that say it is off.
  const auto place = [&](std::size_t index, bool on) {
    if (on) {
      sets[index].insert(row_id);
    } else {
      sets[index].erase(row_id);
    }
  };
  place(kBackgroundRemovalRows, effects.background_removal);
  place(kHalftoneRows, effects.halftone);
  place(kKnockoutRows, effects.knockout);
  RuntimePreviewEffectSettings& record = effects.record;
  // Each effect's state is held in three places: the set, the record's `_on` flag and the switch
  // inside the options or settings. All follow the set flag here, so whatever the parsed sections
  // said about being enabled is overridden.
  record.background_on = record.background.enabled = effects.background_removal;
  record.halftone_on = record.settings.halftone_enabled = effects.halftone;
  record.knockout_on = record.settings.color_knockout_enabled = effects.knockout;
  // Replaces any earlier record as a whole, and creates one even if every effect is off. From then
  // on stored_row_effects returns a value for this row.
  service.preview_effect_settings[row_id] = std::move(record);
}

}  // namespace ryn::gui::runtime
