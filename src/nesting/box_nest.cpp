/*
 * Turns a nest request into packed sheets and a limited number of preview sheets. The box run
 * normalises the job, derives the sheet width, checks the sizes, packs rectangles and then builds
 * the previews from aligned and annotated copies, so the stored layout stays as packed. The vector
 * preview loop starts from a layout that already exists in the completion, does no alignment and
 * writes the annotated items back into it. Both loops end in the same conversion, which joins a
 * placed item with its source record. The optional random engine travels as a pointer from the
 * entry to the packer call.
 */
#include "nesting/box_nest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "core/hash.h"
#include "nesting/label_layout.h"
#include "nesting/nesting_layout.h"
#include "settings/effective_job_settings.h"
#include "settings/sheet_width.h"

namespace ryn {
namespace {

using gui::runtime::ProductGuiNestingPreviewCompletion;

// Lower bound for the width and length given to the packer; a max_length_in of 0, for instance,
// becomes 0.01.
constexpr float kMinSheetSize = 0.01f;
constexpr double kFallbackPreviewWidth = 23.0;
constexpr double kFallbackPreviewHeight = 1.0;

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }  // NaN counts as 0

// Signature mixing: FNV-1a steps over whole values, with the system's offset basis.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * kFnv1a64Prime; }
std::uint64_t text_hash(const std::string& text) { return fnv1a64(text, kFnv1a64SystemBasis); }
// Sizes and positions enter the signature in steps of 1/10000 inch: 1.23456 becomes 12346, so
// float noise well below a step rarely changes the result. The signed step gives negative values a
// defined wrap to 64 bits.
std::uint64_t quantised(float v) {
  // The product is taken in single precision, then rounded half away from zero.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lroundf(v * 10000.0f)));
}
// Passing through 32 unsigned bits keeps -1 as 0xFFFFFFFF instead of sign-extending it to 64 set
// bits, which would give another signature.
std::uint64_t zero_extended(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v));
}

std::vector<qtui::PreviewPolygon> widen_rings(const std::vector<SheetRing>& rings) {
  std::vector<qtui::PreviewPolygon> out;
  for (const SheetRing& ring : rings) {
    if (ring.empty()) continue;
    qtui::PreviewPolygon polygon;
    polygon.reserve(ring.size());
    for (const SheetPoint& p : ring) polygon.push_back({p.x, p.y});
    out.push_back(std::move(polygon));
  }
  return out;
}

qtui::PreviewSheetLabel preview_label(const SheetLabel& box) {
  qtui::PreviewSheetLabel label;
  label.text = box.text;
  label.logo_path = box.logo_path;
  label.x_in = box.x_in;
  label.y_in = box.y_in;
  label.width_in = box.width_in;
  label.height_in = box.height_in;
  label.font_height_in = box.font_height_in;
  label.logo_height_in = box.logo_height_in;
  label.color_rgb = box.color_rgb;
  label.font_family = box.font_family;
  label.bold = box.bold;
  label.italic = box.italic;
  label.underline = box.underline;
  label.has_logo = box.has_logo;
  return label;
}

// The kind keeps the ids of the two preview loops apart for the same nest id: "nest:7:sheet:0"
// against "nest:7:vector-sheet:0". The index is zero-based here, while titles count from one.
std::string preview_sheet_id(const std::string& nest_id, const char* kind, std::size_t index) {
  return "nest:" + nest_id + ":" + kind + ":" + std::to_string(index);
}

ProductGuiNestingPreviewCompletion run_box_nest(const NestLayoutRequest& request,
                                                std::mt19937* rng);

// A request for 0 previews counts as 1, and the result never exceeds the sheets that exist: 5
// wanted with 3 sheets gives 3, and no sheets give 0.
std::size_t preview_count(const NestLayoutRequest& request, std::size_t sheets) {
  const std::uint64_t wanted = std::max<std::uint64_t>(request.max_preview_sheets, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, sheets));
}

}  // namespace

