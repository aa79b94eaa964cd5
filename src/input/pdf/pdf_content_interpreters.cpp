/*
 * Turns a tokenized page content stream into 8-bit planes of the page's raster: one interpreter
 * paints filled and stroked paths in a white spot colour, the other paints image samples and soft
 * masks. Both walk the tokens in order, collect operands until an operator uses them, and keep a
 * saved-state stack for q and Q. Points go through the current matrix and then the page mapping
 * before a painter sees them. The painters only raise pixel values, so overlapping objects add up
 * in any order. When a pass meets something it cannot follow, it sets aborted_ and stops reading.
 */
#include "input/pdf/pdf_content_interpreters.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace ryn {
namespace {

// Raster coordinates come from untrusted matrices: everything is clamped in double precision
// before it becomes an index, and non-finite values paint nothing.
long clamp_to_long(double v, long lo, long hi) {
  // The test is negated so that NaN, which fails every comparison, also returns lo. The cast below
  // is then reached only with a value between lo and hi; casting a double outside the range of
  // long is undefined.
  if (!(v >= static_cast<double>(lo))) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<long>(v);
}

// Span ends a hair off a pixel boundary (a 0.1 scale times 1080 is 108.00000000000001) are
// taken as on it, so that rounding noise never widens a span by a whole pixel.
double snap_to_boundary(double v) {
  // Without this, a right edge at 108.00000000000001 would go through ceil to 109 and paint column
  // 108 as well; snapped to 108, the span ends at column 107.
  const double nearest = std::round(v);
  return std::fabs(v - nearest) < 1e-6 ? nearest : v;
}

bool finite(RasterPoint p) { return std::isfinite(p.first) && std::isfinite(p.second); }

RasterPoint map_point(const PdfPageMapping& m, const std::array<double, 6>& ctm, double u,
                      double v) {
  // The current matrix is applied first, giving page coordinates, and the page mapping second.
  // With the matrix 200 0 0 100 50 20, the corner (1, 1) of the unit square becomes the page point
  // (250, 120), which is then mapped to the raster.
  const double x = ctm[0] * u + ctm[2] * v + ctm[4];
  const double y = ctm[1] * u + ctm[3] * v + ctm[5];
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// The k-th Number operand from the end (k = 1 is the last); 0 when missing.
double nth_number(const std::vector<const PdfToken*>& operands, int k) {
  // Counting from the end lets an operator find its own numbers behind tokens left over from
  // keywords that the run loops do not execute, since those stay in the operand list. Operands of
  // other kinds are passed over without being counted.
  int seen = 0;
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if ((*it)->kind != PdfTokenKind::Number) continue;
    if (++seen == k) return (*it)->number;
  }
  return 0.0;
}

// The result points into the caller's token list and is valid as long as that list is; null when
// no operand is a name.
const PdfToken* last_name(const std::vector<const PdfToken*>& operands) {
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if ((*it)->kind == PdfTokenKind::Name) return *it;
  }
  return nullptr;
}

void concat_ctm(std::array<double, 6>& ctm, const std::vector<const PdfToken*>& operands) {
  if (operands.size() < 6) return;
  // The new matrix acts before the one in force: offsets given to cm are scaled by the old matrix.
  // With a current scale of 2, "1 0 0 1 10 0 cm" gives an e of 10 * 2 + 0 + 0 = 20.
  const double a2 = nth_number(operands, 6), b2 = nth_number(operands, 5);
  const double c2 = nth_number(operands, 4), d2 = nth_number(operands, 3);
  const double e2 = nth_number(operands, 2), f2 = nth_number(operands, 1);
  const auto [a, b, c, d, e, f] = ctm;
  ctm = {a2 * a + b2 * c, a2 * b + b2 * d,     c2 * a + d2 * c,
         c2 * b + d2 * d, e2 * a + f2 * c + e, e2 * b + f2 * d + f};
}

// A keyword missing from this set does not reach execute: run queues it with the operands. An
// operator newly handled in execute must therefore be added here too.
bool is_vector_operator(std::string_view op) {
  static const std::set<std::string_view> ops = {
      "q",  "Q",   "cm",  "m",  "l",  "h", "re", "f",  "F",  "f*", "S",  "s", "n", "cs",
      "CS", "scn", "SCN", "sc", "SC", "w", "g",  "G",  "rg", "RG", "k",  "K", "B", "B*",
      "b",  "b*",  "c",   "v",  "y",  "W", "W*", "Tj", "TJ", "'",  "\"", "Do"};
  return ops.count(op) != 0;
}

// Inline images (BI ... ID data EI): their binary data would tokenize into arbitrary operators,
// so everything from ID to the next EI is passed over. Returns true for the tokens to skip
// (BI and EI included).
bool skip_inline_image(const PdfToken& token, bool& inside) {
  // The dictionary entries between BI and ID are not skipped here. They gather as ordinary
  // operands in the run loops, which drop them when ID is reported as skipped.
  const bool keyword = token.kind == PdfTokenKind::Keyword;
  if (inside) {
    if (keyword && token.text == "EI") inside = false;
    return true;
  }
  if (keyword && token.text == "ID") {
    inside = true;
    return true;
  }
  return keyword && token.text == "BI";
}

