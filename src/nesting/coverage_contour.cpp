/*
 * Turns a grid of covered and uncovered cells into one simple polygon in print units that contains
 * the covered cells and has a limited number of vertices. extract_coverage_contour drives the
 * work: it labels the connected parts, cleans up a working copy of the grid, traces its boundary
 * (or takes the convex hull), then hands that ring to the fitting functions. Those try
 * simplification first, then coarser grids for large sparse shapes, then a rectangle, and accept a
 * candidate only if it covers both the input grid and the working one. Lattice steps use integers,
 * and coordinates become lengths only when a ring is built. A failure replaces the polygons with
 * the full print rectangle plus a reason. Functions share no state beyond their arguments, with
 * ProxyFitContext carrying the common ones through the fitting.
 */
#include "nesting/coverage_contour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <utility>

namespace ryn {
namespace {

// drop_collinear_points applies this one number both as a distance, for duplicates and the box
// test, and as a bound on a cross product, which is an area.
constexpr double kCollinearTolerance = 1e-10;
constexpr double kMinPrintSize = 1e-9;

// NaN, infinity and sizes at or below the bound all fail. make_contour_fallback uses the same
// test, so a size refused here also gets no fallback rectangle.
bool valid_print_size(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w > kMinPrintSize && h > kMinPrintSize;
}

// The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits and match an
// empty grid. A zero side does match an empty grid, so callers that need cells test for that
// themselves.
bool grid_matches(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows) {
  return static_cast<std::uint64_t>(cols) * rows == grid.size();
}

bool has_covered_cell(const CoverageGrid& grid) {
  return std::any_of(grid.begin(), grid.end(), [](std::uint8_t v) { return v != 0; });
}

// Cell corners and traced rings both get their coordinates here, so a cell's right side and its
// neighbour's left side are the same double. The 64-bit index lets callers pass x + 1 without
// wrapping. With a width of 10 and 4 columns, index 1 gives 2.5.
double lattice_x(std::uint64_t i, double print_width, std::uint32_t cols) {
  return static_cast<double>(i) * print_width / cols;
}

double lattice_y(std::uint64_t j, double print_height, std::uint32_t rows) {
  return static_cast<double>(j) * print_height / rows;
}

// point_in_polygon(ring, p, 1) for many points against one ring. The ring is cleaned once and
// its edges are sorted into horizontal bands: an edge can only decide a point (on it within the
// tolerance, or crossed by the point's ray) when the point's y lies within the edge's y range
// widened by the tolerance, computed exactly as point_on_segment computes it. Bands are a
// monotone function of y, so each point meets every edge that can decide it and the same
// per-edge tests give the same answer as the plain test, in a fraction of the time.
class RingCoverageTester {
 public:
  explicit RingCoverageTester(const NestPolygon& input) : ring_(clean_polygon(input)) {
    const std::size_t n = ring_.size();
    // A degenerate ring leaves the index unbuilt; inside_or_on repeats this size test before it
    // reads offsets_.
    if (n < 3) return;
    std::vector<double> lo(n), hi(n);
    base_ = std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t e = 0; e < n; ++e) {
      const NestPoint& a = ring_[e];
      const NestPoint& b = ring_[(e + 1) % n];
      lo[e] = std::min(a.y, b.y) - kGeometryEpsilon;
      hi[e] = std::max(a.y, b.y) + kGeometryEpsilon;
      base_ = std::min(base_, lo[e]);
      top = std::max(top, hi[e]);
    }
    // Long vertical edges land in many bands; fewer bands keep the index near the ring's size.
    std::size_t bands = std::clamp<std::size_t>(n, 1, 4096);
    // Halves the band count until the index is small enough, at the latest with one band. With
    // 4096 edges the limit is 8 * 4096 + 65536 = 98304 entries, while 100 edges spanning all 4096
    // bands would alone need 409600.
    for (;;) {
      set_bands(bands, top);
      std::size_t entries = 0;
      for (std::size_t e = 0; e < n; ++e) entries += band_of(hi[e]) - band_of(lo[e]) + 1;
      if (entries <= 8 * n + 65536 || bands == 1) break;
      bands /= 2;
    }
    // A counting sort in two passes. Counts go one slot to the right, so the running sum turns
    // them into start positions: bands holding 2, 0 and 3 edges give offsets 0, 2, 2, 5. The fill
    // pass advances a copy of the starts, because offsets_ must stay intact for lookups.
    offsets_.assign(bands_ + 1, 0);
    for (std::size_t e = 0; e < n; ++e) {
      for (std::size_t k = band_of(lo[e]); k <= band_of(hi[e]); ++k) ++offsets_[k + 1];
    }
    for (std::size_t k = 0; k < bands_; ++k) offsets_[k + 1] += offsets_[k];
    edges_.resize(offsets_[bands_]);
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t e = 0; e < n; ++e) {
      for (std::size_t k = band_of(lo[e]); k <= band_of(hi[e]); ++k) edges_[fill[k]++] = e;
    }
  }