// Measures the bounding box of all items and applies one shift to everything, so the distances
// between items stay as packed. An empty sheet, or a W that is not positive and finite, comes back
// unchanged, without margins added to its length.
Sheet align_sheet_items(const Sheet& sheet, const JobSettings& job, float W) {
  Sheet out = sheet;
  if (out.items.empty() || !(W > 0.0f) || !std::isfinite(W)) return out;

  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_x = 0.0f;
  float max_y = 0.0f;
  for (const SheetItem& item : out.items) {
    min_x = std::min(min_x, item.x_in);
    min_y = std::min(min_y, item.y_in);
    max_x = std::max(max_x, item.x_in + std::max(item.width_in, 0.0f));
    max_y = std::max(max_y, item.y_in + std::max(item.height_in, 0.0f));
  }
  if (!(max_x >= min_x) || !(max_y >= min_y)) return out;

  const float content_w = std::max(max_x - min_x, 0.0f);
  const float L = non_negative(job.sheet_margin_left_in);
  const float R = non_negative(job.sheet_margin_right_in);
  const float T = non_negative(job.sheet_margin_top_in);
  const float B = non_negative(job.sheet_margin_bottom_in);
  const float printable = std::max(W - L - R, 0.0f);

  // The film is printed mirrored: "left" is measured from the far edge x = W.
  float target = L;
  // Content wider than the printable width starts at L whatever the mode; the tolerance keeps
  // rounding in the packed width from counting as too wide. With W 23, L 1, R 0.5 and content 10
  // wide, printable is 21.5 and the target is 12 for left, 6.25 for centre and 0.5 for right.
  if (printable + 0.0001f >= content_w) {
    switch (job.sheet_placement_mode) {
      case SheetPlacementMode::AlignLeft:
        target = W - L - content_w;
        break;
      case SheetPlacementMode::AlignCenter:
        target = R + (printable - content_w) * 0.5f;
        break;
      case SheetPlacementMode::AlignRight:
        target = R;
        break;
      default:
        target = L;
        break;
    }
  }
  const float dx = target - min_x;
  const float dy = T - min_y;
  for (SheetItem& item : out.items) {
    item.x_in += dx;
    item.y_in += dy;
    // Rings hold sheet coordinates like the item itself, so they take the same shift; otherwise
    // the contours would no longer lie on their item.
    for (auto* rings : {&item.preview_rings, &item.collision_rings}) {
      for (SheetRing& ring : *rings) {
        for (SheetPoint& p : ring) {
          p.x += dx;
          p.y += dy;
        }
      }
    }
  }
  // The sheet keeps length beyond its last item: with T and B 0.5, items from 0 to 10 and a packed
  // length of 12, the result is the larger of 11 and 13. Clamping both terms to 0 keeps the length
  // from going negative.
  out.length_in =
      std::max(std::max(dy + max_y + B, 0.0f), std::max(dy + sheet.length_in + B, 0.0f));
  return out;
}

std::string format_sheet_title(const std::string& nest_title, std::uint64_t index,
                               double sheet_width_in, double sheet_length_in, DisplayUnits units) {
  std::string title = nest_title.empty() ? std::string("Nest") : nest_title;
  title += " #" + std::to_string(index + 1);
  const bool sized = std::isfinite(sheet_width_in) && sheet_width_in > 0.0 &&
                     std::isfinite(sheet_length_in) && sheet_length_in > 0.0;
  if (sized) {
    title += "  " + format_size_for_display(sheet_width_in, sheet_length_in, units,
                                            default_display_decimals(units));
  }
  return title;
}

// Each step depends on the value before it, so the order of items and fields counts and swapping
// two items normally changes the result. Rings and rotation_degrees take no part. Changing the
// set, order or scale of the mixed fields gives unchanged sheets new signatures, which then differ
// from stored ones.
std::uint64_t sheet_content_signature(const Sheet& sheet) {
  std::uint64_t h = text_hash(sheet.title);
  h = mix(h, kFnv1a64SystemBasis);
  h = mix(h, zero_extended(sheet.index));
  h = mix(h, zero_extended(sheet.count));
  h = mix(h, static_cast<std::uint64_t>(sheet.items.size()));
  h = mix(h, quantised(sheet.length_in));
  for (const SheetItem& item : sheet.items) {
    h = mix(h, text_hash(item.id));
    h = mix(h, text_hash(item.source_id));
    h = mix(h, text_hash(item.image_path));
    h = mix(h, text_hash(item.display_name));
    h = mix(h, quantised(item.x_in));
    h = mix(h, quantised(item.y_in));
    h = mix(h, quantised(item.width_in));
    h = mix(h, quantised(item.height_in));
    h = mix(h, item.rotated ? 1u : 0u);
    h = mix(h, zero_extended(item.page_index));
    h = mix(h, zero_extended(item.page_count));
  }
  return h;
}

