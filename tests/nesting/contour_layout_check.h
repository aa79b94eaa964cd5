#pragma once

// An independent check of a contour layout. It shares no geometry code with the solvers: every
// placed copy is rebuilt from the input polygon of its part and the placement's rotation and
// position (the rotated rings moved so that their bounds start at the placement's x and y), and
// Clipper on a grid of a millionth of an inch then measures
// - overlap: two copies on one sheet that reach into each other deeper than the tolerance,
// - gap: two copies closer than the gap less twice the grid (each grown ring is on the grid),
// - containment: a copy outside the sheet (width across, maximum length along the roll),
// - bookkeeping: every copy placed or unplaced exactly once, at most `max_sheets` sheets.
// The tolerance is the solvers' grid (0.001 inch): no-fit polygons are rounded to it, so copies
// set edge to edge may meet within that much.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <polyclipping/clipper.hpp>
#include <string>
#include <vector>

#include "nesting/contour_records.h"

namespace ryn::test {

struct CheckedPart {
  std::string id;
  NestPolygonSet rings;  // outer rings as the part came in
  int qty = 1;
  NestPolygonSet holes;  // material-free holes inside the outer ring
};

// From a ContourPart (named by `id`) or a solver part (named by `name`).
template <typename Part>
CheckedPart checked_part(const Part& p) {
  CheckedPart out;
  if constexpr (requires { p.id; }) {
    out.id = p.id;
  } else {
    out.id = p.name;
  }
  out.rings = p.components.empty() ? NestPolygonSet{p.contour} : p.components;
  out.qty = p.qty;
  out.holes = p.holes;
  return out;
}

template <typename Parts>
std::vector<CheckedPart> checked_parts(const Parts& parts) {
  std::vector<CheckedPart> out;
  for (const auto& p : parts) out.push_back(checked_part(p));
  return out;
}

struct ContourLayoutLimits {
  double sheet_width = 0.0;
  double max_length = 0.0;
  double gap = 0.0;
  int max_sheets = 0;       // 0: not checked
  double tolerance = 0.001;  // inch: overlap depth and containment
  // Gap shortfall: each part's ring is grown by half the gap on the 0.001-inch grid, so two grown
  // rings set edge to edge keep the gap within twice the grid.
  double gap_tolerance = 0.002;
  // The contour solvers report the copies of later sheets moved along y by the used lengths of
  // the sheets before them; the deterministic vector nesting reports each sheet from 0.
  bool stacked = true;
};

struct ContourLayoutReport {
  std::vector<std::string> problems;
  double worst_overlap_sq_in = 0.0;  // intersection area of the worst overlapping pair
  std::size_t placed = 0;
  std::size_t pairs_tested = 0;
};

namespace layout_check_detail {

inline constexpr double kScale = 1e6;

inline ClipperLib::Path to_path(const NestPolygon& ring, bool hole = false) {
  ClipperLib::Path path;
  for (const NestPoint& p : ring) {
    path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
                    static_cast<ClipperLib::cInt>(std::llround(p.y * kScale))});
  }
  if (ClipperLib::Orientation(path) == hole) ClipperLib::ReversePath(path);
  return path;
}