  bool inside_or_on(NestPoint p) const {
    const std::size_t n = ring_.size();
    if (n < 3 || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    // A y above or below the ring lands in the first or last band. That is harmless, as the tests
    // below still use the real coordinates.
    const std::size_t k = band_of(p.y);
    const std::size_t begin = offsets_[k];
    const std::size_t end = offsets_[k + 1];
    // The boundary pass has to finish before any crossing is counted. Cell corners often lie
    // exactly on a traced ring, where the crossing count alone could go either way.
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t e = edges_[i];
      if (point_on_segment(p, ring_[e], ring_[(e + 1) % n], kGeometryEpsilon)) return true;
    }
    bool inside = false;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t e = edges_[i];
      const NestPoint& pi = ring_[(e + 1) % n];
      const NestPoint& pj = ring_[e];
      // The half-open comparison counts a vertex shared by two edges once and skips horizontal
      // edges, so the division never has a zero divisor. For the point (1, 1) and an edge from (4,
      // 0) to (4, 2), the crossing is at x = 4, and 1 < 4 flips the result.
      if ((p.y < pi.y) != (p.y < pj.y) &&
          p.x < (pj.x - pi.x) * (p.y - pi.y) / (pj.y - pi.y) + pi.x) {
        inside = !inside;
      }
    }
    return inside;
  }

 private:
  void set_bands(std::size_t bands, double top) {
    bands_ = bands;
    height_ = (top - base_) / static_cast<double>(bands);
    // The negated test also catches NaN. A single band then holds all the edges, which is slower
    // but gives the same answers, and it ends the halving loop in the constructor because n
    // entries are within its limit.
    if (!(height_ > 0.0) || !std::isfinite(height_)) {
      bands_ = 1;
      height_ = 1.0;
    }
  }

  // The range is checked while the value is still a double, because converting an out-of-range
  // double to an integer is undefined. NaN falls into band 0. The constructor and the lookup must
  // both use this function, or a point could miss an edge that decides it.
  std::size_t band_of(double y) const {
    const double f = std::floor((y - base_) / height_);
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(bands_ - 1)) return bands_ - 1;
    return static_cast<std::size_t>(f);
  }

  NestPolygon ring_;
  double base_ = 0.0;
  double height_ = 1.0;
  std::size_t bands_ = 1;
  // Band k owns edges_[offsets_[k]] up to, but not including, edges_[offsets_[k + 1]]. Edge e runs
  // from ring_[e] to the next point, wrapping at the end.
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> edges_;
};

NestPolygon lattice_ring_to_inches(const GridLoop& loop, std::uint32_t cols, std::uint32_t rows,
                                   double print_width, double print_height) {
  NestPolygon ring;
  ring.reserve(loop.size());
  for (const GridLatticePoint& p : loop) {
    ring.push_back({lattice_x(p.x, print_width, cols), lattice_y(p.y, print_height, rows)});
  }
  return ring;
}

// The shoelace sum, left undivided so it stays an exact integer. The unit square (0,0), (1,0),
// (1,1), (0,1) gives 2. The sign shows the direction of travel, so holes traced by
// trace_grid_boundary_loops come out negative.
__int128 lattice_twice_area(const GridLoop& loop) {
  __int128 sum = 0;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    const GridLatticePoint& a = loop[i];
    const GridLatticePoint& b = loop[(i + 1) % n];
    sum += static_cast<__int128>(a.x) * b.y - static_cast<__int128>(b.x) * a.y;
  }
  return sum;
}

// Neither test stands for the other. Dilation and closing add cells to the working grid, while
// speckle removal, and closing near the grid border, can take away cells that the input grid has.
bool covers_both(const NestPolygon& ring, const ProxyFitContext& c) {
  return polygon_covers_grid_cells(ring, c.working, c.cols, c.rows, c.print_width,
                                   c.print_height) &&
         polygon_covers_grid_cells(ring, c.grid, c.cols, c.rows, c.print_width, c.print_height);
}

// Vertex budgets come from the options and may be huge; clamping at the maximum keeps the derived
// limits from wrapping to small numbers.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_double(std::uint64_t a) { return saturating_add(a, a); }

// The shared screening of a proxy candidate's starting ring (collinear points dropped): a simple
// ring of at least the minimum size that covers both grids.
struct ScreenedHull {
  NestPolygon ring;
  PolygonBounds bounds;
  double area = 0.0;
};

std::optional<ScreenedHull> screen_hull(const NestPolygon& hull, const ProxyFitContext& c) {
  ScreenedHull s;
  s.ring = drop_collinear_points(hull, kCollinearTolerance);
  s.bounds = polygon_bounds(s.ring);
  s.area = std::abs(polygon_signed_area(s.ring));
  const double min_size = c.options.min_size;
  // covers_both comes last because it tests up to five points for each covered cell of two grids.
  // A min_size of 0.5 asks for a width and height of at least 0.5 and an area of at least 0.25.
  if (s.ring.size() < 3 || !is_simple_polygon(s.ring) || !s.bounds.valid ||
      min_size > s.bounds.width() || min_size > s.bounds.height() || min_size * min_size > s.area ||
      !covers_both(s.ring, c)) {
    return std::nullopt;
  }
  return s;
}

