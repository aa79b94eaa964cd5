#pragma once

// A contour part as a nest source for the vector nest: the part's polygon is the source's
// contour, stored in the contour cache under the source's key as a repeated nest finds it, so
// that the nest lays out the exact pieces. Shared by the nesting benchmarks.

#include <string>

#include "nesting/contour_records.h"
#include "nesting/nest_request.h"
#include "nesting/polygon_geometry.h"
#include "nesting/vector_nest_cache.h"

namespace ryn::test {

inline NestSource source_of_part(const ContourPart& part, int qty) {
  const PolygonBounds b = polygon_bounds(part.contour);
  NestSource s;
  s.source_id = part.id;
  s.title = part.id;
  s.image_path = "/nonexistent/bench/" + part.id + ".png";
  s.width_in = static_cast<float>(b.width());
  s.height_in = static_cast<float>(b.height());
  s.quantity = qty;
  CoverageContour contour;
  contour.contour = translate_polygon(part.contour, -b.min_x, -b.min_y);
  contour.contour_rings = {contour.contour};
  contour.preview_outline = contour.contour;
  contour.preview_rings = {contour.contour};
  contour.fallback = false;
  contour.print_width = s.width_in;
  contour.print_height = s.height_in;
  contour.contour_points = contour.contour.size();
  store_cached_contour(contour_cache_key(s), contour);
  return s;
}

}  // namespace ryn::test
