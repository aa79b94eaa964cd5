#pragma once

// An independent check of a contour layout with Clipper's integer polygon clipping: the area
// by which two placed copies intersect, and the area by which they intersect after each is grown
// by a little less than half the gap (non-zero only when they come closer than the gap).

#include <cmath>
#include <polyclipping/clipper.hpp>
#include <string>
#include <vector>

#include "nesting/contour_records.h"

namespace ryn::test {

inline constexpr double kClipperScale = 1e6;  // integer units per inch

inline ClipperLib::Paths to_clipper(const NestPolygonSet& rings) {
  ClipperLib::Paths out;
  for (const NestPolygon& ring : rings) {
    ClipperLib::Path path;
    for (const NestPoint& p : ring) {
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale))});
    }
    out.push_back(std::move(path));
  }
  return out;
}

inline double clipper_area_sq_in(const ClipperLib::Paths& paths) {
  double area = 0;
  for (const auto& p : paths) area += std::abs(ClipperLib::Area(p));
  return area / (kClipperScale * kClipperScale);
}

inline double intersection_area(const ClipperLib::Paths& a, const ClipperLib::Paths& b) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(a, ClipperLib::ptSubject, true);
  clipper.AddPaths(b, ClipperLib::ptClip, true);
  ClipperLib::Paths solution;
  clipper.Execute(ClipperLib::ctIntersection, solution, ClipperLib::pftNonZero,
                  ClipperLib::pftNonZero);
  return clipper_area_sq_in(solution);
}

inline ClipperLib::Paths grown(const ClipperLib::Paths& paths, double by_in) {
  ClipperLib::ClipperOffset offset;
  offset.ArcTolerance = 0.0005 * kClipperScale;
  offset.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  offset.Execute(out, by_in * kClipperScale);
  return out;
}

struct LayoutCheck {
  double worst_overlap_sq_in = 0;
  double worst_spacing_overlap_sq_in = 0;
  std::string worst_pair;
};

// Pairs of placements on one sheet, tested by Clipper; the growth stays 1e-4 inch short of half
// the gap so that copies placed exactly at the gap do not count.
inline LayoutCheck check_layout(const ContourSheet& sheet, double gap) {
  LayoutCheck check;
  std::vector<ClipperLib::Paths> shapes;
  std::vector<ClipperLib::Paths> grown_shapes;
  for (const ContourPlacement& p : sheet.placements) {
    shapes.push_back(to_clipper(p.outer_rings));
    if (gap > 2e-4) grown_shapes.push_back(grown(shapes.back(), gap / 2 - 1e-4));
  }
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    for (std::size_t j = i + 1; j < shapes.size(); ++j) {
      const double overlap = intersection_area(shapes[i], shapes[j]);
      if (overlap > check.worst_overlap_sq_in) {
        check.worst_overlap_sq_in = overlap;
        check.worst_pair = sheet.placements[i].copy_id + " / " + sheet.placements[j].copy_id;
      }
      if (!grown_shapes.empty()) {
        const double spacing = intersection_area(grown_shapes[i], grown_shapes[j]);
        if (spacing > check.worst_spacing_overlap_sq_in) {
          check.worst_spacing_overlap_sq_in = spacing;
          check.worst_pair = sheet.placements[i].copy_id + " / " + sheet.placements[j].copy_id;
        }
      }
    }
  }
  return check;
}

}  // namespace ryn::test