// y_min and y_max decide when an edge enters and leaves the sweep; the two end points keep the
// direction of the subpath and serve to interpolate the crossing.
struct Edge {
  double y_min, y_max, x1, y1, x2, y2;
};

}  // namespace

// Builds the matrix from page coordinates (y up) to raster coordinates (y down, origin at the top
// left). For a box of 200 by 100 on a raster of 400 by 200 without rotation it is 2 0 0 -2 0 200,
// so the page's top left (0, 100) lands on (0, 0). Width and height are those of the page after
// rotation, which is why the quarter turns divide the width by the box height. A box without
// extent gives non-finite points, which the painters drop.
PdfPageMapping pdf_page_mapping(const PdfBox& box, int rotate, std::uint32_t width,
                                std::uint32_t height) {
  const double bw = box.x1 - box.x0;
  const double bh = box.y1 - box.y0;
  const double w = width;
  const double h = height;
  PdfPageMapping m;
  // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90. An angle
  // that is not a multiple of 90 is handled as no rotation.
  switch (((rotate % 360) + 360) % 360) {
    case 90:  // the left edge becomes the top, the top edge the right
      m = {0, h / bw, w / bh, 0, -box.y0 * w / bh, -box.x0 * h / bw};
      break;
    case 180:
      // The bottom edge becomes the top and the right edge the left.
      m = {-w / bw, 0, 0, h / bh, box.x1 * w / bw, -box.y0 * h / bh};
      break;
    case 270:
      // The right edge becomes the top and the top edge the left.
      m = {0, -h / bw, -w / bh, 0, box.y1 * w / bh, box.x1 * h / bw};
      break;
    default:
      m = {w / bw, 0, 0, -h / bh, -box.x0 * w / bw, box.y1 * h / bh};
      break;
  }
  return m;
}

// Fills one polygon by a sweep over the pixel rows. Each row is sampled at its middle, the
// crossings with the edges are sorted by x, and the pixels between the first and second, third and
// fourth and so on are set to 255. The plane must hold width * height bytes, row by row; this is
// not checked here.
void fill_subpath(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height,
                  const std::vector<RasterPoint>& subpath) {
  if (subpath.size() < 3 || width == 0 || height == 0) return;
  if (!std::all_of(subpath.begin(), subpath.end(), finite)) return;
  std::vector<Edge> edges;
  edges.reserve(subpath.size());
  double min_y = subpath.front().second;
  double max_y = min_y;
  for (std::size_t i = 0; i < subpath.size(); ++i) {
    // The first edge runs from the last point back to the first, so an open subpath is filled as
    // if closed. Where the start was already repeated at the end, that edge has no height and is
    // dropped below.
    const RasterPoint& p1 = i == 0 ? subpath.back() : subpath[i - 1];
    const RasterPoint& p2 = subpath[i];
    if (p1.second == p2.second) continue;  // never crosses a sample line
    edges.push_back({std::min(p1.second, p2.second), std::max(p1.second, p2.second), p1.first,
                     p1.second, p2.first, p2.second});
    // Skipping horizontal edges loses no extreme: both ends share one y, which a neighbouring edge
    // or the first point has already supplied.
    min_y = std::min(min_y, p2.second);
    max_y = std::max(max_y, p2.second);
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(),
            [](const Edge& l, const Edge& r) { return l.y_min < r.y_min; });
  // The clamps differ so that a polygon wholly off the raster gives an empty loop. With a height
  // of 100, one between y 120 and 130 gives r0 = 100 and r1 = 99; one between -30 and -20 gives r0
  // = 0 and r1 = -1.
  const long r0 = clamp_to_long(std::floor(min_y), 0, static_cast<long>(height));
  const long r1 = clamp_to_long(std::ceil(max_y), -1, static_cast<long>(height) - 1);
  std::vector<const Edge*> active;
  std::vector<double> xs;
  std::size_t next = 0;
  for (long r = r0; r <= r1; ++r) {
    const double y = r + 0.5;
    while (next < edges.size() && edges[next].y_min < y) active.push_back(&edges[next++]);
    // Edges were sorted by their top, so one index admits them as the sweep goes down, and those
    // that ended above the sample line leave here. An edge that ends exactly on the line stays for
    // the crossing test to decide.
    active.erase(
        std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->y_max < y; }),
        active.end());
    xs.clear();
    for (const Edge* e : active) {
      // An end exactly on the sample line counts as below it on the raster, so a vertex where the
      // outline passes through gives one crossing and a peak gives none or two. This keeps the
      // count even for the pairing, and it keeps y2 - y1 from being zero in the division.
      if ((e->y1 < y) == (e->y2 < y)) continue;
      xs.push_back(e->x1 + (e->x2 - e->x1) * (y - e->y1) / (e->y2 - e->y1));
    }
    std::sort(xs.begin(), xs.end());
    std::uint8_t* row = plane.data() + static_cast<std::size_t>(r) * width;
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      // A span of no width (a degenerate, zero-area polygon) paints nothing.
      if (!(xs[k + 1] > xs[k])) continue;
      // A pixel that the span touches at all is painted whole: 10.2 to 12.1 gives columns 10 to
      // 12, and 10 to 12 gives columns 10 and 11. A span off either side ends with c1 < c0.
      const long c0 =
          clamp_to_long(std::floor(snap_to_boundary(xs[k])), 0, static_cast<long>(width));
      const long c1 = clamp_to_long(std::ceil(snap_to_boundary(xs[k + 1])) - 1, -1,
                                    static_cast<long>(width) - 1);
      if (c1 >= c0) std::fill(row + c0, row + c1 + 1, std::uint8_t{255});
    }
  }
}