// Scales the crop from source pixels to thumbnail pixels and rounds outwards, so pixels touched
// only in part stay inside. With a 4000 px source, a 400 px thumbnail and a crop from 1005 to
// 2995, the result runs from 100 to 300. An empty crop leaves the item's crop fields as they are.
void thumbnail_crop_for_source(qtui::PreviewSheetItem& item, const NestSource& source) {
  const PixelCrop& crop = source.crop;
  if (crop.width == 0 || crop.height == 0) return;
  const qtui::PreviewImage& thumb = source.thumbnail;
  if (thumb.is_valid() && source.source_width_px != 0 && source.source_height_px != 0) {
    const double tw = thumb.width;
    const double th = thumb.height;
    const double sx = tw / source.source_width_px;
    const double sy = th / source.source_height_px;
    const double left = std::clamp(std::floor(crop.x * sx), 0.0, tw);
    const double top = std::clamp(std::floor(crop.y * sy), 0.0, th);
    // The sum is formed in double because the 32-bit x plus width could wrap.
    const double right = std::clamp(std::ceil((double(crop.x) + crop.width) * sx), 0.0, tw);
    const double bottom = std::clamp(std::ceil((double(crop.y) + crop.height) * sy), 0.0, th);
    // A crop outside the image collapses to nothing after clamping and falls through to the copy
    // in source pixels below.
    if (left < right && top < bottom) {
      item.thumbnail_crop_x_px = static_cast<std::int32_t>(left);
      item.thumbnail_crop_y_px = static_cast<std::int32_t>(top);
      item.thumbnail_crop_w_px = static_cast<std::int32_t>(right - left);
      item.thumbnail_crop_h_px = static_cast<std::int32_t>(bottom - top);
      return;
    }
  }
  item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
  item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
  item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
  item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
}

qtui::PreviewSheet build_sheet_layout_result(const Sheet& sheet, const std::string& id,
                                             const std::string& title, float W,
                                             const std::vector<NestSource>& sources,
                                             const SheetAnnotationSettings& annotations,
                                             bool show_debug_contours) {
  std::map<std::string, const NestSource*> by_id;
  for (const NestSource& source : sources) by_id[source.source_id] = &source;  // last wins
  auto find = [&](const std::string& key) -> const NestSource* {
    const auto it = by_id.find(key);
    return it == by_id.end() ? nullptr : it->second;
  };

  qtui::PreviewSheet preview;
  preview.id = id;
  preview.title = title;
  preview.content_signature = sheet_content_signature(sheet);
  preview.raster_authoritative = false;
  preview.width_in = positive_finite(W) ? double(W) : kFallbackPreviewWidth;
  preview.height_in =
      positive_finite(sheet.length_in) ? double(sheet.length_in) : kFallbackPreviewHeight;
  preview.draw_item_frames = !show_debug_contours;

  for (const SheetItem& item : sheet.items) {
    // The negated tests also skip NaN sizes. Skipped items still took part in the signature above,
    // so the preview can list fewer items than it covers.
    if (!(item.width_in > 0.0f) || !(item.height_in > 0.0f)) continue;
    const NestSource* source = find(item.source_id);
    // An item whose source_id is unknown may still match a source by its own id; with neither
    // match, the item is shown from its own fields.
    if (source == nullptr) source = find(item.id);

    qtui::PreviewSheetItem out;
    out.id = item.id.empty() ? item.source_id : item.id;
    out.source_id = item.source_id;
    out.title = source != nullptr && !source->title.empty() ? source->title : out.id;
    out.image_path =
        source != nullptr && !source->image_path.empty() ? source->image_path : item.image_path;
    if (source != nullptr && source->thumbnail.is_valid()) {
      out.thumbnail_image = source->thumbnail;
      out.thumbnail_width_px = source->thumbnail.width;
      out.thumbnail_height_px = source->thumbnail.height;
    }
    out.page_index = item.page_index;
    out.page_count = item.page_count == 0 ? 1 : item.page_count;
    out.x_in = item.x_in;
    out.y_in = item.y_in;
    out.width_in = item.width_in;
    out.height_in = item.height_in;
    out.rotated = item.rotated;
    out.rotation_degrees = item.rotation_degrees;
    out.show_debug_contours = show_debug_contours;
    if (show_debug_contours) {
      out.preview_rings = widen_rings(item.preview_rings);
      out.collision_rings = widen_rings(item.collision_rings);
    }
    // The content size is the one before rotation. Without a source size it is recovered by
    // swapping a rotated box: placed 4 x 6, content 6 x 4.
    if (source != nullptr && source->width_in > 0.0f && source->height_in > 0.0f) {
      out.content_width_in = source->width_in;
      out.content_height_in = source->height_in;
    } else {
      out.content_width_in = item.rotated ? item.height_in : item.width_in;
      out.content_height_in = item.rotated ? item.width_in : item.height_in;
    }
    if (source != nullptr) thumbnail_crop_for_source(out, *source);
    preview.items.push_back(std::move(out));
  }

  for (const SheetLabel& box : layout_file_name_labels(sheet, annotations, W)) {
    preview.labels.push_back(preview_label(box));
  }
  return preview;
}

