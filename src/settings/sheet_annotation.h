#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace ryn {

// Item and sheet labels printed on nested sheets ("sheet_annotations" section).
struct SheetAnnotationSettings {
  bool item_labels_enabled = false;
  std::string item_label_placement = "both";  // "top", "bottom" or "both"
  float item_label_offset_in = 0.2f;
  float item_label_font_height_in = 0.3f;
  float label_edge_margin_in = 0.5f;
  std::int32_t label_color_rgb = 0x0E1218;  // 0xRRGGBB
  std::string label_font_family = "Arial";
  bool label_bold = true;
  bool label_italic = false;
  bool label_underline = false;
  bool sheet_label_enabled = false;
  std::string sheet_label_placement = "both";
  float sheet_label_offset_in = 0.2f;
  float sheet_label_font_height_in = 0.4f;
  bool sheet_label_logo_enabled = true;
  std::string sheet_label_logo_path;
  float sheet_label_logo_height_in = 0.7f;
  bool sheet_label_counter_enabled = true;

  bool operator==(const SheetAnnotationSettings&) const = default;
};

// Reads the "sheet_annotations" section over the current values, also accepting the older
// names sheet_label_color_rgb, sheet_label_font_family and the *_font_pct_of_sheet heights.
// On failure `settings` is untouched and `error` holds the first failure.
bool parse_sheet_annotation_settings(const nlohmann::json& section,
                                     SheetAnnotationSettings& settings, std::string* error,
                                     std::vector<std::string>* collector);
// The section object with the 18 current members (never the older names).
nlohmann::json sheet_annotation_settings_to_json(const SheetAnnotationSettings& settings);

}  // namespace ryn