// The simplification tolerances tried, ascending: a third of a cell, 0.5, 1 and 1.5 mm, the base
// tolerance and a geometric series from it up to the print size.
std::vector<double> tolerance_ladder(const ProxyFitContext& c) {
  // The factor applied is 0.35 of the shorter cell side: a 10 x 10 print with 100 columns and 50
  // rows has cells of 0.1 by 0.2, giving 0.035. The lower bound of 1 on the counts avoids dividing
  // by zero.
  const double cell = std::min(c.print_width / std::max<std::uint32_t>(c.cols, 1),
                               c.print_height / std::max<std::uint32_t>(c.rows, 1)) *
                      0.35;
  const double t0 = c.options.base_tolerance > 0.0 ? c.options.base_tolerance : cell;
  std::vector<double> ladder;
  // Near-duplicates are skipped because each rung costs a simplification and possibly a coverage
  // test. Repeats do occur: t0 equals the cell value when no base tolerance is set, and the series
  // below starts at t0 again.
  const auto add = [&ladder](double t) {
    if (!std::isfinite(t) || !(t > 0.0)) return;
    t = std::max(t, 1e-8);
    for (double existing : ladder) {
      if (std::abs(existing - t) <= 1e-8) return;
    }
    ladder.push_back(t);
  };
  add(cell);
  // Lengths are in inches: 0.5 / 25.4 = 0.019685, and the next two are 1 and 1.5 mm.
  add(0.01968503937007874);
  add(0.03937007874015748);
  add(0.05905511811023623);
  add(t0);
  const double largest = std::max(c.print_width, c.print_height);
  double t = t0;
  // From t0 = 0.02 this adds 0.03, 0.045 and so on. Twelve rounds end at about 86 times t0, so the
  // series may stop well before the print size.
  for (int round = 0; round < 12 && t <= largest; ++round) {
    add(t);
    t *= 1.5;
  }
  // simplify_within_vertex_budget takes the first rung that fits, so ascending order makes it pick
  // the one that changes the shape least.
  std::sort(ladder.begin(), ladder.end());
  return ladder;
}

// A cols x rows grid halved in both directions: a cell is covered when any of the up to four
// cells it merges is covered.
CoverageGrid halve_grid(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                        std::uint32_t half_cols, std::uint32_t half_rows) {
  CoverageGrid out(static_cast<std::size_t>(half_cols) * half_rows, 0);
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < cols; ++x) {
      if (grid[static_cast<std::size_t>(y) * cols + x] != 0) {
        // The caller rounds the halves up, so an odd last column keeps a cell of its own: 5
        // columns become 3, and column 4 goes to index 2. Coverage can only grow in this step.
        out[static_cast<std::size_t>(y / 2) * half_cols + x / 2] = 1;
      }
    }
  }
  return out;
}

}  // namespace

// The returned views point at string literals, so they stay valid for the whole run.
// make_contour_fallback uses them as the start of its message.
std::string_view contour_failure_reason_name(ContourFailureReason reason) {
  switch (reason) {
    case ContourFailureReason::none:
      return "none";
    case ContourFailureReason::invalid_input:
      return "invalid input";
    case ContourFailureReason::pdf_source:
      return "PDF source";
    case ContourFailureReason::unsupported_source:
      return "unsupported source";
    case ContourFailureReason::no_coverage_channel:
      return "no alpha/coverage channel";
    case ContourFailureReason::scan_too_large:
      return "scan too large";
    case ContourFailureReason::coverage_read_failed:
      return "coverage read failed";
    case ContourFailureReason::empty_coverage:
      return "empty coverage";
    case ContourFailureReason::multiple_components:
      return "multiple coverage components";
    case ContourFailureReason::invalid_contour:
      return "invalid contour";
    case ContourFailureReason::vertex_cap:
      return "vertex cap";
    case ContourFailureReason::contour_too_small:
      return "contour too small";
  }
  return "unknown";
}

// Works on the record passed by value, so diagnostics already filled in, such as the grid size and
// covered cell count, survive. A message reads, for example, "empty coverage: no covered cells
// above threshold".
CoverageContour make_contour_fallback(CoverageContour record, double print_width,
                                      double print_height, ContourFailureReason reason,
                                      std::string_view detail) {
  record.fallback = true;
  record.failure_reason = reason;
  record.message = std::string(contour_failure_reason_name(reason));
  if (!detail.empty()) {
    record.message += ": ";
    record.message += detail;
  }
  record.contour.clear();
  record.contour_rings.clear();
  record.preview_outline.clear();
  record.preview_rings.clear();
  // Without a usable print size the rings stay empty, and the size and point count stay as they
  // were passed in, so a fallback record can have no contour at all.
  if (valid_print_size(print_width, print_height)) {
    record.print_width = print_width;
    record.print_height = print_height;
    record.contour = make_rectangle_polygon(print_width, print_height);
    record.contour_rings = {record.contour};
    record.preview_outline = record.contour;
    record.preview_rings = {record.preview_outline};
    record.contour_points = 4;
  }
  return record;
}

