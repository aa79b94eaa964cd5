#pragma once

// Deterministic rotation and order rules of the genetic search: angle normalisation and
// comparison, the rotations a shape may take on the sheet, the rotation a shape starts with, the
// alternating rotations of seeded individuals and the order of the first individual.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn {

struct ShapeRotationBounds {
  double angle = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool valid = false;
};

// What the search reads of one solver shape.
struct ContourSolverShape {
  std::string id;
  std::string name;  // copies of one source share it
  std::uint64_t copy_index = 0;
  std::uint64_t copy_count = 0;
  double area = 0.0;  // sign ignored
  double width = 0.0;
  double height = 0.0;
  std::vector<double> rotations;  // empty: the single rotation 0
  std::vector<ShapeRotationBounds> rotation_bounds;
};

struct RotatedSize {
  double width = 0.0;
  double height = 0.0;
  bool valid = false;
};

// [0, 360), rounded to micro-degrees; non-finite angles give 0.
double normalize_search_rotation(double angle);
bool same_rotation(double a, double b);
bool is_orthogonal_rotation(double a);
double orthogonal_rotation_distance(double a);
std::vector<double> ordered_shape_rotations(const ContourSolverShape& shape);
RotatedSize rotated_shape_bounds(const ContourSolverShape& shape, double angle);
std::vector<double> fitting_rotations(const ContourSolverShape& shape, double sheet_width,
                                      double max_length);
std::vector<double> orthogonal_rotations(const std::vector<double>& angles);
double initial_contour_rotation(const ContourSolverShape& shape, double sheet_width,
                                double max_length);
double seeded_contour_rotation(const ContourSolverShape& shape, std::uint64_t position, double a,
                               double b, bool start_with_b, double sheet_width, double max_length);
std::vector<std::uint64_t> initial_part_order(const std::vector<ContourSolverShape>& shapes);
std::vector<double> initial_rotations(const std::vector<ContourSolverShape>& shapes,
                                      const std::vector<std::uint64_t>& order, double sheet_width,
                                      double max_length);
std::vector<double> seeded_rotations(const std::vector<ContourSolverShape>& shapes,
                                     const std::vector<std::uint64_t>& order, double a, double b,
                                     bool start_with_b, double sheet_width, double max_length);

}  // namespace ryn
