#pragma once

// An independent check of a box layout: it shares no code with the packers. It reports every
// pair of items on one sheet that overlap or stand closer than the gap, every item outside the
// usable area, and every copy that is missing or doubled between the sheets and the unplaced list.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"

namespace qelvo_test {

struct LayoutCheckLimits {
  double usable_width = 0.0;
  double max_length = 0.0;
  double gap = 0.0;
  double tolerance = 1e-4;  // float rounding of positions that were added up
  // A box "fits" a width or length with 0.01 inch to spare; the shelf packer places a row's last
  // item by that rule, so it may reach that far past the edge.
  double edge_tolerance = 0.0101;
};

// Returns the problems found, one line each; empty when the layout is sound.
inline std::vector<std::string> check_box_layout(const ryn::NestLayoutResult& result,
                                                 const std::vector<std::string>& expected_ids,
                                                 const LayoutCheckLimits& limits) {
  std::vector<std::string> problems;
  auto say = [&](const std::string& text) { problems.push_back(text); };
  const double tol = limits.tolerance;
  for (std::size_t s = 0; s < result.sheets.size(); ++s) {
    const auto& items = result.sheets[s].items;
    double length = 0.0;
    for (const auto& it : items) {
      const double x0 = it.x_in, y0 = it.y_in;
      const double x1 = x0 + it.width_in, y1 = y0 + it.height_in;
      length = std::max(length, y1);
      if (!(it.width_in > 0.0f) || !(it.height_in > 0.0f)) say("empty item " + it.id);
      const double edge = limits.edge_tolerance;
      if (x0 < -tol || y0 < -tol || x1 > limits.usable_width + edge ||
          y1 > limits.max_length + edge) {
        say("item " + it.id + " outside the usable area on sheet " + std::to_string(s));
      }
      const double cw = it.rotated ? it.content_height_in : it.content_width_in;
      const double ch = it.rotated ? it.content_width_in : it.content_height_in;
      // The footprint is the content size turned as flagged, at most clipped by 0.01 inch.
      if (std::fabs(cw - it.width_in) > 0.0101 || std::fabs(ch - it.height_in) > 0.0101) {
        say("item " + it.id + " footprint does not match its size and rotation");
      }
    }
    if (std::fabs(length - result.sheets[s].length_in) > tol) {
      say("sheet " + std::to_string(s) + " used length differs from its items");
    }
    for (std::size_t a = 0; a < items.size(); ++a) {
      for (std::size_t b = a + 1; b < items.size(); ++b) {
        const auto& p = items[a];
        const auto& q = items[b];
        // Separation along each axis (negative when the projections overlap).
        const double sx = std::max(double(q.x_in) - (double(p.x_in) + p.width_in),
                                   double(p.x_in) - (double(q.x_in) + q.width_in));
        const double sy = std::max(double(q.y_in) - (double(p.y_in) + p.height_in),
                                   double(p.y_in) - (double(q.y_in) + q.height_in));
        const double separation = std::max(sx, sy);
        if (separation < limits.gap - tol) {
          char buf[200];
          std::snprintf(buf, sizeof buf, "sheet %zu: %s and %s are %.6f apart (gap %.6f)", s,
                        p.id.c_str(), q.id.c_str(), separation, limits.gap);
          say(buf);
        }
      }
    }
  }

  std::map<std::string, int> seen;
  for (const auto& sheet : result.sheets) {
    for (const auto& it : sheet.items) ++seen[it.id];
  }
  for (const auto& u : result.unplaced) ++seen[u.id];
  for (const auto& id : expected_ids) {
    auto found = seen.find(id);
    if (found == seen.end()) {
      say("copy " + id + " is missing");
      continue;
    }
    if (found->second != 1) say("copy " + id + " appears " + std::to_string(found->second) + "x");
    seen.erase(found);
  }
  for (const auto& [id, n] : seen) say("unexpected copy " + id);
  return problems;
}

}  // namespace qelvo_test