inline ClipperLib::Paths offset(const ClipperLib::Paths& paths, double by_in) {
  ClipperLib::ClipperOffset o(10.0, 0.0002 * kScale);
  o.AddPaths(paths, by_in < 0 ? ClipperLib::jtMiter : ClipperLib::jtRound,
             ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  o.Execute(out, by_in * kScale);
  return out;
}

inline double area_sq_in(const ClipperLib::Paths& paths) {
  double a = 0.0;
  for (const auto& p : paths) a += ClipperLib::Area(p);
  return std::abs(a) / (kScale * kScale);
}

inline double intersection_sq_in(const ClipperLib::Paths& a, const ClipperLib::Paths& b) {
  ClipperLib::Clipper c;
  c.AddPaths(a, ClipperLib::ptSubject, true);
  c.AddPaths(b, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  c.Execute(ClipperLib::ctIntersection, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return area_sq_in(out);
}

struct Item {
  std::string id;
  ClipperLib::Paths shape;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The part's rings (and holes) turned by `degrees` about the origin and moved so that the outer
// rings' bounds start at (x, y).
inline Item rebuild(const std::string& id, const NestPolygonSet& rings, const NestPolygonSet& holes,
                    double degrees, double x, double y) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const auto turn = [&](const NestPolygon& ring) {
    NestPolygon r;
    for (const NestPoint& p : ring) r.push_back({p.x * c - p.y * s, p.x * s + p.y * c});
    return r;
  };
  double min_x = INFINITY, min_y = INFINITY;
  NestPolygonSet outer;
  for (const NestPolygon& ring : rings) {
    outer.push_back(turn(ring));
    for (const NestPoint& p : outer.back()) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
    }
  }
  Item item;
  item.id = id;
  item.min_x = item.min_y = INFINITY;
  item.max_x = item.max_y = -INFINITY;
  for (NestPolygon& ring : outer) {
    for (NestPoint& p : ring) {
      p.x += x - min_x;
      p.y += y - min_y;
      item.min_x = std::min(item.min_x, p.x);
      item.min_y = std::min(item.min_y, p.y);
      item.max_x = std::max(item.max_x, p.x);
      item.max_y = std::max(item.max_y, p.y);
    }
    item.shape.push_back(to_path(ring));
  }
  for (const NestPolygon& hole : holes) {
    NestPolygon h = turn(hole);
    for (NestPoint& p : h) {
      p.x += x - min_x;
      p.y += y - min_y;
    }
    if (h.size() >= 3) item.shape.push_back(to_path(h, true));
  }
  return item;
}

}  // namespace layout_check_detail

inline ContourLayoutReport check_contour_layout(const std::vector<ContourSheet>& sheets,
                                                const std::vector<UnplacedContour>& unplaced,
                                                const std::vector<CheckedPart>& parts,
                                                const ContourLayoutLimits& limits) {
  namespace d = layout_check_detail;
  ContourLayoutReport report;
  auto say = [&](const std::string& text) {
    if (report.problems.size() < 20) report.problems.push_back(text);
  };
  std::map<std::string, const CheckedPart*> by_id;
  std::size_t expected = 0;
  for (const CheckedPart& p : parts) {
    by_id[p.id] = &p;
    expected += static_cast<std::size_t>(std::max(p.qty, 0));
  }
  if (limits.max_sheets > 0 && sheets.size() > static_cast<std::size_t>(limits.max_sheets)) {
    say(std::to_string(sheets.size()) + " sheets, more than the limit of " +
        std::to_string(limits.max_sheets));
  }
  std::map<std::string, int> seen;
  const double tol = limits.tolerance;
  double origin = 0.0;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    std::vector<d::Item> items;
    for (const ContourPlacement& p : sheets[s].placements) {
      ++seen[p.copy_id];
      const auto it = by_id.find(p.part_id);
      if (it == by_id.end()) {
        say("placement " + p.copy_id + " names an unknown part " + p.part_id);
        continue;
      }
      items.push_back(
          d::rebuild(p.copy_id, it->second->rings, it->second->holes, p.rotation, p.x, p.y));
      const d::Item& item = items.back();
      if (item.min_x < -tol || item.max_x > limits.sheet_width + tol ||
          item.min_y - origin < -tol || item.max_y - origin > limits.max_length + tol) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "sheet %zu: %s outside the sheet (x %.4f..%.4f, y %.4f..%.4f from %.4f)", s,
                      p.copy_id.c_str(), item.min_x, item.max_x, item.min_y, item.max_y, origin);
        say(buf);
      }
    }
    report.placed += items.size();
    std::vector<ClipperLib::Paths> inset;
    std::vector<ClipperLib::Paths> grown;
    for (const d::Item& item : items) {
      inset.push_back(d::offset(item.shape, -tol / 2));
      if (limits.gap > limits.gap_tolerance) {
        grown.push_back(d::offset(item.shape, (limits.gap - limits.gap_tolerance) / 2));
      }
    }
    const double reach = std::max(limits.gap, 0.0) + tol;
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (std::size_t j = i + 1; j < items.size(); ++j) {
        const d::Item& a = items[i];
        const d::Item& b = items[j];
        if (a.min_x > b.max_x + reach || b.min_x > a.max_x + reach || a.min_y > b.max_y + reach ||
            b.min_y > a.max_y + reach) {
          continue;
        }
        ++report.pairs_tested;
        char buf[256];
        if (d::intersection_sq_in(inset[i], inset[j]) > 1e-10) {
          const double area = d::intersection_sq_in(a.shape, b.shape);
          report.worst_overlap_sq_in = std::max(report.worst_overlap_sq_in, area);
          std::snprintf(buf, sizeof buf, "sheet %zu: %s and %s overlap by %.6f sq in", s,
                        a.id.c_str(), b.id.c_str(), area);
          say(buf);
        } else if (!grown.empty() && d::intersection_sq_in(grown[i], grown[j]) > 1e-10) {
          // Their distance, by bisection on the growth that keeps them apart.
          double lo = 0.0, hi = limits.gap - limits.gap_tolerance;
          for (int k = 0; k < 14; ++k) {
            const double mid = (lo + hi) / 2;
            const bool apart = d::intersection_sq_in(d::offset(a.shape, mid / 2),
                                                     d::offset(b.shape, mid / 2)) <= 1e-10;
            (apart ? lo : hi) = mid;
          }
          std::snprintf(buf, sizeof buf,
                        "sheet %zu: %s and %s are %.4f apart, closer than the gap %.4f", s,
                        a.id.c_str(), b.id.c_str(), lo, limits.gap);
          say(buf);
        }
      }
    }
    if (limits.stacked) origin += std::max(sheets[s].used_length, 0.0);
  }
  for (const UnplacedContour& u : unplaced) ++seen[u.copy_id];
  std::size_t total = 0;
  for (const auto& [id, n] : seen) {
    total += static_cast<std::size_t>(n);
    if (n != 1) say("copy " + id + " occurs " + std::to_string(n) + " times");
  }
  if (total != expected) {
    say(std::to_string(total) + " copies placed or unplaced, " + std::to_string(expected) +
        " expected");
  }
  return report;
}

// The problems as one text for a test failure message.
inline std::string layout_problems(const ContourLayoutReport& report) {
  std::string out;
  for (const std::string& p : report.problems) out += p + "\n";
  return out;
}

}  // namespace ryn::test
