/*
 * Converts the sheet label settings between a JSON section and the settings struct. The parser
 * checks the section's shape and member names, then reads into a copy of the caller's settings,
 * converts old percentage heights, checks the placements and tidies a few values before the copy
 * replaces the original. The writer emits current names alone, so parsing an old section and
 * writing it again brings it up to date. Member names are spelled out separately in the known-name
 * list, the reads and the writer, which have to agree.
 */
#include "settings/sheet_annotation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "settings/settings_tokens.h"
#include "settings/settings_value_readers.h"

namespace ryn {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPrefix = "sheet_annotations";
// Older files gave label heights as a percentage of the sheet width; they were written for
// the 23-inch default sheet, which the conversion assumes.
constexpr float kLegacySheetWidthIn = 23.0f;

// Callers may pass a null `error` when they only need the true or false result; the message is
// then dropped.
void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Returns true when the old member is absent and leaves `height` alone. When it is present it is
// read first, so a percentage the reader rejects fails the parse even if the current height member
// is there too.
bool apply_legacy_height(const json& section, std::string_view pct_key, std::string_view height_key,
                         float& height, std::string* error) {
  if (!section.contains(std::string(pct_key))) return true;
  float pct = 0.0f;
  if (!read_float_setting(section, pct_key, pct, 0.1f, 10.0f, error, kPrefix)) return false;
  // Presence decides, not the value: a current height that happens to equal the default still wins
  // over the percentage.
  if (!section.contains(std::string(height_key))) {
    // A percentage of 2 gives 2 * 23 / 100 = 0.46 inch. The accepted 0.1 to 10 percent maps to
    // 0.023 to 2.3 inches, which lies inside the clamp.
    height = std::clamp(pct * kLegacySheetWidthIn / 100.0f, 0.01f, 10.0f);
  }
  return true;
}

// Runs whether or not the section names the member, so a placement carried over from the caller's
// settings has to pass as well. The string is both input and output, which leaves the canonical
// form in the settings copy.
bool canonical_placement(std::string& placement, std::string_view member, std::string* error) {
  if (!canonical_label_placement(placement, placement)) {
    set_error(error, "sheet_annotations." + std::string(member) + " must be top, bottom, or both.");
    return false;
  }
  return true;
}

}  // namespace