SheetAnnotationSettings sheet_annotations_for_request(const NestLayoutRequest& request,
                                                      bool keep_item_labels) {
  SheetAnnotationSettings settings = request.sheet_annotations;
  if (!keep_item_labels) settings.item_labels_enabled = false;
  return settings;
}

ProductGuiNestingPreviewCompletion nest_raster_sheets(const NestLayoutRequest& request) {
  return run_box_nest(request, nullptr);
}

ProductGuiNestingPreviewCompletion nest_raster_sheets(const NestLayoutRequest& request,
                                                      std::mt19937& rng) {
  return run_box_nest(request, &rng);
}

NestLayoutResult rectangle_nest_layout(const NestLayoutRequest& request, const JobSettings& job,
                                       float usable, std::int32_t max_sheets, std::mt19937* rng) {
  std::vector<NestItem> items;
  items.reserve(request.sources.size());
  for (const NestSource& source : request.sources) {
    NestItem item;
    item.source_id = source.source_id;
    item.image_path = source.image_path;
    item.width_in = source.width_in;
    item.height_in = source.height_in;
    // A quantity of 0 or less is passed on as 1.
    item.quantity = std::max(source.quantity, 1);
    item.page_index = source.page_index;
    item.page_count = source.page_count == 0 ? 1 : source.page_count;
    item.crop = source.crop;
    item.display_name = source.title;
    items.push_back(std::move(item));
  }
  NestingLayout layout;
  layout.usable_width = std::max(usable, kMinSheetSize);
  layout.max_length = std::max(job.max_length_in, kMinSheetSize);
  layout.gap = non_negative(job.nesting_gap_in);
  layout.max_sheets = max_sheets;
  return rng != nullptr ? layout.compute_nesting_layout(items, *rng)
                        : layout.compute_nesting_layout(items);
}

