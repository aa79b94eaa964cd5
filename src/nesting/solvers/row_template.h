#pragma once

// The repeated row template: for six or more copies of one artwork, the fullest row of the
// worker's sheet-by-sheet result (the baseline) becomes a template of slots; a plain shelf layout
// and two families of templated layouts over a range of row pitches are tried on one sheet, and
// the best attempt is then weighed against the baseline by a set of preferences.

#include <cstdint>
#include <limits>
#include <vector>

#include "nesting/solvers/repeated_rows.h"

namespace ryn {

struct RowTemplateSlot {
  double dx = 0.0;  // footprint corner relative to the row's top-left corner
  double dy = 0.0;
  double width = 0.0;
  double height = 0.0;
  double rotation_deg = 0.0;
};

struct RowTemplate {
  std::vector<RowTemplateSlot> slots;
  double height = 0.0;
  double width = 0.0;
};

struct RowTemplateAttempt {
  bool valid = false;
  std::vector<SheetState> sheets;
  std::vector<std::uint64_t> unplaced;
  double base_fitness = std::numeric_limits<double>::infinity();
  double fitness = std::numeric_limits<double>::infinity();
  SheetLayoutMetrics metrics;
  std::uint64_t capacity = 0;
  std::uint64_t rows = 0;
  double height = 0.0;
  double baseline_height = 0.0;
};

RowTemplateAttempt search_row_template(const std::vector<PreparedPlacementPart>& parts,
                                       const std::vector<SheetState>& baseline_sheets,
                                       const PolygonBounds& sheet_bounds, double sheet_area,
                                       double sheet_width, double spacing);

// The worker's state that the decision may replace.
struct RowTemplateBaseline {
  double fitness = 0.0;              // F_b
  std::uint64_t unplaced_count = 0;  // U_b
  std::uint64_t part_count = 0;      // N
  double sheet_width = 0.0;          // W
};

// Returns true when the template is adopted (the caller then takes its sheets, unplaced list and
// base fitness); records the search in `stats` and adds the notes.
bool decide_row_template(const RowTemplateAttempt& best, const RowTemplateBaseline& baseline,
                         std::int64_t search_ms, PlacementWorkerStats& stats);

bool pick_template_row(const std::vector<SheetState>& sheets, double spacing, RowTemplate& out);
bool mirror_row_template(const RowTemplate& row, const std::vector<PreparedPlacementPart>& parts,
                         RowTemplate& out);
bool rotations_match(double a, double b);
bool leftmost_fit_in_row(const SheetState& sheet, const PreparedPlacementPart& part,
                         const PolygonBounds& sheet_bounds, double y, double spacing, double& x_out,
                         double& y_out);
bool part_fits_at(const SheetState& sheet, const PreparedPlacementPart& part,
                  const PolygonBounds& sheet_bounds, double spacing, double x, double y);
bool fill_template_slot(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                        std::vector<bool>& used, const RowTemplateSlot& slot, double row_y,
                        const PolygonBounds& sheet_bounds, double spacing);
std::uint64_t compact_rows_up(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                              const PolygonBounds& sheet_bounds, double spacing);
bool row_shift_fits(const SheetState& sheet, const PlacementRow& row,
                    const std::vector<std::size_t>& earlier,
                    const std::vector<PreparedPlacementPart>& parts,
                    const PolygonBounds& sheet_bounds, double spacing, double dy);

}  // namespace ryn