bool parse_sheet_annotation_settings(const json& section, SheetAnnotationSettings& settings,
                                     std::string* error, std::vector<std::string>* collector) {
  // A JSON null or array is refused here, while an empty object passes and keeps the current
  // values.
  if (!section.is_object()) {
    set_error(error, "sheet_annotations must be an object.");
    return false;
  }
  // The older names have to stay in this list, or files that use them would meet the unknown-name
  // check. `collector` is used by this check alone.
  if (!check_known_settings(section,
                            {"item_labels_enabled",
                             "item_label_placement",
                             "item_label_offset_in",
                             "item_label_font_height_in",
                             "item_label_font_pct_of_sheet",
                             "label_edge_margin_in",
                             "sheet_label_color_rgb",
                             "label_color_rgb",
                             "sheet_label_font_family",
                             "label_font_family",
                             "label_bold",
                             "label_italic",
                             "label_underline",
                             "sheet_label_enabled",
                             "sheet_label_placement",
                             "sheet_label_offset_in",
                             "sheet_label_font_height_in",
                             "sheet_label_font_pct_of_sheet",
                             "sheet_label_logo_enabled",
                             "sheet_label_logo_path",
                             "sheet_label_logo_height_in",
                             "sheet_label_counter_enabled"},
                            kPrefix, error, collector)) {
    return false;
  }
  // The reads below are joined with &&, so the first failure stops the rest and its message is not
  // overwritten. Old and current colour and font names write the same field, which is why their
  // order matters. The percentage heights run after the current heights instead and give way by
  // testing for the current member.
  SheetAnnotationSettings s = settings;
  // Older names are read before their current names so that the current name wins.
  const bool ok =
      read_bool_setting(section, "item_labels_enabled", s.item_labels_enabled, error, kPrefix) &&
      read_string_setting(section, "item_label_placement", s.item_label_placement, error,
                          kPrefix) &&
      read_float_setting(section, "item_label_offset_in", s.item_label_offset_in, 0.0f, 10.0f,
                         error, kPrefix) &&
      read_float_setting(section, "item_label_font_height_in", s.item_label_font_height_in, 0.01f,
                         10.0f, error, kPrefix) &&
      read_float_setting(section, "label_edge_margin_in", s.label_edge_margin_in, 0.0f, 10.0f,
                         error, kPrefix) &&
      read_rgb_setting(section, "sheet_label_color_rgb", s.label_color_rgb, error, kPrefix) &&
      read_rgb_setting(section, "label_color_rgb", s.label_color_rgb, error, kPrefix) &&
      read_string_setting(section, "sheet_label_font_family", s.label_font_family, error,
                          kPrefix) &&
      read_string_setting(section, "label_font_family", s.label_font_family, error, kPrefix) &&
      read_bool_setting(section, "label_bold", s.label_bold, error, kPrefix) &&
      read_bool_setting(section, "label_italic", s.label_italic, error, kPrefix) &&
      read_bool_setting(section, "label_underline", s.label_underline, error, kPrefix) &&
      read_bool_setting(section, "sheet_label_enabled", s.sheet_label_enabled, error, kPrefix) &&
      read_string_setting(section, "sheet_label_placement", s.sheet_label_placement, error,
                          kPrefix) &&
      read_float_setting(section, "sheet_label_offset_in", s.sheet_label_offset_in, 0.0f, 10.0f,
                         error, kPrefix) &&
      read_float_setting(section, "sheet_label_font_height_in", s.sheet_label_font_height_in, 0.01f,
                         10.0f, error, kPrefix) &&
      read_bool_setting(section, "sheet_label_logo_enabled", s.sheet_label_logo_enabled, error,
                        kPrefix) &&
      read_string_setting(section, "sheet_label_logo_path", s.sheet_label_logo_path, error,
                          kPrefix) &&
      read_float_setting(section, "sheet_label_logo_height_in", s.sheet_label_logo_height_in, 0.01f,
                         10.0f, error, kPrefix) &&
      read_bool_setting(section, "sheet_label_counter_enabled", s.sheet_label_counter_enabled,
                        error, kPrefix) &&
      apply_legacy_height(section, "item_label_font_pct_of_sheet", "item_label_font_height_in",
                          s.item_label_font_height_in, error) &&
      apply_legacy_height(section, "sheet_label_font_pct_of_sheet", "sheet_label_font_height_in",
                          s.sheet_label_font_height_in, error) &&
      canonical_placement(s.item_label_placement, "item_label_placement", error) &&
      canonical_placement(s.sheet_label_placement, "sheet_label_placement", error);
  if (!ok) return false;
  // Keeps the low 24 bits, so 0x1A0E1218 becomes 0x0E1218; this also covers a colour that came in
  // with the caller's settings.
  s.label_color_rgb &= 0xFFFFFF;
  s.label_font_family = trim_whitespace(s.label_font_family);
  // The read has its own limits, but a margin the section does not mention comes straight from the
  // caller and is brought into range here.
  s.label_edge_margin_in = std::clamp(s.label_edge_margin_in, 0.0f, 10.0f);
  // The only write to the caller's settings, reached after everything above has succeeded.
  settings = std::move(s);
  return true;
}

json sheet_annotation_settings_to_json(const SheetAnnotationSettings& s) {
  json out = json::object();
  out["item_labels_enabled"] = s.item_labels_enabled;
  out["item_label_placement"] = s.item_label_placement;
  // JSON numbers are held as double, which represents every float exactly: 0.2f is stored as about
  // 0.200000003 and narrows back to the same float.
  out["item_label_offset_in"] = static_cast<double>(s.item_label_offset_in);
  out["item_label_font_height_in"] = static_cast<double>(s.item_label_font_height_in);
  out["label_edge_margin_in"] = static_cast<double>(s.label_edge_margin_in);
  // The colour is formatted rather than written as a plain integer, so the format has to remain
  // one that read_rgb_setting accepts.
  out["label_color_rgb"] = format_rgb_hex(s.label_color_rgb);
  out["label_font_family"] = s.label_font_family;
  out["label_bold"] = s.label_bold;
  out["label_italic"] = s.label_italic;
  out["label_underline"] = s.label_underline;
  out["sheet_label_enabled"] = s.sheet_label_enabled;
  out["sheet_label_placement"] = s.sheet_label_placement;
  out["sheet_label_offset_in"] = static_cast<double>(s.sheet_label_offset_in);
  out["sheet_label_font_height_in"] = static_cast<double>(s.sheet_label_font_height_in);
  out["sheet_label_logo_enabled"] = s.sheet_label_logo_enabled;
  out["sheet_label_logo_path"] = s.sheet_label_logo_path;
  out["sheet_label_logo_height_in"] = static_cast<double>(s.sheet_label_logo_height_in);
  out["sheet_label_counter_enabled"] = s.sheet_label_counter_enabled;
  return out;
}

}  // namespace ryn