namespace {

// Random orders from `rng` when given, else from the process-wide engine.
ProductGuiNestingPreviewCompletion run_box_nest(const NestLayoutRequest& request,
                                                std::mt19937* rng) {
  ProductGuiNestingPreviewCompletion completion;
  if (request.sources.empty()) {
    completion.error = "Nest has no source files.";
    return completion;
  }
  // Width, margins and gap below all come from the normalised job; mixing in request.job_settings
  // could give packing and preview different limits.
  const JobSettings job = normalize_job_settings_for_device(request.job_settings);
  const float W = layout_sheet_width_in(job);
  const float usable =
      W - non_negative(job.sheet_margin_left_in) - non_negative(job.sheet_margin_right_in);
  // Also refuses NaN. Margins of 12 and 11 on a 23 inch sheet leave 0 and stop here; without this
  // test the packer would get the 0.01 minimum width.
  if (!(usable > 0.0001f)) {
    completion.error = "Sheet margins leave no printable width.";
    return completion;
  }

  // One bad size refuses the whole nest, before anything is packed, because the sizes go to the
  // packer unchanged.
  for (const NestSource& source : request.sources) {
    if (!positive_finite(source.width_in) || !positive_finite(source.height_in)) {
      completion.error = "Nest source has invalid print size: " + source.title;
      return completion;
    }
  }
  // Stored before the sheets are checked, so the list of unplaced copies is returned with a
  // refusal too.
  completion.layout = rectangle_nest_layout(request, job, usable, kNestMaxSheets, rng);

  const std::vector<Sheet>& sheets = completion.layout.sheets;

  if (sheets.empty()) {
    completion.error = completion.layout.unplaced.empty() ? "Nest produced no sheets."
                                                          : "Nest has no placed items.";
    return completion;
  }

  const std::size_t n = preview_count(request, sheets.size());
  const SheetAnnotationSettings annotations = sheet_annotations_for_request(request, true);
  const auto units = static_cast<DisplayUnits>(request.display_units);
  const auto sheet_count = static_cast<std::int32_t>(sheets.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The aligned, annotated copy is for the preview only; the RIP aligns the layout itself.
    Sheet sheet = align_sheet_items(sheets[i], job, W);
    apply_sheet_annotation_layout(sheet, annotations, W, request.title,
                                  static_cast<std::int32_t>(i), sheet_count,
                                  non_negative(job.nesting_gap_in));
    // Reads the length after alignment and annotation, so the title gives the size of the sheet as
    // previewed.
    const std::string title = format_sheet_title(request.title, i, W, sheet.length_in, units);
    completion.preview_sheets.push_back(
        build_sheet_layout_result(sheet, preview_sheet_id(request.nest_id, "sheet", i), title, W,
                                  request.sources, annotations, false));
  }
  completion.ok = true;
  return completion;
}

}  // namespace

// Replaces earlier previews. Sheets past the preview count are left without annotation, while the
// first ones change in the layout itself, so later users of that layout see the annotated items
// and lengths.
void build_vector_preview_sheets(ProductGuiNestingPreviewCompletion& completion,
                                 const NestLayoutRequest& request, float W) {
  std::vector<Sheet>& sheets = completion.layout.sheets;
  const std::size_t n = preview_count(request, sheets.size());
  completion.preview_sheets.clear();
  const auto started = std::chrono::steady_clock::now();

  const SheetAnnotationSettings annotations = sheet_annotations_for_request(request, false);
  const auto units = static_cast<DisplayUnits>(request.display_units);
  const auto sheet_count = static_cast<std::int32_t>(sheets.size());
  for (std::size_t i = 0; i < n; ++i) {
    Sheet copy = sheets[i];
    apply_sheet_annotation_layout(copy, annotations, W, request.title, static_cast<std::int32_t>(i),
                                  sheet_count, 0.0f);
    // Only these five fields return to the layout. They have to be written before the title and
    // the preview are built, since both read sheets[i].
    sheets[i].items = std::move(copy.items);
    sheets[i].length_in = copy.length_in;
    sheets[i].title = std::move(copy.title);
    sheets[i].index = copy.index;
    sheets[i].count = copy.count;
    const std::string title = format_sheet_title(request.title, i, W, sheets[i].length_in, units);
    completion.preview_sheets.push_back(
        build_sheet_layout_result(sheets[i], preview_sheet_id(request.nest_id, "vector-sheet", i),
                                  title, W, request.sources, annotations, true));
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The cast drops fractions: 1.9 ms is reported as 1.
  completion.report.counters[kReportCounterPreviewMs] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  completion.report.counters[kReportCounterPreviewSheets] = completion.preview_sheets.size();
}

}  // namespace ryn
