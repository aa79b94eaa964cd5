#pragma once

// The irregular strip-nesting reference instances (albano, shirts, trousers) as contour parts,
// laid on the roll as the program lays a sheet out: the instance's fixed strip width runs across
// the roll (x) and its open length along the roll (y), a quarter turn of the instance's own axes.
// By default the strip is scaled to a 23-inch film roll; a scale in inches per instance unit
// gives other sizes (production-sized pieces). Shared by the nesting tests and benchmarks.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nesting/contour_records.h"

namespace ryn::test {

inline constexpr double kIrregularStripWidthIn = 23.0;

struct IrregularInstance {
  std::string name;
  std::vector<ContourPart> parts;
  double total_area = 0.0;  // square inches over all copies
  int copies = 0;
};

inline std::filesystem::path irregular_instance_path(const std::string& name) {
  return std::filesystem::path(QELVO_TEST_DATA_DIR) / "nesting/irregular" / (name + ".json");
}

// Inches per instance unit at which the pieces have the sizes of garment parts printed on film
// (about 5 to 18 inches each); the shirts instance is drawn at a smaller scale than the others.
inline double production_scale(const std::string& name) {
  if (name == "shirts") return 1.5;
  if (name == "trousers") return kIrregularStripWidthIn / 79.0;
  if (name == "albano") return kIrregularStripWidthIn / 4900.0;
  return 0.0;
}

// False when the file is missing. `inches_per_unit` 0 scales the strip to the 23-inch roll.
inline bool load_irregular_instance(const std::string& name, IrregularInstance& out,
                                    double inches_per_unit = 0.0) {
  std::ifstream in(irregular_instance_path(name));
  if (!in) return false;
  const nlohmann::json doc = nlohmann::json::parse(in);
  const double scale = inches_per_unit > 0.0
                           ? inches_per_unit
                           : kIrregularStripWidthIn / doc.at("Strip").at("Height").get<double>();
  out = IrregularInstance{};
  out.name = name;
  int index = 0;
  for (const auto& item : doc.at("Items")) {
    ContourPart part;
    part.id = name + "_" + std::to_string(index++);
    for (const auto& xy : item.at("Shape").at("Data")) {
      // Instance (x along the strip, y across it) to roll (x across, y along): (x, y) -> (y, -x).
      part.contour.push_back({xy.at(1).get<double>() * scale, -xy.at(0).get<double>() * scale});
    }
    // The data repeats the first vertex at the end; rings here are open.
    part.contour = clean_polygon(part.contour);
    // Shift the part to its own origin, as contour extraction delivers parts.
    const PolygonBounds b = polygon_bounds(part.contour);
    part.contour = translate_polygon(part.contour, -b.min_x, -b.min_y);
    part.qty = item.at("Demand").get<int>();
    for (const auto& angle : item.at("AllowedOrientations")) {
      part.shape_rotations.push_back(angle.get<double>());
    }
    out.total_area += std::abs(polygon_signed_area(part.contour)) * part.qty;
    out.copies += part.qty;
    out.parts.push_back(std::move(part));
  }
  return true;
}

}  // namespace ryn::test
