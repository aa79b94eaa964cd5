#pragma once

// Coverage contours: a coarse grid of which cells of a source's print area hold visible pixels
// (from alpha or a spot-white channel) turned into the polygon a vector nest places the source
// by. The proxy hull encloses every covered cell of the grid as read, carries a one-cell safety
// margin and has a bounded number of vertices; beside it comes an outline for drawing. Any step
// that fails gives the rectangle fallback: the whole print rectangle with a reason and message.
//
// Polygons are in inches, relative to the top-left corner of the source's crop, x right along
// the pixel columns and y down along the rows. Lattice point (i, j) of a cols x rows grid maps to
// (i * print_width / cols, j * print_height / rows).
//
// A grid is cols x rows bytes, row-major (cell (c, r) at r * cols + c), 0 empty, anything else
// covered. Every function here is pure: it shares no state and runs on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting/polygon_geometry.h"
#include "nesting/sheet_layout.h"

namespace ryn {

using CoverageGrid = std::vector<std::uint8_t>;

struct CoverageContourOptions {
  // A sample covers its cell when its value (after inversion for spot white) is above this.
  std::uint8_t coverage_threshold = 8;
  std::uint32_t max_grid_side = 256;
  // Pixel count above which a large decoded-raster source with alpha is read through a sampled
  // proxy grid instead of every row.
  std::uint64_t proxy_sample_limit = 16'000'000;
  // Most crop pixels read from a source that would have to decode the whole image first.
  std::uint64_t non_native_pixel_limit = 1'000'000;
  // Most bytes asked of a raster source in one read.
  std::uint64_t read_budget_bytes = 16'777'216;
  std::uint64_t vertex_budget = 512;
  double base_tolerance = 0.07874015748031496;  // 2 mm
  double min_size = 0.0001;                     // inches; the hull's area must reach its square
  std::uint32_t speckle_max_cells = 1;          // 0: keep every component
  std::uint32_t closing_radius = 1;             // 0: no closing
  std::uint32_t dilation_radius = 1;            // 0: no safety margin
  std::uint32_t min_morphology_side = 8;        // closing and dilation need both sides this long
  bool allow_spot_white = true;
};

enum class ContourFailureReason : std::uint32_t {
  none = 0,
  invalid_input = 1,
  pdf_source = 2,
  unsupported_source = 3,
  no_coverage_channel = 4,
  scan_too_large = 5,
  coverage_read_failed = 6,
  empty_coverage = 7,
  multiple_components = 8,  // named for callers; extraction never reports it
  invalid_contour = 9,
  vertex_cap = 10,
  contour_too_small = 11,
};

// "none", "invalid input", ..., "unknown" for a value outside the table.
std::string_view contour_failure_reason_name(ContourFailureReason reason);

struct CoverageComponent {
  std::uint32_t label = 0;  // from 1, in order of discovery
  std::uint64_t cell_count = 0;
};

// The contour of one source. A new record is a fallback with reason invalid_input; the reading
// side fills the crop, source size, coverage flags and counters, extraction completes the rest.
struct CoverageContour {
  NestPolygon contour;           // proxy outer hull (the print rectangle in a fallback)
  NestPolygonSet contour_rings;  // [contour], empty when contour is empty
  NestPolygon preview_outline;
  NestPolygonSet preview_rings;  // [preview_outline], empty when it is empty
  bool fallback = true;
  ContourFailureReason failure_reason = ContourFailureReason::invalid_input;
  std::string message;
  PixelCrop crop;  // the crop actually read, after clamping
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  std::uint32_t grid_columns = 0;
  std::uint32_t grid_rows = 0;
  std::uint64_t covered_cells = 0;   // of the grid as read
  std::uint64_t hull_points = 0;     // before vertex-budget fitting
  std::uint64_t contour_points = 0;  // of `contour`
  bool used_alpha = false;
  bool used_spot_white = false;
  bool used_sampled_proxy = false;
  std::uint64_t samples_examined = 0;
  std::uint64_t read_calls = 0;
  double print_width = 0.0;
  double print_height = 0.0;
};

// Completes `record` from the grid. Never throws for bad input: every failure is a fallback.
CoverageContour extract_coverage_contour(const CoverageGrid& grid, std::uint32_t cols,
                                         std::uint32_t rows, double print_width,
                                         double print_height, const CoverageContourOptions& options,
                                         CoverageContour record);

// Turns `record` into the rectangle fallback; the message is the reason's name, then ": " and
// the detail when there is one. An invalid print size leaves every polygon empty.
CoverageContour make_contour_fallback(CoverageContour record, double print_width,
                                      double print_height, ContourFailureReason reason,
                                      std::string_view detail);

// Building blocks of the extraction.

// 4-connected components labelled breadth-first in row-major discovery order. False on a grid
// size mismatch or label overflow.
bool label_coverage_components(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               std::vector<std::uint32_t>& labels,
                               std::vector<CoverageComponent>& components,
                               std::uint64_t& covered_cells);
// The grid without components of at most max_cells cells, unless that would leave nothing.
CoverageGrid remove_small_components(const CoverageGrid& grid, std::uint32_t cols,
                                     std::uint32_t rows, std::uint32_t max_cells);
// Square-window morphology; the window is clipped to the grid for dilation, while erosion counts
// cells outside the grid as empty.
CoverageGrid dilate_coverage_grid(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                                  std::uint32_t radius);
CoverageGrid erode_coverage_grid(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                                 std::uint32_t radius);

struct GridLatticePoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const GridLatticePoint&) const = default;
};
using GridLoop = std::vector<GridLatticePoint>;

// Closed boundary loops of the covered cells in lattice points: outer boundaries with positive
// shoelace area (x right, y down as numbers), holes negative; cells touching only at a corner
// give separate loops. False on a size mismatch, a broken loop or when no loop was found.
bool trace_grid_boundary_loops(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               std::vector<GridLoop>& loops);
// The largest loop in inches without collinear points; empty when it is not a simple ring.
NestPolygon trace_grid_outline(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               double print_width, double print_height);
NestPolygon drop_collinear_points(const NestPolygon& ring, double tolerance);
// Every corner and the centre of every covered cell lies inside or on the ring; false for a grid
// without covered cells.
bool polygon_covers_grid_cells(const NestPolygon& ring, const CoverageGrid& grid,
                               std::uint32_t cols, std::uint32_t rows, double print_width,
                               double print_height);
NestPolygon convex_hull_of_grid_cells(const CoverageGrid& grid, std::uint32_t cols,
                                      std::uint32_t rows, double print_width, double print_height);

// What the proxy fitting steps test a candidate against: the grid as read and the working grid
// after clean-up and margin, both cols x rows.
struct ProxyFitContext {
  const CoverageGrid& grid;
  const CoverageGrid& working;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  double print_width = 0.0;
  double print_height = 0.0;
  const CoverageContourOptions& options;
};

std::optional<NestPolygon> fit_proxy_to_vertex_budget(const NestPolygon& hull,
                                                      const ProxyFitContext& context);
std::optional<NestPolygon> simplify_within_vertex_budget(const NestPolygon& hull,
                                                         const ProxyFitContext& context);
std::optional<NestPolygon> coarsen_and_fit_proxy(const ProxyFitContext& context);
std::optional<NestPolygon> bounding_rectangle_proxy(const NestPolygon& hull,
                                                    const ProxyFitContext& context);

}  // namespace ryn
