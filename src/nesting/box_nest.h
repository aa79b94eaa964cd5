#pragma once

// The box nest entry and the sheet layout result: every copy of every source becomes a
// rectangle, box nesting packs them onto sheets, and the first sheets become preview sheets.
// The helpers that turn a ryn::Sheet into a preview sheet and place a sheet's content between
// the job's margins are shared with the vector nest entry and the runtime service.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/nest_request.h"
#include "nesting/preview_sheet.h"
#include "nesting/sheet_layout.h"
#include "settings/job_settings.h"
#include "settings/sheet_annotation.h"

namespace ryn {

// Report counters written outside the vector entry.
inline constexpr std::size_t kReportCounterPreviewMs = 16;
inline constexpr std::size_t kReportCounterPreviewSheets = 46;

// Lays out a box nest. Refusals come back as `error` with `ok` false; copies left unplaced
// while others were placed are no error. `layout.sheets` keep the packer's coordinates.
gui::runtime::ProductGuiNestingPreviewCompletion nest_raster_sheets(
    const NestLayoutRequest& request);
// The same with the random item orders drawn from `rng` (reproducible runs, tests).
gui::runtime::ProductGuiNestingPreviewCompletion nest_raster_sheets(
    const NestLayoutRequest& request, std::mt19937& rng);

// The rectangle layout of the request's copies as the box nest packs them (before alignment):
// each copy a rectangle of its print size on sheets `usable_width` wide, at most `max_sheets` of
// them, the random orders drawn from `rng` (null: the process-wide engine). The request's sources
// must have valid print sizes (the nest entries check them first).
NestLayoutResult rectangle_nest_layout(const NestLayoutRequest& request, const JobSettings& job,
                                       float usable_width, std::int32_t max_sheets,
                                       std::mt19937* rng);

// A copy of the sheet with its content placed between the job's margins (x by the placement
// mode, y from the top margin) and its length grown by the bottom margin.
Sheet align_sheet_items(const Sheet& sheet, const JobSettings& job, float sheet_width_in);

// "<title or Nest> #<index + 1>", then two blanks and the sheet size in display units when the
// width and length are positive and finite.
std::string format_sheet_title(const std::string& nest_title, std::uint64_t index,
                               double sheet_width_in, double sheet_length_in, DisplayUnits units);

// FNV-1a style signature of the sheet's layout; stored in preview_sheets.json.
std::uint64_t sheet_content_signature(const Sheet& sheet);

qtui::PreviewSheet build_sheet_layout_result(const Sheet& sheet, const std::string& id,
                                             const std::string& title, float sheet_width_in,
                                             const std::vector<NestSource>& sources,
                                             const SheetAnnotationSettings& annotations,
                                             bool show_debug_contours);

// Sets the item's thumbnail crop from the source's content crop.
void thumbnail_crop_for_source(qtui::PreviewSheetItem& item, const NestSource& source);

SheetAnnotationSettings sheet_annotations_for_request(const NestLayoutRequest& request,
                                                      bool keep_item_labels);

// The vector nest's preview loop: annotates the first sheets of the completion's layout in
// place and builds their preview sheets (no item labels, debug contours on).
void build_vector_preview_sheets(gui::runtime::ProductGuiNestingPreviewCompletion& completion,
                                 const NestLayoutRequest& request, float sheet_width_in);

}  // namespace ryn