// Paints each pixel whose centre lies within half the line width of the segment. The ends are
// therefore round, and consecutive segments of a path join without a gap.
void stroke_segment(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height,
                    RasterPoint p0, RasterPoint p1, double line_width) {
  if (!finite(p0) || !finite(p1) || !std::isfinite(line_width) || width == 0 || height == 0) {
    return;
  }
  // A line thinner than one pixel is widened to one, since otherwise it could pass between pixel
  // centres and leave no mark.
  const double half = std::max(line_width / 2.0, 0.5);
  const long c0 = clamp_to_long(std::floor(std::min(p0.first, p1.first) - half), 0, width);
  const long c1 =
      clamp_to_long(std::ceil(std::max(p0.first, p1.first) + half), -1, long(width) - 1);
  const long r0 = clamp_to_long(std::floor(std::min(p0.second, p1.second) - half), 0, height);
  const long r1 =
      clamp_to_long(std::ceil(std::max(p0.second, p1.second) + half), -1, long(height) - 1);
  const double dx = p1.first - p0.first;
  const double dy = p1.second - p0.second;
  const double len2 = dx * dx + dy * dy;
  for (long r = r0; r <= r1; ++r) {
    std::uint8_t* row = plane.data() + static_cast<std::size_t>(r) * width;
    const double cy = r + 0.5;
    for (long c = c0; c <= c1; ++c) {
      const double cx = c + 0.5;
      double qx = p0.first;
      double qy = p0.second;
      // A segment of almost no length has no direction to project on; the distance is then taken
      // from p0, which gives a round dot.
      if (len2 > 1e-9) {
        // t is the place of the nearest point along the segment, held to its ends. For a segment
        // from (0, 0) to (10, 0) and a pixel centre at (12.5, 0.5), t is 1.25 and becomes 1, so
        // the distance is measured from (10, 0).
        const double t =
            std::clamp(((cx - p0.first) * dx + (cy - p0.second) * dy) / len2, 0.0, 1.0);
        qx += t * dx;
        qy += t * dy;
      }
      const double ex = cx - qx;
      const double ey = cy - qy;
      if (ex * ex + ey * ey <= half * half) row[c] = 255;
    }
  }
}

namespace {

// The samples of one axis of an image square on the raster that a pixel shows: those whose
// middles fall in it (first .. end - 1), or, where none does, the one its middle falls in
// (end == first + 1); none (first == end) where its middle is off the image. at(x) is the sample
// coordinate of raster position x.
template <class At>
void samples_of_pixel(At at, long pixel, long samples, long& first, long& end) {
  const double a = at(static_cast<double>(pixel));
  const double b = at(static_cast<double>(pixel) + 1.0);
  const double middle = at(static_cast<double>(pixel) + 0.5);
  first = end = 0;
  if (!(middle >= 0.0 && middle < static_cast<double>(samples))) return;
  // Sample j has its middle at j + 0.5. At three samples to a pixel, pixel 1 covers 3 to 6, so
  // first = ceil(2.5) = 3 and end = ceil(5.5) = 6. A middle on the border of two pixels belongs to
  // only one of them. The min and max serve axes that run backwards, as in a mirrored image.
  first = clamp_to_long(std::ceil(std::min(a, b) - 0.5), 0, samples);
  end = clamp_to_long(std::ceil(std::max(a, b) - 0.5), 0, samples);
  // An enlarged image can have pixels that hold no sample middle. At four pixels to a sample,
  // pixel 5 covers 1.25 to 1.5, both bounds come out as 1, and the pixel's middle, 1.375, picks
  // sample 1.
  if (end <= first) {
    first = clamp_to_long(std::floor(middle), 0, samples - 1);
    end = first + 1;
  }
}

// An image square on the raster (neither turned nor skewed, as a picture placed with a plain
// cm): each pixel is the mean of the samples whose middles fall in it, so that an image of
// several samples to a pixel keeps its tone (one sample standing for them turns a fine pattern
// into one of its values); each row of samples is summed once.
void paint_square_image_samples(std::vector<std::uint8_t>& plane, std::uint32_t width, long c0,
                                long c1, long r0, long r1, RasterPoint origin, double ux, double vy,
                                const std::string& samples, std::size_t sw, std::size_t sh) {
  // The division needs ux, and vy below, to be other than zero; the caller's test of the
  // determinant ensures it.
  const auto column_at = [&](double x) {
    return (x - origin.first) / ux * static_cast<double>(sw);
  };
  // Sample rows run from the top of the image's unit square (v = 1) down.
  const auto row_at = [&](double y) {
    return (1.0 - (y - origin.second) / vy) * static_cast<double>(sh);
  };
  // The column ranges depend only on x, so they are worked out once for all rows.
  std::vector<std::pair<long, long>> columns(static_cast<std::size_t>(c1 - c0 + 1));
  for (long c = c0; c <= c1; ++c) {
    auto& [first, end] = columns[static_cast<std::size_t>(c - c0)];
    samples_of_pixel(column_at, c, static_cast<long>(sw), first, end);
  }
  // prefix[k] holds the sum of the first k samples of a row, so the sum over any range is one
  // subtraction. For samples 10, 20, 30 it is 0, 10, 30, 60, and samples 1 and 2 add up to 60 - 10
  // = 50.
  std::vector<std::uint64_t> prefix(sw + 1, 0);
  std::vector<std::uint64_t> sums(columns.size());
  for (long r = r0; r <= r1; ++r) {
    long first_row = 0, end_row = 0;
    samples_of_pixel(row_at, r, static_cast<long>(sh), first_row, end_row);
    if (end_row <= first_row) continue;
    std::fill(sums.begin(), sums.end(), 0);
    for (long j = first_row; j < end_row; ++j) {
      const char* row = samples.data() + static_cast<std::size_t>(j) * sw;
      for (std::size_t k = 0; k < sw; ++k) {
        // The cast matters where char is signed: a sample of 255 would otherwise be added as -1.
        prefix[k + 1] = prefix[k] + static_cast<std::uint8_t>(row[k]);
      }
      for (std::size_t i = 0; i < columns.size(); ++i) {
        sums[i] += prefix[static_cast<std::size_t>(columns[i].second)] -
                   prefix[static_cast<std::size_t>(columns[i].first)];
      }
    }
    std::uint8_t* out = plane.data() + static_cast<std::size_t>(r) * width;
    const auto rows = static_cast<std::uint64_t>(end_row - first_row);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto n = rows * static_cast<std::uint64_t>(columns[i].second - columns[i].first);
      // No samples were found for a column whose middle is off the image; skipping it also avoids
      // a division by zero.
      if (n == 0) continue;
      // Adding n / 2 rounds the mean to the nearest value: a sum of 255 over 2 samples gives 256 /
      // 2 = 128.
      const auto value = static_cast<std::uint8_t>((sums[i] + n / 2) / n);
      std::uint8_t& pixel = out[static_cast<std::size_t>(c0) + i];
      pixel = std::max(pixel, value);
    }
  }
}

}  // namespace