// A breadth-first flood fill over side neighbours; cells touching only at a corner get different
// labels. Labels start at 1 in scan order, 0 marks an uncovered cell, and label k belongs to
// components[k - 1].
bool label_coverage_components(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               std::vector<std::uint32_t>& labels,
                               std::vector<CoverageComponent>& components,
                               std::uint64_t& covered_cells) {
  components.clear();
  covered_cells = 0;
  if (!grid_matches(grid, cols, rows)) {
    labels.clear();
    return false;
  }
  labels.assign(grid.size(), 0);
  std::deque<std::size_t> queue;
  for (std::size_t start = 0; start < grid.size(); ++start) {
    if (grid[start] == 0) continue;
    // Counted before the label test, so cells already reached by an earlier fill are included in
    // the total.
    ++covered_cells;
    if (labels[start] != 0) continue;
    if (components.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    const auto label = static_cast<std::uint32_t>(components.size() + 1);
    std::uint64_t count = 1;
    labels[start] = label;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::size_t cell = queue.front();
      queue.pop_front();
      const std::uint32_t x = static_cast<std::uint32_t>(cell % cols);
      const std::uint32_t y = static_cast<std::uint32_t>(cell / cols);
      const auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
        const std::size_t n = static_cast<std::size_t>(ny) * cols + nx;
        if (grid[n] == 0 || labels[n] != 0) return;
        // The label is set when a cell is queued, not when it is taken out, so no cell can enter
        // the queue twice.
        labels[n] = label;
        ++count;
        queue.push_back(n);
      };
      if (x + 1 < cols) visit(x + 1, y);
      if (x > 0) visit(x - 1, y);
      if (y + 1 < rows) visit(x, y + 1);
      if (y > 0) visit(x, y - 1);
    }
    components.push_back({label, count});
  }
  return true;
}

// Clears components of max_cells cells or fewer. With a limit of 3, components of 500, 3 and 2
// cells leave just the 500. If nothing would be left, the grid comes back unchanged, so this step
// cannot empty a covered grid.
CoverageGrid remove_small_components(const CoverageGrid& grid, std::uint32_t cols,
                                     std::uint32_t rows, std::uint32_t max_cells) {
  if (max_cells == 0 || !grid_matches(grid, cols, rows)) return grid;
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> components;
  std::uint64_t covered = 0;
  if (!label_coverage_components(grid, cols, rows, labels, components, covered) ||
      components.empty()) {
    return grid;
  }
  // Indexed directly by label, hence the extra slot for label 0.
  std::vector<char> small(components.size() + 1, 0);
  bool any = false;
  for (const CoverageComponent& c : components) {
    if (c.cell_count <= max_cells) {
      small[c.label] = 1;
      any = true;
    }
  }
  if (!any) return grid;
  CoverageGrid out = grid;
  bool left = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0) continue;
    if (small[labels[i]]) {
      out[i] = 0;
    } else {
      left = true;
    }
  }
  return left ? out : grid;
}

// Grows coverage by a square of side 2 * radius + 1, cut off at the grid border. Changed grids
// hold only 0 and 1, whatever non-zero values came in.
CoverageGrid dilate_coverage_grid(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                                  std::uint32_t radius) {
  if (radius == 0 || !grid_matches(grid, cols, rows)) return grid;
  // Separable: a covered cell within r along the row, then within r along the column.
  const std::int64_t r = radius;
  CoverageGrid across(grid.size(), 0);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = grid.data() + static_cast<std::size_t>(y) * cols;
    std::uint8_t* dst = across.data() + static_cast<std::size_t>(y) * cols;
    std::int64_t last = -1;  // last covered column seen at or before the window's right edge
    for (std::int64_t x = 0, probe = 0; x < cols; ++x) {
      // probe never moves back, so a row costs the same for any radius. With r = 1 and only column
      // 2 covered, columns 1 to 3 are set; at x = 4 the last covered column, 2, is less than 3, so
      // it stays clear.
      for (; probe < cols && probe <= x + r; ++probe) {
        if (src[probe] != 0) last = probe;
      }
      dst[x] = last >= 0 && last >= x - r ? 1 : 0;
    }
  }
  CoverageGrid out(grid.size(), 0);
  for (std::uint32_t x = 0; x < cols; ++x) {
    std::int64_t last = -1;
    for (std::int64_t y = 0, probe = 0; y < rows; ++y) {
      for (; probe < rows && probe <= y + r; ++probe) {
        if (across[static_cast<std::size_t>(probe) * cols + x] != 0) last = probe;
      }
      out[static_cast<std::size_t>(y) * cols + x] = last >= 0 && last >= y - r ? 1 : 0;
    }
  }
  return out;
}

// Cells beyond the grid count as uncovered, so coverage within the radius of the border is lost: a
// fully covered row of 5 with radius 1 keeps columns 1 to 3.
CoverageGrid erode_coverage_grid(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                                 std::uint32_t radius) {
  if (radius == 0 || !grid_matches(grid, cols, rows)) return grid;
  // Separable: every cell within r along the row is inside and covered, then along the column.
  const std::int64_t r = radius;
  CoverageGrid across(grid.size(), 0);
  // One buffer serves both passes, so it is sized for the longer side.
  std::vector<std::int64_t> runs(std::max(cols, rows));  // covered cells in a run ending here
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = grid.data() + static_cast<std::size_t>(y) * cols;
    std::uint8_t* dst = across.data() + static_cast<std::size_t>(y) * cols;
    std::int64_t run = 0;
    for (std::int64_t x = 0; x < cols; ++x) {
      run = src[x] != 0 ? run + 1 : 0;
      runs[static_cast<std::size_t>(x)] = run;
    }
    for (std::int64_t x = 0; x < cols; ++x) {
      const std::int64_t right = x + r;
      // A run of at least 2r + 1 cells ending at x + r takes in the whole window from x - r to x +
      // r, so one lookup replaces a scan of the window.
      dst[x] = x - r >= 0 && right < cols && runs[static_cast<std::size_t>(right)] >= 2 * r + 1;
    }
  }
  CoverageGrid out(grid.size(), 0);
  for (std::uint32_t x = 0; x < cols; ++x) {
    std::int64_t run = 0;
    for (std::int64_t y = 0; y < rows; ++y) {
      run = across[static_cast<std::size_t>(y) * cols + x] != 0 ? run + 1 : 0;
      runs[static_cast<std::size_t>(y)] = run;
    }
    for (std::int64_t y = 0; y < rows; ++y) {
      const std::int64_t below = y + r;
      out[static_cast<std::size_t>(y) * cols + x] =
          y - r >= 0 && below < rows && runs[static_cast<std::size_t>(below)] >= 2 * r + 1;
    }
  }
  return out;
}

