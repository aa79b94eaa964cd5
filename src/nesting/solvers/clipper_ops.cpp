/*
 * Moves polygons between inches held as doubles and Clipper's integer grid, and runs offsetting,
 * union, difference and Minkowski sums on that grid. Ring functions go in through to_clipper_path
 * and come out through from_clipper_path, whose cleaning can leave too few points, so they check
 * sizes again afterwards. Path functions stay in grid units and only swap record types through
 * to_lib and from_lib. inset_rings_finely does its own conversion on a finer grid. Nothing is kept
 * between calls, so no order of calls is needed.
 */
#include "nesting/solvers/clipper_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <polyclipping/clipper.hpp>

#include "nesting/solvers/contour_proxy.h"
#include "nesting/solvers/solver_ring_growth.h"

namespace ryn {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;

ClipperLib::Path to_lib(const ClipperPath& path) {
  ClipperLib::Path out;
  out.reserve(path.size());
  for (const ClipperPoint& p : path)
    out.push_back(IntPoint(static_cast<cInt>(p.x), static_cast<cInt>(p.y)));
  return out;
}

ClipperLib::Paths to_lib(const ClipperPaths& paths) {
  ClipperLib::Paths out;
  out.reserve(paths.size());
  for (const ClipperPath& p : paths) out.push_back(to_lib(p));
  return out;
}

ClipperPath from_lib(const ClipperLib::Path& path) {
  ClipperPath out;
  out.reserve(path.size());
  for (const IntPoint& p : path)
    out.push_back({static_cast<std::int64_t>(p.X), static_cast<std::int64_t>(p.Y)});
  return out;
}

ClipperPaths from_lib(const ClipperLib::Paths& paths) {
  ClipperPaths out;
  out.reserve(paths.size());
  for (const ClipperLib::Path& p : paths) out.push_back(from_lib(p));
  return out;
}

}  // namespace

// A half goes towards positive infinity, not away from zero: 0.0125 inch is 12.5 units and gives
// 13, while -0.0125 is -12.5, has floor -13 and gives -12. Rounding a negated value is therefore
// not the same as negating a rounded one.
std::int64_t to_clipper_coordinate(double v) {
  if (!std::isfinite(v)) return 0;
  const double x = v * kClipperUnitsPerInch;
  const double f = std::floor(x);
  // 2^-49 of the magnitude lets values a rounding error below a half still go up.
  const double allowance = std::max(std::abs(x), 1.0) * 1.7763568394002505e-15;
  double r = (x - f) + allowance >= 0.5 ? f + 1.0 : f;
  // Far beyond Clipper's range anyway; keep the conversion defined.
  r = std::clamp(r, -9.0e18, 9.0e18);
  return static_cast<std::int64_t>(r);
}

ClipperPath to_clipper_path(const NestPolygon& ring) {
  ClipperPath out;
  out.reserve(ring.size());
  for (const NestPoint& p : ring) {
    // to_clipper_coordinate would turn a non-finite value into 0 and pull the ring towards an
    // axis, so the whole point is skipped.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    out.push_back({to_clipper_coordinate(p.x), to_clipper_coordinate(p.y)});
  }
  // The comparison is made after rounding, so ends that differ by less than the grid also close
  // the ring: 1.0001 and 1.0004 both become 1000.
  if (out.size() >= 2 && out.back() == out.front()) out.pop_back();
  return out;
}

NestPolygon from_clipper_path(const ClipperPath& path) {
  NestPolygon ring;
  ring.reserve(path.size());
  for (const ClipperPoint& p : path) {
    ring.push_back({static_cast<double>(p.x) / kClipperUnitsPerInch,
                    static_cast<double>(p.y) / kClipperUnitsPerInch});
  }
  return clean_polygon(ring);
}

NestPolygon orient_polygon_ccw(const NestPolygon& ring) {
  if (ring.size() >= 3 && polygon_signed_area(ring) < 0.0) return {ring.rbegin(), ring.rend()};
  return ring;
}