// Paints an image, which PDF places as the unit square under the current matrix. The mapped
// corners give the range of pixels to visit and the two side vectors that lead back from a pixel
// to a sample. Samples are one byte each, the top row first.
void paint_image_samples(std::vector<std::uint8_t>& plane, std::uint32_t width,
                         std::uint32_t height, const PdfPageMapping& page,
                         const std::array<double, 6>& ctm, const std::string& samples,
                         int sample_width, int sample_height) {
  if (plane.empty() || samples.empty() || width == 0 || height == 0 || sample_width <= 0 ||
      sample_height <= 0) {
    return;
  }
  const RasterPoint p00 = map_point(page, ctm, 0, 0);
  const RasterPoint p10 = map_point(page, ctm, 1, 0);
  const RasterPoint p01 = map_point(page, ctm, 0, 1);
  const RasterPoint p11 = map_point(page, ctm, 1, 1);
  if (!finite(p00) || !finite(p10) || !finite(p01) || !finite(p11)) return;
  const double min_x = std::min({p00.first, p10.first, p01.first, p11.first});
  const double max_x = std::max({p00.first, p10.first, p01.first, p11.first});
  const double min_y = std::min({p00.second, p10.second, p01.second, p11.second});
  const double max_y = std::max({p00.second, p10.second, p01.second, p11.second});
  const long c0 = clamp_to_long(std::floor(min_x), 0, width);
  // One is subtracted after the clamp, so an image left of the raster gives c1 = -1 and one right
  // of it gives c0 = width; both return below.
  const long c1 = clamp_to_long(std::ceil(max_x), 0, width) - 1;
  const long r0 = clamp_to_long(std::floor(min_y), 0, height);
  const long r1 = clamp_to_long(std::ceil(max_y), 0, height) - 1;
  if (c1 < c0 || r1 < r0) return;
  const double ux = p10.first - p00.first, uy = p10.second - p00.second;
  const double vx = p01.first - p00.first, vy = p01.second - p00.second;
  const double det = ux * vy - uy * vx;
  // The determinant is the signed area of the placed image in pixels. One of no area paints
  // nothing, and the inverse below could not divide by it.
  if (std::fabs(det) < 1e-9) return;
  const auto sw = static_cast<std::size_t>(sample_width);
  const auto sh = static_cast<std::size_t>(sample_height);
  // Too few bytes for the stated size would be read past their end; bytes beyond that size are
  // ignored.
  if (samples.size() < sw * sh) return;
  // Only sides that run exactly along the raster axes qualify. Quarter turns, like any other turn
  // or skew, take the loop below, which reads one sample per pixel.
  if (uy == 0.0 && vx == 0.0) {
    paint_square_image_samples(plane, width, c0, c1, r0, r1, p00, ux, vy, samples, sw, sh);
    return;
  }
  for (long r = r0; r <= r1; ++r) {
    std::uint8_t* row = plane.data() + static_cast<std::size_t>(r) * width;
    const double py = r + 0.5 - p00.second;
    for (long c = c0; c <= c1; ++c) {
      const double px = c + 0.5 - p00.first;
      // Solves pixel = p00 + s * u + t * v for s and t by Cramer's rule, where s runs along the
      // image's width and t up its height.
      const double s = (px * vy - py * vx) / det;
      const double t = (ux * py - uy * px) / det;
      if (!(s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0)) continue;
      const std::size_t col = std::min(static_cast<std::size_t>(s * sample_width), sw - 1);
      // t = 0 is the bottom edge and would give row sample_height, one past the last; the min
      // brings it back to the last row.
      const std::size_t srow =
          std::min(static_cast<std::size_t>((1.0 - t) * sample_height), sh - 1);
      const auto value = static_cast<std::uint8_t>(samples[srow * sw + col]);
      row[c] = std::max(row[c], value);
    }
  }
}