// Collects the cell sides that separate covered from uncovered, then links them end to start into
// closed loops. Outer boundaries and holes run in opposite directions. The result is false, with
// no loops, for a grid without covered cells or when a chain cannot be closed.
bool trace_grid_boundary_loops(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               std::vector<GridLoop>& loops) {
  loops.clear();
  if (!grid_matches(grid, cols, rows) || grid.empty()) return false;
  struct Edge {
    GridLatticePoint from;
    GridLatticePoint to;
  };
  std::vector<Edge> edges;
  const auto covered = [&](std::uint32_t x, std::uint32_t y) {
    return grid[static_cast<std::size_t>(y) * cols + x] != 0;
  };
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < cols; ++x) {
      if (!covered(x, y)) continue;
      // The four sides are directed to go round the cell, right along the top and back along the
      // bottom, so the end of one boundary edge meets the start of another. A lone cell gives one
      // loop of four points.
      if (y == 0 || !covered(x, y - 1)) edges.push_back({{x, y}, {x + 1, y}});
      if (x + 1 == cols || !covered(x + 1, y)) edges.push_back({{x + 1, y}, {x + 1, y + 1}});
      if (y + 1 == rows || !covered(x, y + 1)) edges.push_back({{x + 1, y + 1}, {x, y + 1}});
      if (x == 0 || !covered(x - 1, y)) edges.push_back({{x, y + 1}, {x, y}});
    }
  }
  // The edges leaving each lattice point, in the order appended. Around one point the four
  // cells allow at most two boundary edges to leave it (a corner touch), so two slots suffice.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // There is one more lattice point than cells in each direction. A 3 x 2 grid has 4 x 3 points
  // and 24 slots, and point (1, 2) starts at slot 2 * (2 * 4 + 1) = 18.
  const std::size_t stride = static_cast<std::size_t>(cols) + 1;
  std::vector<std::size_t> leaving(2 * stride * (static_cast<std::size_t>(rows) + 1), kNone);
  const auto slot_of = [&](GridLatticePoint p) { return 2 * (p.y * stride + p.x); };
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const std::size_t s = slot_of(edges[e].from);
    if (leaving[s] == kNone) {
      leaving[s] = e;
    } else if (leaving[s + 1] == kNone) {
      leaving[s + 1] = e;
    } else {
      return false;
    }
  }
  std::vector<char> used(edges.size(), 0);
  for (std::size_t first = 0; first < edges.size(); ++first) {
    if (used[first]) continue;
    GridLoop loop;
    std::size_t e = first;
    for (;;) {
      if (loop.size() >= edges.size()) {
        loops.clear();
        return false;
      }
      loop.push_back(edges[e].from);
      used[e] = 1;
      // A loop ends at the first return to its starting point, which is not stored again. Edges
      // left over at a corner touch start a loop of their own.
      if (edges[e].to == loop.front()) break;
      const std::size_t s = slot_of(edges[e].to);
      std::size_t next = kNone;
      // At a corner touch the earliest appended unused edge is taken, so a loop may pass through
      // one point twice. trace_grid_outline then depends on its simplicity test to refuse such a
      // ring.
      for (std::size_t k = s; k < s + 2; ++k) {
        if (leaving[k] != kNone && !used[leaving[k]]) {
          next = leaving[k];
          break;
        }
      }
      if (next == kNone) {
        loops.clear();
        return false;
      }
      e = next;
    }
    if (loop.size() >= 3) loops.push_back(std::move(loop));
  }
  return !loops.empty();
}

// Keeps just the loop with the largest absolute area, the first one on a tie. Holes and other
// components are dropped, so callers must check coverage themselves. An empty ring means there was
// no loop or the chosen one was not simple.
NestPolygon trace_grid_outline(const CoverageGrid& grid, std::uint32_t cols, std::uint32_t rows,
                               double print_width, double print_height) {
  std::vector<GridLoop> loops;
  if (!trace_grid_boundary_loops(grid, cols, rows, loops)) return {};
  const GridLoop* best = nullptr;
  __int128 best_area = -1;
  for (const GridLoop& loop : loops) {
    __int128 area = lattice_twice_area(loop);
    if (area < 0) area = -area;
    if (area > best_area) {
      best_area = area;
      best = &loop;
    }
  }
  if (best == nullptr || best->size() < 3) return {};
  NestPolygon ring = drop_collinear_points(
      lattice_ring_to_inches(*best, cols, rows, print_width, print_height), kCollinearTolerance);
  if (ring.size() < 3 || !is_simple_polygon(ring)) return {};
  return ring;
}