NestPolygon clipper_offset_ring(const NestPolygon& ring, double distance) {
  // A distance this small would move nothing on the grid, and returning here also spares the ring
  // the rounding to 0.001 inch.
  if (std::abs(distance) <= 1e-9) return clean_polygon(ring);
  const NestPolygon c = clean_polygon(ring);
  const ClipperPath p = to_clipper_path(c);
  if (p.size() < 3) return c;

  // With a mitre limit of 2 a corner may reach twice the distance. A right angle needs about 1.41
  // times, so rectilinear rings keep sharp corners. The second value, the arc tolerance, matters
  // only for round joins, which are not used here.
  ClipperLib::ClipperOffset offset(2.0, 300.0);
  offset.AddPath(to_lib(p), is_rectilinear_ring(c) ? ClipperLib::jtMiter : ClipperLib::jtSquare,
                 ClipperLib::etClosedPolygon);
  ClipperLib::Paths solution;
  offset.Execute(solution, distance * kClipperUnitsPerInch);
  if (solution.empty()) return c;

  NestPolygon kept;
  double kept_area = -1.0;
  // Shrinking can split a ring at a narrow neck, and growing can close a notch into a hole, so the
  // solution may hold several paths. Only the one with the largest absolute area is kept; on a tie
  // the first wins.
  for (const ClipperLib::Path& path : solution) {
    const NestPolygon r = orient_polygon_ccw(from_clipper_path(from_lib(path)));
    if (r.size() < 3) continue;
    const double area = std::abs(polygon_signed_area(r));
    if (kept.empty() || area > kept_area) {
      kept = r;
      kept_area = area;
    }
  }
  if (kept.empty()) return c;
  NestPolygon result = orient_polygon_ccw(remove_collinear_vertices(kept));
  return result.size() >= 3 ? result : c;
}

// Winding matters to the result: rings of the same direction merge, while a clockwise ring inside
// a counter-clockwise one cuts a hole under the non-zero rule.
NestPolygonSet clipper_union_rings(const NestPolygonSet& rings) {
  ClipperPaths paths;
  for (const NestPolygon& ring : rings) {
    ClipperPath p = to_clipper_path(ring);
    if (p.size() >= 3) paths.push_back(std::move(p));
  }
  if (paths.empty()) return {};
  ClipperPaths solution;
  if (!clipper_union_paths(paths, solution)) return {};
  clipper_clean_paths(solution, 0.1);
  NestPolygonSet out;
  for (const ClipperPath& path : solution) {
    NestPolygon r = from_clipper_path(path);
    // Holes have negative area, hence the absolute value. The smallest grid triangle covers half a
    // square unit, 0.0000005 square inch, and passes, so the limit removes only rings without real
    // area.
    if (r.size() >= 3 && std::abs(polygon_signed_area(r)) > 1e-9) out.push_back(std::move(r));
  }
  return out;
}

// Sums a with b mirrored through the origin, which gives the moves of b that make the two meet,
// then adds b's first vertex to turn moves into positions. Along x, with a from 0 to 2 and b from
// 5 to 6 starting at 5, the sum runs from -6 to -3 and the result from -1 to 2: at -1 b ends where
// a begins, at 2 it begins where a ends.
NestPolygonSet outside_nfp_by_minkowski(const NestPolygon& a, const NestPolygon& b) {
  ClipperPath pa = to_clipper_path(a);
  ClipperPath pb = to_clipper_path(b);
  if (pa.size() < 3 || pb.size() < 3) return {};
  // Mirroring happens after rounding, so the mirrored ring is exact; halves would round
  // differently if the inches were negated first.
  for (ClipperPoint& p : pb) {
    p.x = -p.x;
    p.y = -p.y;
  }
  ClipperLib::Path lib_a = to_lib(pa);
  ClipperLib::Path lib_b = to_lib(pb);
  // The parallelograms of the sum only sweep the boundaries past each other; what they enclose
  // is part of the sum unless it is a true pocket. Each operand moved by a vertex of the other
  // lies inside the sum and fills every enclosed area that is not a pocket, so a hole left after
  // the union is a place where b fits without touching a.
  if (!ClipperLib::Orientation(lib_a)) ClipperLib::ReversePath(lib_a);
  // Both operands must wind the positive way, or their moved copies would cancel the sweep's
  // winding where they overlap and open false holes.
  if (!ClipperLib::Orientation(lib_b)) ClipperLib::ReversePath(lib_b);
  ClipperLib::Paths sweep;
  ClipperLib::MinkowskiSum(lib_a, lib_b, sweep, true);
  if (sweep.empty()) return {};
  ClipperLib::Path a_moved = lib_a;
  for (IntPoint& p : a_moved) {
    p.X += lib_b.front().X;
    p.Y += lib_b.front().Y;
  }
  ClipperLib::Path b_moved = lib_b;
  for (IntPoint& p : b_moved) {
    p.X += lib_a.front().X;
    p.Y += lib_a.front().Y;
  }
  ClipperLib::Clipper clipper;
  // Strictly simple output: an outer boundary and a hole that touch come back as two paths,
  // never as one path that runs round both.
  clipper.StrictlySimple(true);
  clipper.AddPaths(sweep, ClipperLib::ptSubject, true);
  clipper.AddPath(a_moved, ClipperLib::ptSubject, true);
  clipper.AddPath(b_moved, ClipperLib::ptSubject, true);
  // The tree form records which holes belong to which outer boundary; a flat list of paths would
  // lose that.
  ClipperLib::PolyTree tree;
  if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero,
                       ClipperLib::pftNonZero)) {
    return {};
  }

  // The sum of two connected shapes is connected: keep the largest outer boundary and its holes.
  const ClipperLib::PolyNode* outer = nullptr;
  double outer_area = 0.0;
  for (const ClipperLib::PolyNode* node : tree.Childs) {
    if (node->IsHole()) continue;
    const double area = std::abs(ClipperLib::Area(node->Contour));
    if (!outer || area > outer_area) {
      outer = node;
      outer_area = area;
    }
  }
  if (!outer) return {};
  const double dx = b.front().x;
  const double dy = b.front().y;
  // Strictly simple output keeps vertices where edges meet in a straight line; drop them.
  const auto cleaned = [](const ClipperLib::Path& path) {
    ClipperLib::Path c;
    // The distance is in grid units, so 0.1 means 0.0001 inch.
    ClipperLib::CleanPolygon(path, c, 0.1);
    return from_clipper_path(from_lib(c));
  };
  NestPolygon ring = orient_polygon_ccw(cleaned(outer->Contour));
  if (ring.size() < 3) return {};
  NestPolygonSet out{translate_polygon(ring, dx, dy)};
  for (const ClipperLib::PolyNode* hole : outer->Childs) {
    NestPolygon h = cleaned(hole->Contour);
    if (h.size() < 3) continue;
    // Making the ring counter-clockwise first means the reversal gives a clockwise hole whichever
    // way Clipper returned it.
    h = orient_polygon_ccw(h);
    std::reverse(h.begin(), h.end());
    out.push_back(translate_polygon(h, dx, dy));
  }
  return out;
}

