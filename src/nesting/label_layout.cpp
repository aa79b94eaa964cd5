/*
 * Makes room for text labels on a finished sheet and then computes where they go.
 * apply_sheet_annotation_layout sets the title and counter, shifts items below a top band, pushes
 * them apart until their label bands clear each other, and lengthens the sheet.
 * layout_file_name_labels then reads those positions and that length without changing them, so it
 * belongs after the first step. Both take band heights, offsets and horizontal extents from the
 * same helpers, which keeps the reserved space and the drawn boxes in agreement. Label texts come
 * from file names found in the item's fields.
 */
#include "nesting/label_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>

#include "core/ascii.h"
#include "core/utf8.h"

namespace ryn {
namespace {

constexpr float kDefaultSheetWidth = 23.0f;
constexpr float kTextBoxFactor = 1.35f;  // box height per text height: room for descenders
constexpr float kMinBox = 0.01f;

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }
float sheet_width_or_default(float w) { return positive_finite(w) ? w : kDefaultSheetWidth; }
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }  // NaN counts as 0
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }
// The finite check comes first because non_negative alone would let positive infinity through.
float offset_value(float v) { return non_negative(finite_or_zero(v)); }

// A placement string other than the three known words selects neither side, so no band is reserved
// and no label is made.
bool places_above(const std::string& placement) {
  return placement == "top" || placement == "both";
}
bool places_below(const std::string& placement) {
  return placement == "bottom" || placement == "both";
}

float text_box_height(float font_height) {
  return std::max(kTextBoxFactor * clamp_label_text_height(font_height), kMinBox);
}

// The room one item label takes on one side: height 0.25 and offset 0.1 give 1.35 * 0.25 + 0.1 =
// 0.4375.
float item_label_band(const SheetAnnotationSettings& s) {
  return text_box_height(s.item_label_font_height_in) + offset_value(s.item_label_offset_in);
}

float sheet_label_band(const SheetAnnotationSettings& s) {
  return sheet_label_band_height(s) + offset_value(s.sheet_label_offset_in);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Returns a view into `path`, empty when the path ends in a separator.
std::string_view after_last_separator(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The file name of a path read with drive-letter, UNC and either-slash rules.
std::string_view path_file_name(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) &&
      path.find_first_of("/\\", 2) == std::string_view::npos) {
    return {};  // "\\server" is a root name only
  }
  std::string_view name = after_last_separator(path);
  // Equal sizes mean that no separator was found; only then can a drive prefix still be attached
  // to the name.
  if (name.size() == path.size() && path.size() >= 2 && path[1] == ':' && is_ascii_alpha(path[0])) {
    name.remove_prefix(2);  // "C:name"
  }
  return name;
}

// Cut before the last dot, unless there is none or it is the first character.
std::string_view cut_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The rings hold their own y values, so they must move with y_in or the outlines would part from
// the item.
void move_item_down(SheetItem& item, float dy) {
  item.y_in += dy;
  for (auto* rings : {&item.preview_rings, &item.collision_rings}) {
    for (SheetRing& ring : *rings) {
      for (SheetPoint& p : ring) p.y += dy;
    }
  }
}

// Covers the items alone; label bands below them are added by resolve_item_label_collisions.
float items_extent(const Sheet& sheet) {
  float extent = 0.0f;
  for (const SheetItem& item : sheet.items) {
    const float bottom = item.y_in + non_negative(item.height_in);
    if (bottom > extent) extent = bottom;
  }
  return extent;
}

// The area an item claims together with its label bands, widened to the label where that reaches
// further than the item.
struct Box {
  float x0, x1, y0, y1;
};

