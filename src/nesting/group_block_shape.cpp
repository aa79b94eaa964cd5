// Group block descriptions: the silhouette found on a coarse occupancy grid, the larger
// component rings, and the orientations in which a block fits the sheet.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "nesting/grouped_blocks.h"
#include "nesting/placement_transforms.h"

namespace ryn {
namespace {

// Turns a block of placed contours into a GroupBlock record and appends it to a list when at least
// one quarter-turn orientation fits the sheet. build_group_block drives the work: it normalizes
// the block, derives a silhouette and the larger component rings, then has build_block_variants
// test the orientations. The silhouette comes from sampling the collision rings on a coarse grid
// and tracing the borders of the occupied cells, with simpler outlines as fallbacks. Both kinds of
// outline are thinned by reduce_polygon_vertices and measured from the lower corner of the block's
// stored bounds. Counters go into the context's statistics only when the caller asks for them and
// the context has a statistics object.
bool has_finite_point(const NestPolygon& ring) {
  return std::any_of(ring.begin(), ring.end(), [](const NestPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
  });
}

// Grid corner in whole cells, x counting columns and y rows. Integers make equality exact, so a
// traced loop can be recognised as closed, and operator< lets the corner serve as a map key.
struct GridVertex {
  long x = 0;
  long y = 0;
  bool operator<(const GridVertex& o) const { return x != o.x ? x < o.x : y < o.y; }
  bool operator==(const GridVertex&) const = default;
};

}  // namespace

// Simplifies repeatedly with a growing tolerance until the ring meets the budget. The budget is a
// goal, not a guarantee: after ten passes the ring is returned even if it is still larger. Each
// pass starts from the previous result, so deviations from the input can add up.
NestPolygon reduce_polygon_vertices(const NestPolygon& input, std::size_t budget) {
  NestPolygon ring = clean_polygon(input);
  if (ring.size() <= budget) return ring;
  const PolygonBounds b = polygon_bounds(ring);
  const double extent = b.valid ? std::max(b.width(), b.height()) : 1.0;
  // An extent of 640 starts at 2.0 and continues with 3.2 and 5.12; the floor of 0.005 keeps tiny
  // shapes from starting near zero.
  double t = std::max(extent / 320.0, 0.005);
  for (int pass = 0; pass < 10 && ring.size() > budget; ++pass) {
    const NestPolygon simplified = simplify_polygon(ring, t, true);
    NestPolygon candidate;
    for (const NestPoint& p : simplified) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (!candidate.empty() && std::abs(p.x - candidate.back().x) <= 1e-9 &&
          std::abs(p.y - candidate.back().y) <= 1e-9) {
        continue;
      }
      candidate.push_back(p);
    }
    // The ring is implicitly closed, so a last point that repeats the first is removed.
    if (candidate.size() >= 2 && std::abs(candidate.back().x - candidate.front().x) <= 1e-9 &&
        std::abs(candidate.back().y - candidate.front().y) <= 1e-9) {
      candidate.pop_back();
    }
    // A pass that collapses the shape below three points is discarded; the previous ring stays and
    // the next, larger tolerance is tried on it.
    if (candidate.size() >= 3) ring = std::move(candidate);
    t *= 1.6;
  }
  return ring;
}