// ---- SpotVectorInterpreter ----

SpotVectorInterpreter::SpotVectorInterpreter(SpotColorSpaceMap map, const PdfBox& box,
                                             std::uint32_t width, std::uint32_t height, int rotate,
                                             std::set<std::string> form_names)
    : map_(std::move(map)),
      page_(pdf_page_mapping(box, rotate, width, height)),
      width_(width),
      height_(height),
      form_names_(std::move(form_names)),
      plane_(static_cast<std::size_t>(width) * height, 0) {}

// Operands are kept as pointers into the token list, which must stay unchanged during the call.
// The abort flag is tested before each token, so an operator that gives up is the last one
// executed.
void SpotVectorInterpreter::run(const std::vector<PdfToken>& tokens) {
  std::vector<const PdfToken*> operands;
  bool in_inline_image = false;
  for (const PdfToken& token : tokens) {
    if (aborted_) return;
    if (skip_inline_image(token, in_inline_image)) {
      // An inline image in a white colour may be a stencil mask painted in white.
      if (token.text == "BI" && (state_.fill_white || state_.stroke_white)) aborted_ = true;
      operands.clear();
      continue;
    }
    if (token.kind == PdfTokenKind::Keyword && is_vector_operator(token.text)) {
      execute(token.text, operands);
      operands.clear();
      continue;
    }
    // Keywords that are not executed stay in the list as well, so this bounds how much a stream
    // can pile up between two executed operators.
    if (operands.size() >= kSpotMaxPendingOperands) {
      aborted_ = true;
      return;
    }
    operands.push_back(&token);
  }
}

RasterPoint SpotVectorInterpreter::to_raster(double u, double v) const {
  return map_point(page_, state_.ctm, u, v);
}

// Starts a new subpath and remembers its first point for close_subpath. The point limit counts the
// whole path, not one subpath, and starts again when the path is cleared.
void SpotVectorInterpreter::move_to(RasterPoint p) {
  if (point_count_ >= kSpotMaxPathPoints) {
    aborted_ = true;
    return;
  }
  path_.push_back({p});
  ++point_count_;
  start_ = p;
  current_ = p;
  has_current_ = true;
}

void SpotVectorInterpreter::append_path_point(RasterPoint p) {
  if (point_count_ >= kSpotMaxPathPoints || path_.empty()) {
    aborted_ = point_count_ >= kSpotMaxPathPoints;
    return;
  }
  path_.back().push_back(p);
  ++point_count_;
  current_ = p;
}

void SpotVectorInterpreter::line_to(RasterPoint p) {
  // Without a current point there is nothing to draw a line from, so its end becomes the start of
  // a subpath.
  if (has_current_ && !path_.empty()) {
    append_path_point(p);
  } else {
    move_to(p);
  }
}

void SpotVectorInterpreter::curve_to(RasterPoint c1, RasterPoint c2, RasterPoint p3) {
  if (!has_current_ || path_.empty()) {
    move_to(p3);
    return;
  }
  // The page mapping is affine, so the curve of the mapped control points is the mapped curve.
  const RasterPoint p0 = current_;
  // The curve becomes straight pieces of equal steps in t. The count starts at 1 because p0 is
  // already in the path; at the last step t is 1 and only b3 is left, so the path ends on p3. p0
  // is a copy, since each appended point moves current_.
  for (int i = 1; i <= kSpotCurveSegments && !aborted_; ++i) {
    const double t = static_cast<double>(i) / kSpotCurveSegments;
    const double u = 1.0 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    append_path_point({b0 * p0.first + b1 * c1.first + b2 * c2.first + b3 * p3.first,
                       b0 * p0.second + b1 * c1.second + b2 * c2.second + b3 * p3.second});
  }
}

void SpotVectorInterpreter::append_rectangle(double x, double y, double w, double h) {
  // Leaves room for all four corners: the last count accepted is the limit less 4, which the
  // rectangle brings exactly to the limit.
  if (point_count_ >= kSpotMaxPathPoints - 3) {
    aborted_ = true;
    return;
  }
  path_.push_back(
      {to_raster(x, y), to_raster(x + w, y), to_raster(x + w, y + h), to_raster(x, y + h)});
  point_count_ += 4;
  start_ = path_.back().front();
  current_ = start_;
  has_current_ = true;
}