// Moves items down until their labels touch nothing already placed; returns the length the
// sheet needs.
float resolve_item_label_collisions(Sheet& sheet, const SheetAnnotationSettings& settings, float W,
                                    float top, float gap) {
  const bool above = settings.item_labels_enabled && places_above(settings.item_label_placement);
  const bool below = settings.item_labels_enabled && places_below(settings.item_label_placement);
  if (!above && !below) return items_extent(sheet);

  const float e = item_label_band(settings);
  const float ga = above ? e : 0.0f;
  const float gb = below ? e : 0.0f;
  const float g = offset_value(gap);

  // Sorting indices leaves sheet.items in its own order. Items are settled from the top down and,
  // at equal height, from left to right, so the earlier one keeps its place and the later one
  // gives way.
  std::vector<std::size_t> order(sheet.items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const SheetItem& p = sheet.items[a];
    const SheetItem& q = sheet.items[b];
    if (std::fabs(p.y_in - q.y_in) > 0.0001f) return p.y_in < q.y_in;
    return p.x_in < q.x_in;
  });

  std::vector<Box> occupied;
  float max_y1 = 0.0f;
  for (std::size_t index : order) {
    SheetItem& item = sheet.items[index];
    // Items without a usable size neither move nor claim space here; layout_file_name_labels skips
    // them by the same test.
    if (!positive_finite(item.width_in) || !positive_finite(item.height_in)) continue;
    const std::string text = sheet_item_label_text(item);
    float lx = item.x_in;
    float lw = 0.0f;
    const bool labelled = settings.item_labels_enabled && !text.empty();
    if (labelled) std::tie(lx, lw) = item_label_extent(item, settings, W, text);
    // Only the vertical range depends on the trial position, so the label extent is computed once
    // outside.
    auto box_at = [&](float y) {
      Box b{item.x_in, item.x_in + non_negative(item.width_in), y - ga,
            y + non_negative(item.height_in) + gb};
      if (labelled) {
        b.x0 = std::min(b.x0, lx);
        b.x1 = std::max(b.x1, lx + lw);
      }
      return b;
    };

    // The label above the item needs ga of room below the top band, so the item cannot start
    // higher than their sum.
    float trial = std::max(ga + top, item.y_in);
    // Each step moves the item below the box it hit, and the trial position only grows, so that
    // box never hits again: one step per occupied box, plus one to confirm, always suffices.
    for (std::size_t step = 0; step <= occupied.size(); ++step) {
      const Box b = box_at(trial);
      const Box* hit = nullptr;
      for (const Box& q : occupied) {
        // The vertical test is one-sided: an item that shares columns with a settled box is sent
        // below it, never fitted in above. The 0.0001 tolerances keep boxes that just touch at the
        // required gap from counting as hits.
        if (q.x0 + 0.0001f < b.x1 + g && b.x0 + 0.0001f < q.x1 + g && b.y0 < q.y1 + g - 0.0001f) {
          hit = &q;
          break;
        }
      }
      if (hit == nullptr) break;
      // Puts the top of the claimed box, not of the item, one gap below the hit: with y1 = 5, g =
      // 0.25 and ga = 0.4375 the item goes to 5.6875 and its box starts at 5.25.
      trial = std::max(trial, hit->y1 + g + ga);
    }
    if (std::fabs(trial - item.y_in) > 0.00001f) move_item_down(item, trial - item.y_in);
    const Box placed = box_at(item.y_in);
    occupied.push_back(placed);
    if (placed.y1 > max_y1) max_y1 = placed.y1;
  }
  // Both values are needed: the boxes include labels below, while items_extent also counts items
  // the loop skipped.
  return std::max(items_extent(sheet), max_y1);
}

}  // namespace

float clamp_label_text_height(float h) {
  // Replaced before the clamp because std::clamp would pass NaN through.
  if (!std::isfinite(h)) h = 0.25f;
  return std::clamp(h, 0.01f, 10.0f);
}

float clamp_label_logo_height(float h) {
  if (!std::isfinite(h)) h = 0.35f;
  return std::clamp(h, 0.01f, 10.0f);
}

// Capped at 45% of the width so that a tenth of the sheet remains between the two margins: at most
// 10.35 on a width of 23.
float label_edge_margin(const SheetAnnotationSettings& settings, float sheet_width_in) {
  const float W = sheet_width_or_default(sheet_width_in);
  return std::min(std::max(0.45f * W, 0.0f),
                  non_negative(finite_or_zero(settings.label_edge_margin_in)));
}

// A logo can only raise the band: text of 0.25 needs 0.3375, and a logo of 0.35 lifts that to
// 0.35. The offset is left out, since sheet_label_band adds it.
float sheet_label_band_height(const SheetAnnotationSettings& settings) {
  float h = text_box_height(settings.sheet_label_font_height_in);
  if (settings.sheet_label_logo_enabled && !settings.sheet_label_logo_path.empty()) {
    h = std::max(h, clamp_label_logo_height(settings.sheet_label_logo_height_in));
  }
  return h;
}