// Removes non-finite points and near-duplicates, including a last point that repeats the first,
// then strips straight-line points until a pass removes nothing, since a removal gives the
// remaining points new neighbours. The result may have fewer than three points, so callers check
// its size.
NestPolygon drop_collinear_points(const NestPolygon& ring, double tolerance) {
  const double tol2 = tolerance * tolerance;
  const auto dist2 = [](const NestPoint& a, const NestPoint& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
  };
  NestPolygon pts;
  pts.reserve(ring.size());
  for (const NestPoint& p : ring) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (!pts.empty() && dist2(p, pts.back()) <= tol2) continue;
    pts.push_back(p);
  }
  if (pts.size() >= 2 && dist2(pts.back(), pts.front()) <= tol2) pts.pop_back();
  while (pts.size() >= 3) {
    const std::size_t n = pts.size();
    NestPolygon kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const NestPoint& a = pts[(i + n - 1) % n];
      const NestPoint& p = pts[i];
      const NestPoint& b = pts[(i + 1) % n];
      const double cross = (p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x);
      // Zero area alone is not enough to drop a point. For (0,0), (5,0), (2,0) the middle point is
      // in line but beyond both neighbours; it is the tip of a spike, and dropping it would change
      // the shape's extent.
      const bool in_box =
          p.x >= std::min(a.x, b.x) - tolerance && p.x <= std::max(a.x, b.x) + tolerance &&
          p.y >= std::min(a.y, b.y) - tolerance && p.y <= std::max(a.y, b.y) + tolerance;
      if (!(std::abs(cross) <= tolerance && in_box)) kept.push_back(p);
    }
    if (kept.size() == n) break;
    pts = std::move(kept);
  }
  return pts;
}

bool polygon_covers_grid_cells(const NestPolygon& ring, const CoverageGrid& grid,
                               std::uint32_t cols, std::uint32_t rows, double print_width,
                               double print_height) {
  if (ring.size() < 3 || !grid_matches(grid, cols, rows)) return false;
  // Built once for the whole grid, because a fully covered 1000 x 1000 grid asks for five million
  // point tests.
  const RingCoverageTester tester(ring);
  bool any = false;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const double y0 = lattice_y(y, print_height, rows);
    const double y1 = lattice_y(static_cast<std::uint64_t>(y) + 1, print_height, rows);
    for (std::uint32_t x = 0; x < cols; ++x) {
      if (grid[static_cast<std::size_t>(y) * cols + x] == 0) continue;
      any = true;
      const double x0 = lattice_x(x, print_width, cols);
      const double x1 = lattice_x(static_cast<std::uint64_t>(x) + 1, print_width, cols);
      if (!tester.inside_or_on({x0, y0}) || !tester.inside_or_on({x1, y0}) ||
          !tester.inside_or_on({x1, y1}) || !tester.inside_or_on({x0, y1}) ||
          !tester.inside_or_on({(x0 + x1) / 2, (y0 + y1) / 2})) {
        return false;
      }
    }
  }
  // A grid without a covered cell gives false, so an empty grid never counts as covered.
  return any;
}