void SpotVectorInterpreter::close_subpath() {
  // The start is stored as a point because a stroke follows only the stored points, while
  // fill_subpath joins the last to the first by itself. The current point is then back at the
  // start.
  if (has_current_ && !path_.empty()) append_path_point(start_);
}

void SpotVectorInterpreter::clear_path() {
  path_.clear();
  point_count_ = 0;
  start_ = {0, 0};
  has_current_ = false;
}

bool SpotVectorInterpreter::paint_blocked_by_clip() {
  // A clip set at this save level may cut the white away, and the pass has no clipping, so it
  // gives up. Clips of the enclosing levels (typically the page or artboard clip around a whole
  // group) do not stop it.
  if (state_.clipped) aborted_ = true;
  return aborted_;
}

void SpotVectorInterpreter::fill_path() {
  // The colour is tested first, so a clip ends the pass only when white would really be painted.
  // The path is left in place for the operators that stroke it after the fill.
  if (!state_.fill_white || paint_blocked_by_clip()) return;
  for (const auto& subpath : path_) fill_subpath(plane_, width_, height_, subpath);
}

void SpotVectorInterpreter::stroke_white_path() {
  if (state_.stroke_white && !paint_blocked_by_clip()) {
    const auto& m = state_.ctm;
    const double lw = state_.line_width;
    // The line width is measured on the raster along both axes of the current matrix and the
    // larger is used for the whole stroke. With a mapping of 2 pixels to a unit, a matrix
    // stretched by 4 in x only and a width of 3, the lengths are 24 and 6 and the stroke is 24
    // pixels wide.
    const double hx = (m[0] * page_.a + m[1] * page_.c) * lw;
    const double hy = (m[0] * page_.b + m[1] * page_.d) * lw;
    const double vx = (m[2] * page_.a + m[3] * page_.c) * lw;
    const double vy = (m[2] * page_.b + m[3] * page_.d) * lw;
    double width = std::max(std::hypot(hx, hy), std::hypot(vx, vy));
    // Negated so that a width that is not a number also becomes 1, as a width of 0 does.
    if (!(width >= 1.0)) width = 1.0;
    for (const auto& subpath : path_) {
      for (std::size_t i = 1; i < subpath.size(); ++i) {
        stroke_segment(plane_, width_, height_, subpath[i - 1], subpath[i], width);
      }
    }
  }
  clear_path();
}

void SpotVectorInterpreter::set_spot_color(bool fill,
                                           const std::vector<const PdfToken*>& operands) {
  bool& flag = fill ? state_.fill_white : state_.stroke_white;
  const auto it = map_.find(fill ? state_.fill_space : state_.stroke_space);
  if (it == map_.end() || !it->second.is_spot) {
    flag = false;
    return;
  }
  std::vector<double> numbers;
  for (const PdfToken* t : operands) {
    if (t->kind == PdfTokenKind::Number) numbers.push_back(t->number);
  }
  // A pattern may be set by its name alone; without a number there is no tint to judge, and the
  // colour is not taken as white.
  if (numbers.empty()) {
    flag = false;
    return;
  }
  // When fewer tints are given than the colour space leads one to expect, the last one is used:
  // component 3 with two numbers reads index 1. The flag records only whether the tint is above
  // zero, so 0.2 and 1.0 both paint 255.
  const int index = std::clamp(it->second.white_component, 0, static_cast<int>(numbers.size()) - 1);
  flag = numbers[static_cast<std::size_t>(index)] > 0.0;
}