// Builds the hull as a lower chain from left to right and an upper chain back again. Fewer than
// three distinct points give an empty result, but collinear points pass that check and leave fewer
// than three hull vertices, so callers must check the size.
NestPolygon group_block_convex_hull(const NestPolygon& input) {
  if (input.size() < 3) return {};
  NestPolygon points = input;
  // x within 1e-9 counts as equal and is then ordered by y; an exact sort followed by a y sort of
  // each run of near-equal x keeps the comparison a strict weak order.
  std::sort(points.begin(), points.end(), [](const NestPoint& a, const NestPoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  for (std::size_t start = 0; start < points.size();) {
    std::size_t end = start + 1;
    while (end < points.size() && points[end].x - points[end - 1].x <= 1e-9) ++end;
    std::sort(points.begin() + static_cast<std::ptrdiff_t>(start),
              points.begin() + static_cast<std::ptrdiff_t>(end),
              [](const NestPoint& a, const NestPoint& b) { return a.y < b.y; });
    start = end;
  }
  NestPolygon unique;
  for (const NestPoint& p : points) {
    if (!unique.empty() && std::abs(p.x - unique.back().x) <= 1e-9 &&
        std::abs(p.y - unique.back().y) <= 1e-9) {
      continue;
    }
    unique.push_back(p);
  }
  if (unique.size() < 3) return {};
  // Cross product of a-b and a-p: positive for a left turn. Popping at or below 1e-9 removes right
  // turns as well as nearly collinear points.
  const auto turn = [](const NestPoint& a, const NestPoint& b, const NestPoint& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  };
  NestPolygon hull;
  for (const NestPoint& p : unique) {
    while (hull.size() >= 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 1e-9) hull.pop_back();
    hull.push_back(p);
  }
  // Protects the finished lower chain. With three lower points the limit is 4, so the upper pass
  // can pop only points it added itself and the rightmost point stays as its anchor.
  const std::size_t lower = hull.size() + 1;
  // The rightmost point is already on the hull, so with five points i takes the values 3, 2, 1, 0.
  // Decrementing inside the test keeps the unsigned index from wrapping.
  for (std::size_t i = unique.size() - 1; i-- > 0;) {
    const NestPoint& p = unique[i];
    while (hull.size() >= lower && turn(hull[hull.size() - 2], hull.back(), p) <= 1e-9) {
      hull.pop_back();
    }
    hull.push_back(p);
  }
  // The upper chain ends on the leftmost point, which is also the hull's first vertex.
  hull.pop_back();
  hull = clean_polygon(hull);
  if (polygon_signed_area(hull) < 0) std::reverse(hull.begin(), hull.end());
  return hull;
}

// Treats the rings as a union: one hit is enough, and no ring is subtracted as a hole. The bounds
// test spares the costlier polygon test for distant rings.
bool point_in_polygon_set(const NestPolygonSet& rings, NestPoint p) {
  for (const NestPolygon& ring : rings) {
    const PolygonBounds b = polygon_bounds(ring);
    if (!b.valid) continue;
    if (p.x < b.min_x - 1e-9 || p.x > b.max_x + 1e-9 || p.y < b.min_y - 1e-9 ||
        p.y > b.max_y + 1e-9) {
      continue;
    }
    if (point_in_polygon(ring, p, 1)) return true;
  }
  return false;
}

// Returns an outline in block-local coordinates. The order of preference is a single traced loop,
// a row-by-row staircase, the convex hull of the cell edges and finally the full rectangle. An
// empty result means the bounds are invalid or degenerate. The loop count stays 0 when the
// function returns before tracing.
NestPolygon block_silhouette_contour(const ContourSheet& block, std::size_t budget,
                                     std::uint64_t* loops_out, bool* hull_used) {
  if (loops_out != nullptr) *loops_out = 0;
  if (hull_used != nullptr) *hull_used = false;
  const PolygonBounds b = sheet_stored_bounds(block);
  if (!b.valid) return {};
  const double W = b.width(), H = b.height();
  if (W <= 1e-9 || H <= 1e-9) return {};
  const NestPolygonSet rings = sheet_collision_rings(block);
  if (rings.empty()) return make_rectangle_polygon(W, H);

  const double M = std::max(W, H);
  // The longer side gets 44 cells and the shorter a proportional number, but at least 8. A 100 by
  // 50 block gives 44 by 22 cells; at 100 by 5 the computed 3 rows are raised to 8.
  const long cols = std::clamp<long>(static_cast<long>(std::ceil(W / M * 44.0)), 8, 64);
  const long rows = std::clamp<long>(static_cast<long>(std::ceil(H / M * 44.0)), 8, 64);
  const double cw = W / double(cols), ch = H / double(rows);
  std::vector<char> occupied(static_cast<std::size_t>(cols * rows), 0);
  struct Span {
    long row, first, last;
  };
  std::vector<Span> spans;
  for (long i = 0; i < rows; ++i) {
    long first = -1, last = -1;
    for (long j = 0; j < cols; ++j) {
      const double x0 = b.min_x + double(j) * cw, y0 = b.min_y + double(i) * ch;
      // One hit among the centre and the four quarter points marks the cell, so material that
      // passes between the samples is not seen.
      const NestPoint samples[] = {{x0 + cw / 2, y0 + ch / 2},
                                   {x0 + cw / 4, y0 + ch / 4},
                                   {x0 + 3 * cw / 4, y0 + ch / 4},
                                   {x0 + cw / 4, y0 + 3 * ch / 4},
                                   {x0 + 3 * cw / 4, y0 + 3 * ch / 4}};
      for (const NestPoint& s : samples) {
        if (point_in_polygon_set(rings, s)) {
          occupied[static_cast<std::size_t>(i * cols + j)] = 1;
          if (first < 0) first = j;
          last = j;
          break;
        }
      }
    }
    // A span keeps only the outermost occupied columns, so gaps inside the row are lost here. Rows
    // without a hit get no span.
    if (first >= 0) spans.push_back({i, first, last});
  }
  if (spans.empty()) return make_rectangle_polygon(W, H);

  // Positions outside the grid count as empty, so cells on the grid's rim get border edges too.
  const auto cell = [&](long i, long j) {
    return i >= 0 && j >= 0 && i < rows && j < cols &&
           occupied[static_cast<std::size_t>(i * cols + j)] != 0;
  };
  // Maps each corner to the ends of the edges leaving it. Where two occupied cells touch only
  // diagonally, a corner has two outgoing edges, hence the vector.
  std::map<GridVertex, std::vector<GridVertex>> edges;
  NestPolygon edge_points;
  const auto add_edge = [&](GridVertex a, GridVertex c) {
    edges[a].push_back(c);
    edge_points.push_back({double(a.x) * cw, double(a.y) * ch});
    edge_points.push_back({double(c.x) * cw, double(c.y) * ch});
  };
  for (long i = 0; i < rows; ++i) {
    for (long j = 0; j < cols; ++j) {
      if (!cell(i, j)) continue;
      // The four edges run bottom, right, top, left, keeping the occupied cell on their left when
      // y points up. Sides shared by two occupied cells are skipped, so the remaining edges chain
      // head to tail into closed loops.
      if (!cell(i - 1, j)) add_edge({j, i}, {j + 1, i});
      if (!cell(i, j + 1)) add_edge({j + 1, i}, {j + 1, i + 1});
      if (!cell(i + 1, j)) add_edge({j + 1, i + 1}, {j, i + 1});
      if (!cell(i, j - 1)) add_edge({j, i + 1}, {j, i});
    }
  }

  std::uint64_t closed = 0;
  std::vector<GridVertex> longest;
  // A cell contributes at most four edges, so this limit lies above the number of edges that can
  // exist.
  const long step_limit = 8 * rows * cols;
  while (!edges.empty()) {
    const GridVertex s = edges.begin()->first;
    std::vector<GridVertex> loop{s};
    GridVertex current = s;
    for (long step = 0; step < step_limit; ++step) {
      const auto it = edges.find(current);
      if (it == edges.end() || it->second.empty()) break;
      const GridVertex next = it->second.back();
      // Each step consumes its edge and erases a corner once it has none left. That keeps edges
      // from being walked twice and lets the outer loop end when the map is empty.
      it->second.pop_back();
      if (it->second.empty()) edges.erase(it);
      loop.push_back(next);
      current = next;
      if (current == s) break;
    }
    // The start corner is stored at both ends, so a single cell yields five entries.
    if (loop.size() >= 4 && loop.back() == loop.front()) {
      ++closed;
      if (loop.size() > longest.size()) longest = std::move(loop);
    }
  }
  if (loops_out != nullptr) *loops_out = closed;

  const auto usable = [](const NestPolygon& ring) {
    return ring.size() >= 3 && has_finite_point(ring);
  };
  // Separate groups of cells or an enclosed hole normally produce further loops, and one ring
  // cannot describe those; such blocks go on to the staircase.
  if (closed == 1) {
    NestPolygon ring;
    for (const GridVertex& v : longest) ring.push_back({double(v.x) * cw, double(v.y) * ch});
    NestPolygon reduced = reduce_polygon_vertices(ring, budget);
    if (reduced.size() >= 3 && polygon_bounds(reduced).valid) return reduced;
  }
  // Climbs the left ends of the spans and returns down the right ends, which bridges empty rows
  // and fills holes. A span in row 0 over columns 2 to 5 gives corners (2,0) and (2,1), later
  // (6,1) and (6,0); the right side uses last + 1 because it is the cell's far edge.
  NestPolygon staircase;
  for (const Span& s : spans) {
    staircase.push_back({double(s.first) * cw, double(s.row) * ch});
    staircase.push_back({double(s.first) * cw, double(s.row + 1) * ch});
  }
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    staircase.push_back({double(it->last + 1) * cw, double(it->row + 1) * ch});
    staircase.push_back({double(it->last + 1) * cw, double(it->row) * ch});
  }
  NestPolygon reduced = reduce_polygon_vertices(staircase, budget);
  if (usable(reduced)) return reduced;
  if (edge_points.size() >= 3) {
    NestPolygon hull = reduce_polygon_vertices(group_block_convex_hull(edge_points), budget);
    if (usable(hull)) {
      if (hull_used != nullptr) *hull_used = true;
      return hull;
    }
  }
  return make_rectangle_polygon(W, H);
}

// Returns up to `most` rings, largest first, in the same local frame as the silhouette. Rings that
// are degenerate before or after reduction are left out, so the result may be shorter or empty.
NestPolygonSet block_component_rings(const ContourSheet& block, std::size_t budget,
                                     std::size_t most, std::uint64_t* ring_count,
                                     std::uint64_t* vertex_count) {
  if (ring_count != nullptr) *ring_count = 0;
  if (vertex_count != nullptr) *vertex_count = 0;
  const PolygonBounds b = sheet_stored_bounds(block);
  if (!b.valid || b.width() <= 1e-9 || b.height() <= 1e-9) return {};
  struct Candidate {
    NestPolygon ring;
    double area;
    std::size_t index;
  };
  std::vector<Candidate> candidates;
  const NestPolygonSet rings = sheet_collision_rings(block);
  for (std::size_t i = 0; i < rings.size(); ++i) {
    NestPolygon cleaned = clean_polygon(rings[i]);
    const double area = std::abs(polygon_signed_area(cleaned));
    if (cleaned.size() < 3 || !polygon_bounds(cleaned).valid || area <= 1e-9) continue;
    candidates.push_back({translate_polygon(cleaned, -b.min_x, -b.min_y), area, i});
  }
  if (candidates.empty()) return {};
  // Only the first k candidates survive, so the largest must come first; areas within 1e-9 keep
  // their source order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& c) {
    if (std::abs(a.area - c.area) > 1e-9) return a.area > c.area;
    return a.index < c.index;
  });
  const std::size_t k = std::min(std::max<std::size_t>(most, 1), candidates.size());
  // Guarantees five vertices per ring even for a small budget: 12 rings with a budget of 40 share
  // 60.
  const std::size_t total = std::max(budget, 5 * k);
  std::size_t used = 0;
  NestPolygonSet out;
  for (std::size_t position = 0; position < k; ++position) {
    // Splits what is left evenly over the remaining rings, so unused vertices pass on. With 40 for
    // two rings the first may use 20; if it needs 8, the second gets 32. The test on `used`
    // prevents unsigned underflow when reduction overshoots.
    const std::size_t share = (used < total ? total - used : 5) / (k - position);
    NestPolygon reduced =
        clean_polygon(reduce_polygon_vertices(candidates[position].ring, std::max<std::size_t>(share, 5)));
    if (reduced.size() >= 3 && std::abs(polygon_signed_area(reduced)) > 1e-9) {
      used += reduced.size();
      out.push_back(std::move(reduced));
    }
  }
  if (ring_count != nullptr) *ring_count = out.size();
  if (vertex_count != nullptr) *vertex_count = used;
  return out;
}