NestPolygonSet inset_rings_finely(const NestPolygonSet& rings, double distance) {
  // A finer grid than the solver's own, so the inset is not lost in the rounding.
  constexpr double kScale = 1.0e6;
  NestPolygonSet out;
  for (const NestPolygon& ring : rings) {
    const NestPolygon c = clean_polygon(ring);
    if (c.size() < 3) continue;
    ClipperLib::Path path;
    path.reserve(c.size());
    for (const NestPoint& p : c) {
      path.push_back(IntPoint(static_cast<cInt>(std::llround(p.x * kScale)),
                              static_cast<cInt>(std::llround(p.y * kScale))));
    }
    if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
    ClipperLib::ClipperOffset offset(10.0, 0.25 * kScale);
    offset.AddPath(path, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    // A negative delta shrinks the ring. An inset of 0.0004 inch is 400 units on this grid but
    // would be only 0.4 of a unit at 1000 per inch.
    offset.Execute(solution, -distance * kScale);
    bool any = false;
    for (const ClipperLib::Path& s : solution) {
      // Paths with negative orientation are holes; skipping them keeps the output
      // counter-clockwise.
      if (s.size() < 3 || !ClipperLib::Orientation(s)) continue;
      NestPolygon r;
      r.reserve(s.size());
      for (const IntPoint& p : s) {
        r.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
      }
      // A ring that splits at a neck adds several pieces, and one with under three points after
      // cleaning adds none, so output indices need not match input indices.
      out.push_back(std::move(r));
      any = true;
    }
    // A ring thinner than twice the distance keeps its own outline.
    if (!any) out.push_back(c);
  }
  return out;
}

// The distance is in grid units, not inches. A path that collapses stays in the list as an empty
// path, so callers must check sizes.
void clipper_clean_paths(ClipperPaths& paths, double distance) {
  ClipperLib::Paths lib = to_lib(paths);
  ClipperLib::CleanPolygons(lib, distance);
  paths = from_lib(lib);
}

// The area is signed and in square grid units: a counter-clockwise square of one inch gives
// 1000000, a clockwise one -1000000.
double clipper_path_area(const ClipperPath& path) { return ClipperLib::Area(to_lib(path)); }

// The subjects are copied into Clipper's types before out is written, so the same vector may serve
// as both. On failure out is emptied, leaving no stale paths.
bool clipper_union_paths(const ClipperPaths& subjects, ClipperPaths& out) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(to_lib(subjects), ClipperLib::ptSubject, true);
  ClipperLib::Paths solution;
  if (!clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero,
                       ClipperLib::pftNonZero)) {
    out.clear();
    return false;
  }
  out = from_lib(solution);
  return true;
}

// Clips of the same direction may overlap without being united first, since the non-zero rule
// counts covered ground once. Clips of opposite direction cancel where they overlap.
bool clipper_difference_paths(const ClipperPaths& subjects, const ClipperPaths& clips,
                              ClipperPaths& out) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(to_lib(subjects), ClipperLib::ptSubject, true);
  clipper.AddPaths(to_lib(clips), ClipperLib::ptClip, true);
  ClipperLib::Paths solution;
  if (!clipper.Execute(ClipperLib::ctDifference, solution, ClipperLib::pftNonZero,
                       ClipperLib::pftNonZero)) {
    out.clear();
    return false;
  }
  out = from_lib(solution);
  return true;
}

}  // namespace ryn