// Returns the left edge and width of the label, cut to the margins. With W = 23, margin 0.5 and an
// item at 0.2 of width 3, the label runs from 0.5 to 3.2, so the result is {0.5, 2.7}.
std::pair<float, float> item_label_extent(const SheetItem& item,
                                          const SheetAnnotationSettings& settings,
                                          float sheet_width_in, const std::string& text) {
  if (text.empty() || !positive_finite(item.width_in)) return {item.x_in, 0.0f};
  const float W = sheet_width_or_default(sheet_width_in);
  const float m = label_edge_margin(settings, W);
  const float left = std::max(m, item.x_in);
  const float right = std::min(std::max(W - m, m), item.x_in + item.width_in);
  if (left + 0.0001f < right) return {left, right - left};
  // The item lies outside the band between the edge margins: label over its own width.
  const float g = std::clamp(item.x_in, 0.0f, W);
  // The part left of the sheet is cut off: an item at -0.2 of width 0.5 gives g = 0 and width 0.3.
  return {g, std::max(std::min(g + item.width_in, item.x_in + item.width_in) - g, 0.0f)};
}

// Drops folders and the last extension, so "a/b.tar.gz" becomes "b.tar". Text that is not valid
// UTF-8, or whose stem comes out empty, is cut at separators alone; a bare "C:" therefore stays
// "C:".
std::string file_name_label_text(std::string_view path) {
  if (path.empty()) return {};
  if (is_valid_utf8(path)) {
    const std::string_view name = path_file_name(path);
    // Without this exception cut_extension would turn ".." into ".".
    const std::string_view stem = (name == "." || name == "..") ? name : cut_extension(name);
    if (!stem.empty()) return std::string(stem);
  }
  return std::string(cut_extension(after_last_separator(path)));
}

// The first field that yields a non-empty label wins; the id is the last resort, and the result
// may still be empty.
std::string sheet_item_label_text(const SheetItem& item) {
  for (const std::string* text : {&item.display_name, &item.image_path, &item.source_id}) {
    std::string label = file_name_label_text(*text);
    if (!label.empty()) return label;
  }
  return file_name_label_text(item.id);
}

// Keeps the aspect ratio and returns {0, 0} for unusable sizes. A 4 by 2 source in a 3 by 1 box
// has a = 2, so width is min(2, 3) = 2 and height is 1.
std::pair<float, float> fit_aspect_into_box(float sw, float sh, float bw, float bh) {
  if (!positive_finite(sw) || !positive_finite(sh) || !positive_finite(bw) ||
      !positive_finite(bh)) {
    return {0.0f, 0.0f};
  }
  const float a = sw / sh;
  // Two valid sizes can still have a ratio that overflows to infinity or underflows to 0.
  if (!positive_finite(a)) return {0.0f, 0.0f};
  float width = std::min(a * bh, bw);
  float height = width / a;
  // Rounding in the division can leave the height slightly above the box, so both sides are then
  // taken from bh.
  if (height > bh) {
    width = a * bh;
    height = bh;
  }
  return {std::clamp(width, 0.0f, bw), std::clamp(height, 0.0f, bh)};
}

