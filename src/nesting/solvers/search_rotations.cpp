/*
 * Turns a shape's raw angle list into the rotations the search starts from. The list is
 * normalised, de-duplicated and sorted with right angles first, then filtered by whether the
 * turned box fits the sheet, and a start angle is picked from what is left by copy index or by
 * position in the order. Angles are compared through normalize_search_rotation, so 450 and 90
 * count as the same rotation throughout. The functions share no state; the whole-order functions
 * at the end return rotations parallel to the order they are given, not to the shapes.
 */
#include "nesting/solvers/search_rotations.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ryn {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kOrthogonal[] = {0.0, 90.0, 180.0, 270.0};

// Sort rule for rotations: right angles first, then the smaller distance to a right angle, then
// the smaller angle. So 45, 355, 90, 5 and 0 become 0, 90, 5, 355, 45, where 5 and 355 tie at
// distance 5.
bool rotation_before(double a, double b) {
  const bool oa = is_orthogonal_rotation(a);
  const bool ob = is_orthogonal_rotation(b);
  if (oa != ob) return oa;
  const double da = orthogonal_rotation_distance(a);
  const double db = orthogonal_rotation_distance(b);
  if (std::abs(da - db) <= 1e-7) return a < b;
  return da < db;
}

bool contains(const std::vector<double>& list, double angle) {
  return std::any_of(list.begin(), list.end(), [&](double v) { return same_rotation(v, angle); });
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

double normalize_search_rotation(double angle) {
  if (!std::isfinite(angle)) return 0.0;
  double r = std::fmod(angle, 360.0);
  // std::fmod keeps the sign of its input, so -90 stays -90 and needs the full turn added to
  // become 270.
  if (r < 0.0) r += 360.0;
  // A tiny negative angle lands just under a full turn: -0.00000001 becomes 359.99999999, which
  // must count as 0 and not as an angle of its own.
  if (std::abs(r - 360.0) <= 1e-7) r = 0.0;
  return std::round(r * 1000000.0) / 1000000.0;
}

bool same_rotation(double a, double b) {
  // Both sides are rounded to steps of 1e-6 first, so the smaller tolerance absorbs floating-point
  // noise without joining neighbouring steps.
  return std::abs(normalize_search_rotation(a) - normalize_search_rotation(b)) <= 1e-7;
}

bool is_orthogonal_rotation(double a) {
  return std::any_of(std::begin(kOrthogonal), std::end(kOrthogonal),
                     [&](double o) { return same_rotation(a, o); });
}

double orthogonal_rotation_distance(double a) {
  const double n = normalize_search_rotation(a);
  double best = 360.0;
  for (double o : kOrthogonal) {
    double d = std::abs(n - o);
    // Takes the shorter way round the circle: 350 is 350 away from 0 one way but 10 the other, so
    // its result is 10.
    d = std::min(d, 360.0 - d);
    best = std::min(best, d);
  }
  return best;
}

std::vector<double> ordered_shape_rotations(const ContourSolverShape& shape) {
  const std::vector<double> source =
      shape.rotations.empty() ? std::vector<double>{0.0} : shape.rotations;
  std::vector<double> kept;
  for (double a : source) {
    const double n = normalize_search_rotation(a);
    // The first of several equal angles is kept, so 0, 360 and 90 give two entries. Duplicates
    // would otherwise get extra turns wherever a copy index cycles through the list.
    if (!contains(kept, n)) kept.push_back(n);
  }
  if (kept.empty()) kept.push_back(0.0);
  std::stable_sort(kept.begin(), kept.end(), rotation_before);
  return kept;
}

// Size of the shape's box at an angle, taken from the stored bounds when they list that angle and
// otherwise computed from width and height.
RotatedSize rotated_shape_bounds(const ContourSolverShape& shape, double angle) {
  const double n = normalize_search_rotation(angle);
  for (const ShapeRotationBounds& b : shape.rotation_bounds) {
    if (!same_rotation(b.angle, n)) continue;
    if (b.valid && std::isfinite(b.width) && std::isfinite(b.height)) {
      return {std::max(b.width, 0.0), std::max(b.height, 0.0), true};
    }
    // A matching entry settles the answer even when it is unusable: the result is then invalid,
    // with no fallback to the computed box and no look at later entries.
    return {};
  }
  const double w = shape.width > 0.0 ? shape.width : 0.0;  // negative and NaN give 0
  const double h = shape.height > 0.0 ? shape.height : 0.0;
  if (std::isinf(w) || std::isinf(h)) return {};
  // Right angles keep or swap the sides directly, since cos and sin of a rounded pi would leave
  // tiny errors in a box that fits exactly.
  if (same_rotation(n, 0.0) || same_rotation(n, 180.0)) return {w, h, true};
  if (same_rotation(n, 90.0) || same_rotation(n, 270.0)) return {h, w, true};
  const double t = n * kPi / 180.0;
  const double c = std::abs(std::cos(t));
  const double s = std::abs(std::sin(t));
  // Box around the turned rectangle, which can be larger than the box of the turned outline
  // itself. A 4 by 2 shape at 30 degrees gives 0.866 * 4 + 0.5 * 2 = 4.464 wide and 0.5 * 4 +
  // 0.866 * 2 = 3.732 high.
  return {c * w + s * h, s * w + c * h, true};
}

std::vector<double> fitting_rotations(const ContourSolverShape& shape, double sheet_width,
                                      double max_length) {
  std::vector<double> out;
  for (double v : ordered_shape_rotations(shape)) {
    const RotatedSize b = rotated_shape_bounds(shape, v);
    // Width is held against the sheet and height against the length. A 12 by 5 shape on a sheet 10
    // wide loses 0 but keeps 90, where it is 5 wide, if the length allows 12.
    if (b.valid && b.width <= sheet_width + 1e-9 && b.height <= max_length + 1e-9) {
      out.push_back(normalize_search_rotation(v));
    }
  }
  return out;
}

std::vector<double> orthogonal_rotations(const std::vector<double>& angles) {
  std::vector<double> out;
  for (double a : angles) {
    if (is_orthogonal_rotation(a)) out.push_back(a);
  }
  return out;
}

double initial_contour_rotation(const ContourSolverShape& shape, double sheet_width,
                                double max_length) {
  const std::vector<double> f = fitting_rotations(shape, sheet_width, max_length);
  // With nothing fitting the result is still 0, so callers can't take the returned angle as proof
  // that the shape fits.
  if (f.empty()) return 0.0;
  const std::vector<double> o = orthogonal_rotations(f);
  if (o.empty()) return f[shape.copy_index % f.size()];
  const bool even = shape.copy_index % 2 == 0;
  // Several copies alternate between opposite angles even when more right angles fit: with all
  // four, copies 0, 1 and 2 get 0, 180 and 0. A copy count of 0 is read as 1 and goes to the plain
  // cycle below.
  if (std::max<std::uint64_t>(shape.copy_count, 1) > 1) {
    if (contains(o, 0.0) && contains(o, 180.0)) return even ? 0.0 : 180.0;
    if (contains(o, 90.0) && contains(o, 270.0)) return even ? 90.0 : 270.0;
  }
  return o[shape.copy_index % o.size()];
}

double seeded_contour_rotation(const ContourSolverShape& shape, std::uint64_t position, double a,
                               double b, bool start_with_b, double sheet_width, double max_length) {
  const std::vector<double> f = fitting_rotations(shape, sheet_width, max_length);
  // Both angles must fit, or the alternation is dropped for this shape and its usual start angle
  // is used. The parity comes from the position in the order, not the copy index: with a = 0, b =
  // 180 and start_with_b set, position 0 gets 180 and position 1 gets 0.
  if (contains(f, a) && contains(f, b)) {
    return (position + (start_with_b ? 1 : 0)) % 2 == 0 ? a : b;
  }
  return initial_contour_rotation(shape, sheet_width, max_length);
}

// Indices into shapes, largest first by area, then by box area, then by longest side. With equal
// areas and boxes, a 1 by 6 shape comes before a 2 by 3 one. Copies sharing a name then follow
// their copy index, and the id and input position settle what remains, so the order is repeatable.
std::vector<std::uint64_t> initial_part_order(const std::vector<ContourSolverShape>& shapes) {
  std::vector<std::uint64_t> order(shapes.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  const auto area = [](const ContourSolverShape& s) { return std::abs(finite_or_zero(s.area)); };
  const auto box = [](const ContourSolverShape& s) {
    if (!std::isfinite(s.width) || !std::isfinite(s.height)) return 0.0;
    return std::max(s.width, 0.0) * std::max(s.height, 0.0);
  };
  const auto longest = [](const ContourSolverShape& s) {
    return std::max(std::max(s.height, 0.0), std::max(s.width, 0.0));
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t ia, std::uint64_t ib) {
    const ContourSolverShape& a = shapes[ia];
    const ContourSolverShape& b = shapes[ib];
    if (std::abs(area(a) - area(b)) > 1e-9) return area(a) > area(b);
    if (std::abs(box(a) - box(b)) > 1e-9) return box(a) > box(b);
    if (std::abs(longest(a) - longest(b)) > 1e-9) return longest(a) > longest(b);
    if (a.name == b.name && a.copy_index != b.copy_index) return a.copy_index < b.copy_index;
    if (a.id != b.id) return a.id < b.id;
    return ia < ib;
  });
  return order;
}

std::vector<double> initial_rotations(const std::vector<ContourSolverShape>& shapes,
                                      const std::vector<std::uint64_t>& order, double sheet_width,
                                      double max_length) {
  std::vector<double> out;
  out.reserve(order.size());
  // Entry k of the result belongs to shapes[order[k]]. The indices are used unchecked, so they
  // must all be below shapes.size().
  for (std::uint64_t i : order) {
    out.push_back(initial_contour_rotation(shapes[i], sheet_width, max_length));
  }
  return out;
}

std::vector<double> seeded_rotations(const std::vector<ContourSolverShape>& shapes,
                                     const std::vector<std::uint64_t>& order, double a, double b,
                                     bool start_with_b, double sheet_width, double max_length) {
  std::vector<double> out;
  out.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    out.push_back(
        seeded_contour_rotation(shapes[order[k]], k, a, b, start_with_b, sheet_width, max_length));
  }
  return out;
}

}  // namespace ryn