// Rotates a copy, leaving the caller's placements untouched, and normalizes only after every
// placement has been turned.
ContourSheet rotated_sheet_copy(const std::vector<ContourPlacement>& placements,
                                double used_length, double degrees) {
  ContourSheet copy{placements, used_length};
  for (ContourPlacement& p : copy.placements) rotate_placement(p, degrees);
  return normalize_block(std::move(copy));
}

// Rebuilds the variants from the block's placements, so those must be set before the call. If none
// fits, the list is left empty and the block's size fields keep their earlier values.
void build_block_variants(const GroupedBlockContext& context, GroupBlock& block,
                          bool count_statistics) {
  block.variants.clear();
  const double usable = context.request.settings.sheet_w;
  for (double rotation : {0.0, 180.0, 90.0, 270.0}) {
    ContourSheet copy = rotated_sheet_copy(block.placements, block.used_length, rotation);
    const PolygonBounds b = sheet_content_bounds(copy);
    if (!b.valid) continue;
    const double w = b.width(), h = b.height();
    // With a sheet width of 1000, a 1200 by 300 block fails at 0 and 180 degrees but passes at 90
    // and 270 if the maximum length allows 1200.
    if (w <= 1e-9 || h <= 1e-9 || w > usable + 1e-9 || h > context.max_length + 1e-9) continue;
    // The offset is the shorter way back to zero: 270 gives 90, the same as a turn of 90.
    const double r = normalize_rotation_degrees(rotation);
    block.variants.push_back(BlockVariant{std::move(copy.placements), copy.used_length, w, h,
                                          w * h, r, std::min(360.0 - r, r)});
    if (count_statistics && context.stats != nullptr) ++context.stats->orientation_variants;
  }
  // Lowest height wins, then the narrower width, then the smaller turn. Since 90 and 270 have
  // equal offsets, the rotation itself settles that tie.
  std::stable_sort(block.variants.begin(), block.variants.end(),
                   [](const BlockVariant& a, const BlockVariant& b) {
                     if (std::abs(a.height - b.height) > 1e-6) return a.height < b.height;
                     if (std::abs(a.width - b.width) > 1e-6) return a.width < b.width;
                     if (std::abs(a.rotation_offset - b.rotation_offset) > 1e-6) {
                       return a.rotation_offset < b.rotation_offset;
                     }
                     return a.rotation < b.rotation;
                   });
  // The block takes its size from the preferred variant, which may be a rotated one.
  if (!block.variants.empty()) {
    block.width = block.variants.front().width;
    block.height = block.variants.front().height;
    block.area = block.variants.front().area;
  }
}