std::vector<SheetLabel> layout_file_name_labels(const Sheet& sheet,
                                                const SheetAnnotationSettings& settings,
                                                float sheet_width_in) {
  std::vector<SheetLabel> labels;
  if (sheet.items.empty()) return labels;
  const float W = sheet_width_or_default(sheet_width_in);
  const float m = label_edge_margin(settings, W);
  // Shared style for both kinds: 0 marks an item label, 1 the sheet label. The mask keeps the low
  // 24 bits of the colour.
  auto styled = [&](std::int32_t kind) {
    SheetLabel label;
    label.kind = kind;
    label.color_rgb = static_cast<std::uint32_t>(settings.label_color_rgb) & 0x00FFFFFFu;
    label.font_family = settings.label_font_family;
    label.bold = settings.label_bold;
    label.italic = settings.label_italic;
    label.underline = settings.label_underline;
    return label;
  };

  if (settings.item_labels_enabled) {
    const float box_h = text_box_height(settings.item_label_font_height_in);
    const float offset = offset_value(settings.item_label_offset_in);
    const bool above = places_above(settings.item_label_placement);
    const bool below = places_below(settings.item_label_placement);
    for (const SheetItem& item : sheet.items) {
      if (!positive_finite(item.width_in) || !positive_finite(item.height_in)) continue;
      std::string text = sheet_item_label_text(item);
      if (text.empty()) continue;
      const auto [lx, lw] = item_label_extent(item, settings, W, text);
      if (!(lw > 0.0f)) continue;
      SheetLabel label = styled(0);
      label.text = std::move(text);
      label.x_in = lx;
      label.width_in = lw;
      label.height_in = box_h;
      label.font_height_in = clamp_label_text_height(settings.item_label_font_height_in);
      // With "both", the same label is pushed twice and differs only in y_in.
      if (above) {
        label.y_in = std::max(item.y_in - offset - box_h, 0.0f);
        labels.push_back(label);
      }
      if (below) {
        label.y_in = std::max(item.y_in + item.height_in + offset, 0.0f);
        labels.push_back(label);
      }
    }
  }

  if (settings.sheet_label_enabled) {
    std::string text = sheet.title;
    if (text.empty()) {
      // The early return for an empty sheet guarantees that items[0] exists.
      text = sheet.items.size() >= 2 ? std::string("Nest") : sheet_item_label_text(sheet.items[0]);
    }
    if (settings.sheet_label_counter_enabled && sheet.count > 1) {
      // The index counts from 0, so index 1 of 3 reads "2 of 3"; widening it first keeps the + 1
      // from overflowing.
      text += "  " + std::to_string(static_cast<std::int64_t>(sheet.index) + 1) + " of " +
              std::to_string(sheet.count);
    }
    if (!text.empty()) {
      const float band = sheet_label_band_height(settings);
      const bool logo =
          settings.sheet_label_logo_enabled && !settings.sheet_label_logo_path.empty();
      SheetLabel label = styled(1);
      label.text = std::move(text);
      label.logo_path = settings.sheet_label_logo_path;
      label.x_in = m;
      label.width_in = std::max(W - 2.0f * m, 0.01f);
      label.height_in = band;
      label.font_height_in = clamp_label_text_height(settings.sheet_label_font_height_in);
      label.has_logo = logo;
      label.logo_height_in =
          logo ? clamp_label_logo_height(settings.sheet_label_logo_height_in) : 0.0f;
      if (places_above(settings.sheet_label_placement)) {
        label.y_in = 0.0f;
        labels.push_back(label);
      }
      if (places_below(settings.sheet_label_placement)) {
        // Sits at the very end of the sheet, in the space apply_sheet_annotation_layout added:
        // length 50 and band 0.35 give y = 49.65.
        label.y_in = std::max(sheet.length_in - band, 0.0f);
        labels.push_back(label);
      }
    }
  }
  return labels;
}

// A given title wins, then one already on the sheet, then a default. The shifts and bands are
// added to the current values, so a second call on the same sheet would add them again.
void apply_sheet_annotation_layout(Sheet& sheet, const SheetAnnotationSettings& settings,
                                   float sheet_width_in, const std::string& title,
                                   std::int32_t index, std::int32_t count, float gap_in) {
  if (!title.empty()) {
    sheet.title = title;
  } else if (sheet.title.empty()) {
    sheet.title = sheet.items.size() == 1 ? sheet_item_label_text(sheet.items[0]) : "Nest";
  }
  sheet.index = index;
  sheet.count = count;
  // An empty sheet still gets its title and counter, but its length stays as it was.
  if (sheet.items.empty()) return;

  const float W = sheet_width_or_default(sheet_width_in);
  const float band = sheet_label_band(settings);
  const float top =
      settings.sheet_label_enabled && places_above(settings.sheet_label_placement) ? band : 0.0f;
  const float bottom =
      settings.sheet_label_enabled && places_below(settings.sheet_label_placement) ? band : 0.0f;
  if (top > 0.0f) {
    for (SheetItem& item : sheet.items) {
      // The small negative limit lets items that rounding put just above 0 move with the rest.
      if (item.y_in >= -0.0002f) move_item_down(item, top);
    }
    sheet.length_in += top;
  }
  const float needed = resolve_item_label_collisions(sheet, settings, W, top, gap_in);
  sheet.length_in = std::max(sheet.length_in, needed);
  // Added after the collisions are resolved, so the bottom band lies below the lowest item label.
  if (bottom > 0.0f) sheet.length_in += bottom;
}

}  // namespace ryn