// Andrew's monotone chain over the corners of the covered cells. It stays on the integer lattice
// until the hull is complete, so rounding cannot affect which points are kept. Unlike the traced
// outline, it spans separate components.
NestPolygon convex_hull_of_grid_cells(const CoverageGrid& grid, std::uint32_t cols,
                                      std::uint32_t rows, double print_width, double print_height) {
  if (!grid_matches(grid, cols, rows)) return {};
  struct P {
    std::int64_t x;
    std::int64_t y;
    bool operator==(const P&) const = default;
  };
  std::vector<P> pts;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < cols; ++x) {
      if (grid[static_cast<std::size_t>(y) * cols + x] == 0) continue;
      const std::int64_t x0 = x, y0 = y;
      pts.insert(pts.end(), {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}});
    }
  }
  if (pts.size() < 3) return {};
  std::sort(pts.begin(), pts.end(),
            [](const P& a, const P& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return {};
  // Lattice coordinates stay far below 2^31, so the cross products are exact in 64 bits.
  const auto cross = [](const P& a, const P& b, const P& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  };
  // The two chains together never store more than twice the number of points.
  std::vector<P> hull(2 * pts.size());
  std::size_t k = 0;
  for (const P& p : pts) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // Builds the returning chain. The last sorted point is already on the hull, so the walk starts
  // one before it, and lower keeps this chain from popping points of the first one.
  for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // The walk ends by storing the starting point again, so the last entry is dropped. For a single
  // cell k ends at 5 and four corners remain.
  hull.resize(k - 1);
  if (hull.size() < 3) return {};
  NestPolygon ring;
  ring.reserve(hull.size());
  for (const P& p : hull) {
    ring.push_back({lattice_x(static_cast<std::uint64_t>(p.x), print_width, cols),
                    lattice_y(static_cast<std::uint64_t>(p.y), print_height, rows)});
  }
  return drop_collinear_points(ring, kCollinearTolerance);
}

// Returns the screened ring unchanged when it already fits, otherwise the first valid
// simplification within the budget. Failing that, it returns a reserve that is valid but over
// budget, so the result can have more vertices than vertex_budget.
std::optional<NestPolygon> simplify_within_vertex_budget(const NestPolygon& hull,
                                                         const ProxyFitContext& c) {
  const std::optional<ScreenedHull> q = screen_hull(hull, c);
  if (!q) return std::nullopt;
  const std::uint64_t budget = c.options.vertex_budget;
  if (q->ring.size() <= budget) return q->ring;
  // A budget of 200 allows a reserve of up to min(456, 400) = 400 points, and one of 1000 allows
  // 1256.
  const std::uint64_t reserve_cap =
      std::max(budget, std::min(saturating_add(budget, 256), saturating_double(budget)));
  std::optional<NestPolygon> reserve;
  for (double t : tolerance_ladder(c)) {
    NestPolygon s = drop_collinear_points(simplify_polygon(q->ring, t, true), kCollinearTolerance);
    // The size tests come first: they are free, the simplicity and coverage tests are not.
    if (s.size() < 3) continue;
    const bool fits = s.size() <= budget;
    // Once a reserve is held, further over-budget rings skip the costly tests. The reserve thus
    // comes from the smallest tolerance that passed.
    if (!fits && (reserve || s.size() > reserve_cap)) continue;
    if (!is_simple_polygon(s) || !covers_both(s, c)) continue;
    if (fits) return s;
    reserve = std::move(s);
  }
  return reserve;
}

// Halves the working grid for up to four rounds and tries to fit the result of each. Candidates
// are still checked against the full-size grids in the context, so a coarse ring cannot lose
// coverage.
std::optional<NestPolygon> coarsen_and_fit_proxy(const ProxyFitContext& c) {
  CoverageGrid k = c.working;
  std::uint32_t cols = c.cols;
  std::uint32_t rows = c.rows;
  for (int round = 0; round < 4; ++round) {
    if (cols == 0 || rows == 0 || !grid_matches(k, cols, rows)) return std::nullopt;
    const std::uint32_t half_cols = cols / 2 + cols % 2;
    const std::uint32_t half_rows = rows / 2 + rows % 2;
    // Halving rounds up, so only a 1 x 1 grid stays the same, and there is nothing coarser to try.
    if (half_cols == cols && half_rows == rows) return std::nullopt;
    CoverageGrid half = halve_grid(k, cols, rows, half_cols, half_rows);
    NestPolygon candidate =
        trace_grid_outline(half, half_cols, half_rows, c.print_width, c.print_height);
    if (candidate.size() < 3 || !covers_both(candidate, c)) {
      candidate =
          convex_hull_of_grid_cells(half, half_cols, half_rows, c.print_width, c.print_height);
    }
    if (std::optional<NestPolygon> fitted = simplify_within_vertex_budget(candidate, c)) {
      return fitted;
    }
    // Very coarse grids are not halved again: 60 x 40 is tried as 30 x 20 and 15 x 10, then the
    // search ends.
    if (std::max(half_cols, half_rows) < 25) return std::nullopt;
    k = std::move(half);
    cols = half_cols;
    rows = half_rows;
  }
  return std::nullopt;
}

std::optional<NestPolygon> bounding_rectangle_proxy(const NestPolygon& hull,
                                                    const ProxyFitContext& c) {
  const std::optional<ScreenedHull> q = screen_hull(hull, c);
  if (!q) return std::nullopt;
  const std::uint64_t budget = c.options.vertex_budget;
  if (budget < 4) return std::nullopt;
  const double bounds_area = q->bounds.area();
  // With a budget above 4 the rectangle is accepted only if the shape fills at least 1 / 1.35,
  // about 74 percent, of it. An area of 80 in bounds of 100 passes (108 >= 100), while 70 does not
  // (94.5). A budget of exactly 4 skips this test.
  const bool nearly_rectangular =
      q->area > 0.0 && bounds_area > 0.0 && 1.35 * q->area >= bounds_area;
  if (budget > 4 && !nearly_rectangular) return std::nullopt;
  const PolygonBounds& b = q->bounds;
  NestPolygon rect = drop_collinear_points(
      {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}},
      kCollinearTolerance);
  if (rect.size() > budget) return std::nullopt;
  if (!is_simple_polygon(rect) || !covers_both(rect, c)) return std::nullopt;
  return rect;
}

// Tries the options from closest fit to loosest and returns the first that succeeds. An empty
// result becomes the vertex_cap failure in extract_coverage_contour.
std::optional<NestPolygon> fit_proxy_to_vertex_budget(const NestPolygon& hull,
                                                      const ProxyFitContext& c) {
  if (std::optional<NestPolygon> simplified = simplify_within_vertex_budget(hull, c)) {
    return simplified;
  }
  const std::uint64_t budget = c.options.vertex_budget;
  const NestPolygon h = drop_collinear_points(hull, kCollinearTolerance);
  const PolygonBounds bounds = polygon_bounds(h);
  const double area = std::abs(polygon_signed_area(h));
  const double bounds_area = bounds.area();
  // A budget of 100 gives max(200, 228) = 228, and one of 200 gives 400. Below that size, or when
  // the shape fills two thirds or more of its bounds, coarsening is skipped.
  const std::uint64_t many = std::max(saturating_double(budget), saturating_add(budget, 128));
  // A large, sparse shape: a coarser grid may trace to a hull the budget can hold.
  if (h.size() > many && bounds.valid && area > 0.0 && bounds_area > 0.0 &&
      bounds_area > 1.5 * area) {
    if (std::optional<NestPolygon> coarse = coarsen_and_fit_proxy(c)) return coarse;
  }
  return bounding_rectangle_proxy(hull, c);
}