void SpotVectorInterpreter::execute(const std::string& op,
                                    const std::vector<const PdfToken*>& operands) {
  const auto num = [&](int k) { return nth_number(operands, k); };
  if (op == "q") {
    if (stack_.size() >= kSpotMaxSavedStates) {
      aborted_ = true;
      return;
    }
    // The whole state is copied: matrix, colours, line width and clip flag. The path is not part
    // of it and runs on across q and Q.
    stack_.push_back(state_);
    state_.clipped = false;  // the new level has no clip of its own yet
  } else if (op == "Q") {
    // A Q without a matching q is ignored.
    if (!stack_.empty()) {
      state_ = std::move(stack_.back());
      stack_.pop_back();
    }
  } else if (op == "cm") {
    concat_ctm(state_.ctm, operands);
  } else if (op == "w") {
    if (operands.empty()) return;
    const double v = num(1);
    state_.line_width = v > 0.0 ? v : 0.0;
  } else if (op == "m") {
    move_to(to_raster(num(2), num(1)));
  } else if (op == "l") {
    line_to(to_raster(num(2), num(1)));
  } else if (op == "c") {
    curve_to(to_raster(num(6), num(5)), to_raster(num(4), num(3)), to_raster(num(2), num(1)));
  } else if (op == "v") {
    // With v the current point serves as the first control point; with y, below, the end point
    // serves as the second.
    curve_to(current_, to_raster(num(4), num(3)), to_raster(num(2), num(1)));
  } else if (op == "y") {
    const RasterPoint end = to_raster(num(2), num(1));
    curve_to(to_raster(num(4), num(3)), end, end);
  } else if (op == "h") {
    close_subpath();
  } else if (op == "re") {
    append_rectangle(num(4), num(3), num(2), num(1));
  } else if (op == "f" || op == "F" || op == "f*") {
    fill_path();
    clear_path();
  } else if (op == "S") {
    stroke_white_path();
  } else if (op == "s") {
    close_subpath();
    stroke_white_path();
  } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
    // Of these four operators, only the two in lower case close the path before painting.
    if (op[0] == 'b') close_subpath();
    fill_path();
    stroke_white_path();
    clear_path();
  } else if (op == "n") {
    clear_path();
  } else if (op == "W" || op == "W*") {
    // Only the presence of a clip is recorded, not its shape; the flag lasts until a Q brings back
    // the enclosing level.
    state_.clipped = true;
  } else if (op == "cs" || op == "CS") {
    const PdfToken* name = last_name(operands);
    const std::string space = name ? decode_pdf_name(name->text) : std::string();
    if (op == "cs") {
      state_.fill_space = space;
      state_.fill_white = false;
    } else {
      state_.stroke_space = space;
      state_.stroke_white = false;
    }
  } else if (op == "sc" || op == "scn") {
    set_spot_color(true, operands);
  } else if (op == "SC" || op == "SCN") {
    set_spot_color(false, operands);
  } else if (op == "g" || op == "rg" || op == "k") {
    // A device colour replaces the colour space as well as the colour.
    state_.fill_space.clear();
    state_.fill_white = false;
  } else if (op == "G" || op == "RG" || op == "K") {
    state_.stroke_space.clear();
    state_.stroke_white = false;
  } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
    // Glyphs in a white colour would need a text renderer.
    if (state_.fill_white || state_.stroke_white) aborted_ = true;
  } else if (op == "Do") {
    const PdfToken* name = last_name(operands);
    // A form takes over the colours in force when it is invoked, and this pass does not run its
    // content, so white could be painted there unseen. Other XObjects do not stop the pass.
    if (name && (state_.fill_white || state_.stroke_white) &&
        form_names_.count(decode_pdf_name(name->text)) != 0) {
      aborted_ = true;
    }
  }
}

// ---- SpotImageInterpreter ----

SpotImageInterpreter::SpotImageInterpreter(std::map<std::string, int> xobjects,
                                           const PdfObjectTable& objects,
                                           std::string resources_text, const PdfBox& box,
                                           std::uint32_t width, std::uint32_t height, int rotate)
    : xobjects_(std::move(xobjects)),
      objects_(objects),
      resources_(std::move(resources_text)),
      page_(pdf_page_mapping(box, rotate, width, height)),
      width_(width),
      height_(height) {}

// A plane of the page, made when an image first paints into it: a page of pictures that carry
// no white and no soft mask (a poster of one photograph) never holds three planes of its size.
std::vector<std::uint8_t>& SpotImageInterpreter::plane(std::vector<std::uint8_t>& plane) {
  if (plane.empty()) plane.assign(static_cast<std::size_t>(width_) * height_, 0);
  return plane;
}

void SpotImageInterpreter::run(const std::vector<PdfToken>& tokens) {
  std::vector<const PdfToken*> operands;
  bool in_inline_image = false;
  for (const PdfToken& token : tokens) {
    if (aborted_) return;
    if (skip_inline_image(token, in_inline_image)) {
      operands.clear();
      continue;
    }
    // Only these four operators affect where an image lands. Other tokens, keywords included, wait
    // in the operand list until one of the four comes, and cm and Do read their operands from its
    // end.
    if (token.kind == PdfTokenKind::Keyword &&
        (token.text == "q" || token.text == "Q" || token.text == "cm" || token.text == "Do")) {
      if (token.text == "q") {
        if (stack_.size() >= kSpotMaxSavedStates) {
          aborted_ = true;
          return;
        }
        stack_.push_back(state_);
      } else if (token.text == "Q") {
        if (!stack_.empty()) {
          state_ = std::move(stack_.back());
          stack_.pop_back();
        }
      } else if (token.text == "cm") {
        concat_ctm(state_.ctm, operands);
      } else if (const PdfToken* name = last_name(operands)) {
        paint_image_xobject(decode_pdf_name(name->text));
      }
      operands.clear();
      continue;
    }
    if (operands.size() >= kSpotMaxPendingOperands) {
      aborted_ = true;
      return;
    }
    operands.push_back(&token);
  }
}