// Takes over the input sheet and either appends a finished record or reports its placements in
// `dropped`. When cancellation is already requested it does neither.
void build_group_block(const GroupedBlockContext& context, std::vector<GroupBlock>& list,
                       ContourSheet input, bool count_statistics,
                       std::vector<UnplacedContour>* dropped) {
  if (context.cancel_requested()) return;
  ContourSheet block = normalize_block(std::move(input));
  GroupBlock record;
  const PolygonBounds b = sheet_content_bounds(block);
  record.width = b.valid ? b.width() : 0.0;
  record.height = b.valid ? b.height() : sheet_used_length(block);
  record.area = record.width * record.height;
  // Matches the position the record gets in the list. A rejected block is not appended, so the
  // next one reuses the number.
  record.index = list.size();
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t loops = 0;
  bool hull_used = false;
  record.silhouette = block_silhouette_contour(block, 40, &loops, &hull_used);
  std::uint64_t ring_count = 0, vertex_count = 0;
  record.components = block_component_rings(block, 40, 12, &ring_count, &vertex_count);
  if (count_statistics && context.stats != nullptr) {
    GroupedBlockStatistics& s = *context.stats;
    // Covers silhouette and components together, cut to whole milliseconds, so a shorter run adds
    // 0.
    s.block_contour_ms += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              started)
            .count());
    s.block_loops += loops;
    s.block_hulls += hull_used ? 1 : 0;
    if (record.silhouette.size() >= 3) {
      ++s.block_contours;
      s.block_vertices += record.silhouette.size();
    }
    s.block_components += ring_count;
    s.block_component_vertices += vertex_count;
  }
  record.silhouette_vertices = record.silhouette.size();
  record.component_count = ring_count;
  record.component_vertices = vertex_count;
  // The outlines above still read the block, so its placements may be moved out only now; the
  // variants below need them in the record.
  record.placements = std::move(block.placements);
  record.used_length = block.used_length;
  build_block_variants(context, record, count_statistics);
  if (!record.variants.empty()) {
    list.push_back(std::move(record));
  } else if (dropped != nullptr) {
    // Every placement of a rejected block is reported separately with the same reason.
    for (const ContourPlacement& p : record.placements) {
      dropped->push_back({p.copy_id, p.part_id, kGroupBlockDoesNotFit});
    }
  }
}

}  // namespace ryn
