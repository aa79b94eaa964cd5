#pragma once

// The irregular strip-nesting reference instances (albano, shirts, trousers) as contour parts,
// scaled so that the strip is as wide as a 23-inch film roll. Shared by the nesting tests and
// benchmarks.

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
  return std::filesystem::path(QELVO_SHARED_DIR) / "data/nesting/irregular" / (name + ".json");
}

// False when the file is missing.
inline bool load_irregular_instance(const std::string& name, IrregularInstance& out) {
  std::ifstream in(irregular_instance_path(name));
  if (!in) return false;
  const nlohmann::json doc = nlohmann::json::parse(in);
  const double scale = kIrregularStripWidthIn / doc.at("Strip").at("Height").get<double>();
  out = IrregularInstance{};
  out.name = name;
  int index = 0;
  for (const auto& item : doc.at("Items")) {
    ContourPart part;
    part.id = name + "_" + std::to_string(index++);
    for (const auto& xy : item.at("Shape").at("Data")) {
      part.contour.push_back({xy.at(0).get<double>() * scale, xy.at(1).get<double>() * scale});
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