void SpotImageInterpreter::paint_image_xobject(const std::string& name) {
  const auto it = xobjects_.find(name);
  if (it == xobjects_.end()) return;
  // Declared out here because image may point to it until the method returns, when the decoded
  // samples are not cached.
  DecodedImage fresh;
  const DecodedImage* image = nullptr;
  // The key is the object number, so an image drawn many times, or under several names, is decoded
  // once. An image with neither white nor mask is cached too, at 0 bytes, and is not read again.
  if (const auto cached = decoded_.find(it->second); cached != decoded_.end()) {
    image = &cached->second;
  } else {
    const auto body = pdf_object_view(objects_, it->second);
    if (!body) return;
    fresh.white = read_white_image(*body, objects_, resources_);
    fresh.mask = read_soft_mask(*body, objects_, resources_);
    const std::size_t bytes = (fresh.white ? fresh.white->samples.size() : 0) +
                              (fresh.mask ? fresh.mask->samples.size() : 0);
    // Nothing is evicted: once the samples would exceed the cap, an image serves this one drawing
    // and is decoded again for the next.
    if (decoded_bytes_ + bytes <= kMaxCachedSampleBytes) {
      decoded_bytes_ += bytes;
      image = &decoded_.emplace(it->second, std::move(fresh)).first->second;
    } else {
      image = &fresh;
    }
  }
  if (image->white) {
    paint_image_samples(plane(white_), width_, height_, page_, state_.ctm, image->white->samples,
                        image->white->width, image->white->height);
    // When several images name an ink taken as white, the last one painted gives the name.
    if (!image->white->white_ink_spot.empty()) white_ink_spot_ = image->white->white_ink_spot;
  }
  if (const auto& mask = image->mask) {
    paint_image_samples(plane(alpha_), width_, height_, page_, state_.ctm, mask->samples,
                        mask->width, mask->height);
    // Painting a full plane with the mask's size and matrix marks the pixels the image covers.
    // This tells a transparent pixel (alpha 0, footprint 255) from one that no masked image
    // reaches (0 in both).
    const std::string full(mask->samples.size(), static_cast<char>(255));
    paint_image_samples(plane(footprint_), width_, height_, page_, state_.ctm, full, mask->width,
                        mask->height);
  }
}

// Moves the planes out, so it is to be called once, after run. An aborted pass returns an empty
// result, not the planes painted up to then.
PdfSpotWhiteExtraction SpotImageInterpreter::take_image_planes() {
  PdfSpotWhiteExtraction out;
  if (aborted_) return out;
  const auto any = [](const std::vector<std::uint8_t>& p) {
    return std::any_of(p.begin(), p.end(), [](std::uint8_t v) { return v != 0; });
  };
  if (any(white_)) {
    out.spot_white_coverage = std::move(white_);
    out.white_ink_spot = white_ink_spot_;
  }
  // The footprint is tested and not the alpha: a wholly transparent mask leaves the alpha at zero
  // everywhere and must still be handed on.
  if (any(footprint_)) {
    out.process_alpha = std::move(alpha_);
    out.process_alpha_mask = std::move(footprint_);
  }
  return out;
}

std::optional<PdfImageSamples> read_white_image(std::string_view text,
                                                const PdfObjectTable& objects,
                                                std::string_view resources_text) {
  const auto w = pdf_int_value(text, "/Width");
  const auto h = pdf_int_value(text, "/Height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  const auto space = image_color_space(text, objects, resources_text);
  if (!space || !(space->is_separation || space->is_devicen)) return std::nullopt;
  if (space->is_devicen) {
    // A DeviceN image holds several inks to a pixel; only the component of the white one is taken
    // out.
    auto samples =
        decode_component_samples(text, *w, *h, space->component_count, space->white_component);
    if (!samples) return std::nullopt;
    return PdfImageSamples{std::move(*samples), *w, *h, {}};
  }
  if (!space->is_white) {
    // The lone-separation rule, as for colours set in the content.
    if (!may_be_white_ink(colorant_key(space->colorant))) return std::nullopt;
    const ResourceSeparationCount count = count_resource_separations(resources_text, objects);
    // The image's own separation may account for one non-white entry. A count of 1 without a
    // recognised white lets it stand for white; a second non-white ink, or a real white, rules it
    // out.
    if (count.non_white >= 2 || count.white_present) return std::nullopt;
  }
  auto samples = decode_gray_samples(text, *w, *h);
  if (!samples) return std::nullopt;
  if (space->has_lookup) {
    for (char& s : *samples) {
      // The samples of an indexed image are positions in the lookup table, read unsigned so that
      // 200 does not turn negative where char is signed. A position past the table's end gives 0.
      const auto index = static_cast<unsigned char>(s);
      s = index < space->lookup.size() ? space->lookup[index] : '\0';
    }
  }
  PdfImageSamples out{std::move(*samples), *w, *h, {}};
  // The name is filled in only for an ink accepted by the lone-separation rule, so it stays empty
  // for one recognised as white.
  if (!space->is_white) out.white_ink_spot = space->colorant;
  return out;
}

std::optional<PdfImageSamples> read_soft_mask(std::string_view text, const PdfObjectTable& objects,
                                              std::string_view resources_text) {
  const auto ref = pdf_ref_value(text, "/SMask");
  if (!ref) return std::nullopt;
  const auto mask = pdf_object_view(objects, *ref);
  if (!mask) return std::nullopt;
  const auto w = pdf_int_value(*mask, "/Width");
  const auto h = pdf_int_value(*mask, "/Height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  const auto tokens = tokenize_pdf(*mask);
  const bool has_space = std::any_of(tokens.begin(), tokens.end(), [](const PdfToken& t) {
    return t.kind == PdfTokenKind::Name && t.text == "/ColorSpace";
  });
  if (has_space) {
    const auto space = image_color_space(*mask, objects, resources_text);
    // Only a colour space that was read and is not gray refuses the mask; one that is absent or
    // cannot be resolved is taken as gray.
    if (space && !space->is_gray) return std::nullopt;  // RGB, CMYK and separations
  }
  auto samples = decode_gray_samples(*mask, *w, *h);
  if (!samples) return std::nullopt;
  return PdfImageSamples{std::move(*samples), *w, *h, {}};
}

}  // namespace ryn
