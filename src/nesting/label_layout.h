#pragma once

// Where the file-name labels of a nested sheet's items and the sheet's own job label go. Pure
// geometry on a ryn::Sheet in single-precision inches, driven by the sheet-annotation settings.
// The sheet RIP draws the boxes; the nest entries and the runtime service show them in previews.
// Labels take no part in nesting: items are nested first, then moved down (never sideways) to
// make room for their labels, and the sheet grows to hold everything.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting/sheet_layout.h"
#include "settings/sheet_annotation.h"

namespace ryn {

// One laid-out label box.
struct SheetLabel {
  std::int32_t kind = 0;  // 0 item file-name label, 1 sheet label
  std::string text;
  std::string logo_path;  // sheet labels: the settings' logo path; empty for item labels
  float x_in = 0.0f;      // top-left corner on the sheet
  float y_in = 0.0f;
  float width_in = 0.0f;
  float height_in = 0.0f;
  float font_height_in = 0.0f;
  float logo_height_in = 0.0f;  // when the box carries the logo, else 0
  std::uint32_t color_rgb = 0;  // 0xRRGGBB
  std::string font_family;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool has_logo = false;
};
using SheetLabelBox = SheetLabel;

// Sets the title (a non-empty `title` wins, else the sheet's own, else the only item's label
// text, else "Nest"), index and count; moves items down below the top sheet label band and out
// of each other's item labels; lengthens the sheet for labels and the bottom band. Not
// idempotent: a second call moves the items by the band again.
void apply_sheet_annotation_layout(Sheet& sheet, const SheetAnnotationSettings& settings,
                                   float sheet_width_in, const std::string& title,
                                   std::int32_t index, std::int32_t count, float gap_in);

// The label boxes of an adjusted sheet: item labels in item order (above before below), then
// the sheet label above, then below.
std::vector<SheetLabel> layout_file_name_labels(const Sheet& sheet,
                                                const SheetAnnotationSettings& settings,
                                                float sheet_width_in);

// The file name without folders and extension; "" for an empty path.
std::string file_name_label_text(std::string_view path);
// The label text of an item: of its display name, else image path, else source id, else id.
std::string sheet_item_label_text(const SheetItem& item);

// (width, height) of a source_w x source_h picture fitted into the box keeping its aspect;
// (0, 0) for non-positive or non-finite input.
std::pair<float, float> fit_aspect_into_box(float source_w, float source_h, float box_w,
                                            float box_h);

// Numeric rules shared by the operations above.
float clamp_label_text_height(float h);  // NaN/inf -> 0.25, then [0.01, 10]
float clamp_label_logo_height(float h);  // NaN/inf -> 0.35, then [0.01, 10]
float label_edge_margin(const SheetAnnotationSettings& settings, float sheet_width_in);
float sheet_label_band_height(const SheetAnnotationSettings& settings);
// (x, width) of an item's label across the sheet; width 0 when there is no label.
std::pair<float, float> item_label_extent(const SheetItem& item,
                                          const SheetAnnotationSettings& settings,
                                          float sheet_width_in, const std::string& text);

}  // namespace ryn