// The record comes in with whatever the caller has already noted, such as used_spot_white, and is
// returned completed or turned into a fallback.
CoverageContour extract_coverage_contour(const CoverageGrid& grid, std::uint32_t cols,
                                         std::uint32_t rows, double print_width,
                                         double print_height, const CoverageContourOptions& options,
                                         CoverageContour record) {
  record.grid_columns = cols;
  record.grid_rows = rows;
  // This moves the record away, so its result must be returned at once and record not touched
  // afterwards.
  const auto fail = [&](ContourFailureReason reason, std::string_view detail) {
    return make_contour_fallback(std::move(record), print_width, print_height, reason, detail);
  };
  if (!valid_print_size(print_width, print_height)) {
    return fail(ContourFailureReason::invalid_input, "invalid contour grid geometry");
  }
  record.print_width = print_width;
  record.print_height = print_height;
  if (cols == 0 || rows == 0 || !grid_matches(grid, cols, rows)) {
    return fail(ContourFailureReason::invalid_input, "invalid contour grid geometry");
  }

  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> components;
  std::uint64_t covered = 0;
  if (!label_coverage_components(grid, cols, rows, labels, components, covered)) {
    return fail(ContourFailureReason::invalid_contour, "coverage component labeling failed");
  }
  record.covered_cells = covered;
  if (covered == 0) {
    return fail(ContourFailureReason::empty_coverage, "no covered cells above threshold");
  }
  labels = {};

  CoverageGrid working = grid;
  // components still describes the input grid here and below, so closing runs even if speckle
  // removal has left a single part.
  if (options.speckle_max_cells > 0 && components.size() >= 2) {
    working = remove_small_components(working, cols, rows, options.speckle_max_cells);
  }
  const std::uint32_t morphology_side = std::max<std::uint32_t>(options.min_morphology_side, 1);
  // The size limit covers closing and dilation but not speckle removal. On a small grid a radius
  // of a few cells would be a large share of the shape.
  if (cols >= morphology_side && rows >= morphology_side) {
    if (options.closing_radius > 0 && components.size() >= 2) {
      // Growing and then shrinking by the same radius joins parts up to 2 * radius cells apart.
      // With radius 1, covered columns 3 and 6 grow to 2 to 7 and shrink back to 3 to 6, with the
      // gap filled.
      working =
          erode_coverage_grid(dilate_coverage_grid(working, cols, rows, options.closing_radius),
                              cols, rows, options.closing_radius);
    }
    if (options.dilation_radius > 0) {
      working = dilate_coverage_grid(working, cols, rows, options.dilation_radius);
    }
  }
  // The erosion in closing can clear a thin shape lying along the grid border, so the input grid
  // is used when nothing is left.
  if (!has_covered_cell(working)) working = grid;

  // The working grid must be final at this point, because the ring traced next and the coverage
  // checks have to refer to the same cells.
  const ProxyFitContext context{grid, working, cols, rows, print_width, print_height, options};
  NestPolygon hull = trace_grid_outline(working, cols, rows, print_width, print_height);
  // The outline follows one loop, so a second component outside it fails this test and the convex
  // hull around all parts takes over.
  if (hull.size() < 3 || !covers_both(hull, context)) {
    hull = convex_hull_of_grid_cells(working, cols, rows, print_width, print_height);
  }

  const PolygonBounds bounds = polygon_bounds(hull);
  const double area = std::abs(polygon_signed_area(hull));
  if (hull.size() < 3 || !bounds.valid || options.min_size > bounds.width() ||
      options.min_size > bounds.height() || options.min_size * options.min_size > area) {
    return fail(ContourFailureReason::contour_too_small,
                "proxy outer hull is too small for safe nesting");
  }

  std::optional<NestPolygon> contour = fit_proxy_to_vertex_budget(hull, context);
  if (!contour) {
    return fail(ContourFailureReason::vertex_cap,
                "proxy outer hull exceeds vertex budget after safe simplification");
  }

  // The preview is traced from the input grid, so it shows the shape without closing or dilation,
  // and the vertex budget does not apply to it.
  NestPolygon outline = drop_collinear_points(
      trace_grid_outline(grid, cols, rows, print_width, print_height), kCollinearTolerance);
  if (outline.size() < 3 || !polygon_bounds(outline).valid) outline = hull;

  record.hull_points = hull.size();
  // The size has to be read before the next line moves the polygon out.
  record.contour_points = contour->size();
  record.contour = std::move(*contour);
  record.contour_rings = {record.contour};
  record.preview_outline = std::move(outline);
  record.preview_rings.clear();
  if (!record.preview_outline.empty()) record.preview_rings = {record.preview_outline};
  record.fallback = false;
  record.failure_reason = ContourFailureReason::none;
  record.message = record.used_spot_white ? "white coverage proxy contour extracted"
                                          : "alpha proxy contour extracted";
  return record;
}

}  // namespace ryn
