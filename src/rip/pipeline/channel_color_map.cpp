/*
 * Builds one drop plane per physical output slot, each the size of the whole chart but inked only
 * inside its own square, and hands the planes to the printer-file writer with an explicit channel
 * map. Centimetre lengths are turned into dots per axis first, as x and y resolution may differ.
 * Each square is then filled with drop code 3 and its number cut out; the fill has to come first,
 * since the label only writes zeros. Digits are lists of straight strokes in glyph units, and a
 * dot is cleared when its centre, taken back into glyph units, lies close enough to a stroke.
 */
#include "rip/pipeline/channel_color_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "rip/pipeline/hoson_writer.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCellWidth = 0.82;     // glyph units
constexpr double kCellHeight = 1.45;    // glyph units
constexpr double kDigitSpacing = 0.14;  // between digit cells
// Distance from a stroke's centre line that is still cleared, so a stroke is 0.13 units thick.
constexpr double kStrokeHalfWidth = 0.065;
constexpr std::uint32_t kMaxAssignedSlots = 12;
constexpr std::uint64_t kMaxDots = std::numeric_limits<std::uint32_t>::max();

double squared(double v) { return v * v; }

// The dots [first, last) of a stroke's widened extent along one axis, clipped to the square.
struct DotRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Maps an interval in glyph units to dots with one dot to spare on each side; the exact distance
// test is left to knock_out_stroke. Low 0.30, high 0.48, scale 100 and origin 50 give the dots 72
// to 105, if the square covers them. The clamp runs on doubles, before the cast, so a huge value
// cannot overflow the integer.
DotRange stroke_dots(double low, double high, double scale, double origin, std::uint32_t start,
                     std::uint32_t length) {
  const double lo = std::floor((low - kStrokeHalfWidth) * scale + origin - 1.0);
  const double hi = std::ceil((high + kStrokeHalfWidth) * scale + origin + 1.0);
  const double begin = static_cast<double>(start);
  const double end = begin + static_cast<double>(length);
  DotRange r;
  r.first = static_cast<std::int64_t>(std::clamp(lo, begin, end));
  r.last = static_cast<std::int64_t>(std::clamp(hi, begin, end));
  return r;
}

// Visits the dots of the stroke's bounding box, cut to both the square and the plane, and clears
// those within the half width of the segment.
void knock_out_stroke(DropMap& plane, const ChartSquare& square, const Stroke& s, double sx,
                      double sy, double ox, double oy) {
  const DotRange cols =
      stroke_dots(std::min(s.x0, s.x1), std::max(s.x0, s.x1), sx, ox, square.x, square.width);
  const DotRange rows =
      stroke_dots(std::min(s.y0, s.y1), std::max(s.y0, s.y1), sy, oy, square.y, square.height);
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double length2 = dx * dx + dy * dy;
  for (std::int64_t row = rows.first; row < rows.last && row < plane.height; ++row) {
    // The 0.5 takes the centre of the dot, not its edge, back into glyph units.
    const double v = (static_cast<double>(row) + 0.5 - oy) / sy;
    for (std::int64_t col = cols.first; col < cols.last && col < plane.width; ++col) {
      const double u = (static_cast<double>(col) + 0.5 - ox) / sx;
      double px = s.x0, py = s.y0;
      // A stroke without length would divide by zero below; its start point then stands for the
      // whole stroke and gives a round spot.
      if (length2 > 1e-12) {
        // Position of the nearest point along the segment, 0 at its start and 1 at its end. The
        // clamp keeps it on the segment, which gives the strokes round ends.
        const double tau = std::clamp(((u - s.x0) * dx + (v - s.y0) * dy) / length2, 0.0, 1.0);
        px += tau * dx;
        py += tau * dy;
      }
      if (std::sqrt(squared(u - px) + squared(v - py)) <= kStrokeHalfWidth) {
        plane.data[static_cast<std::size_t>(row) * plane.width + static_cast<std::size_t>(col)] = 0;
      }
    }
  }
}

// The ends are summed in 64 bits, so x + width cannot wrap, and are cut to the plane.
void fill_square(DropMap& plane, const ChartSquare& square) {
  const auto x_end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(plane.width, std::uint64_t{square.x} + square.width));
  const auto y_end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(plane.height, std::uint64_t{square.y} + square.height));
  for (std::uint32_t y = square.y; y < y_end; ++y) {
    std::uint8_t* row = plane.data.data() + static_cast<std::size_t>(y) * plane.width;
    // A square starting right of the plane has x_end below square.x; the max turns that into an
    // empty range instead of a backwards one.
    std::fill(row + square.x, row + std::max(square.x, x_end), std::uint8_t{3});
  }
}

}  // namespace

void add_stroke(StrokeList& list, double x0, double y0, double x1, double y1) {
  list.push_back({x0, y0, x1, y1});
}

// Each point is computed from its index, not added up, so neighbouring strokes share their end
// points exactly. As y runs downward, growing angles turn clockwise on the glyph.
void add_arc_strokes(StrokeList& list, double cx, double cy, double rx, double ry, double a0,
                     double a1, int count) {
  const auto point = [&](int j) {
    const double a = a0 + (a1 - a0) * j / count;
    return std::pair{cx + rx * std::cos(a), cy + ry * std::sin(a)};
  };
  for (int j = 0; j < count; ++j) {
    const auto [x0, y0] = point(j);
    const auto [x1, y1] = point(j + 1);
    add_stroke(list, x0, y0, x1, y1);
  }
}

// The curve starts at (x0, y0), ends at (x1, y1) and is only pulled towards (xc, yc). Halfway the
// weights are 0.25, 0.5 and 0.25: the curve of '2' passes (0.55, 0.8225) there.
void add_quadratic_strokes(StrokeList& list, double x0, double y0, double xc, double yc, double x1,
                           double y1, int count) {
  const auto point = [&](int j) {
    const double q = static_cast<double>(j) / count;
    const double w0 = (1 - q) * (1 - q), wc = 2 * (1 - q) * q, w1 = q * q;
    return std::pair{w0 * x0 + wc * xc + w1 * x1, w0 * y0 + wc * yc + w1 * y1};
  };
  for (int j = 0; j < count; ++j) {
    const auto [ax, ay] = point(j);
    const auto [bx, by] = point(j + 1);
    add_stroke(list, ax, ay, bx, by);
  }
}

StrokeList digit_glyph_strokes(char character) {
  StrokeList s;
  switch (character) {
    case '0':
      add_arc_strokes(s, 0.41, 0.73, 0.28, 0.57, 0.0, 2 * kPi, 36);
      break;
    case '1':
      add_stroke(s, 0.30, 0.35, 0.48, 0.17);
      add_stroke(s, 0.48, 0.17, 0.48, 1.30);
      add_stroke(s, 0.27, 1.30, 0.66, 1.30);
      break;
    case '2':
      add_arc_strokes(s, 0.41, 0.43, 0.28, 0.25, 1.05 * kPi, 2.08 * kPi, 18);
      add_quadratic_strokes(s, 0.66, 0.50, 0.68, 0.78, 0.18, 1.23, 12);
      add_stroke(s, 0.18, 1.23, 0.67, 1.23);
      break;
    case '3':
      // Both bowls sweep through the rightmost point at 2 pi, so their end angles go past it
      // instead of wrapping. From 1.15 pi to 2.55 pi is 252 degrees, open to the left.
      add_arc_strokes(s, 0.38, 0.45, 0.27, 0.27, 1.15 * kPi, 2.55 * kPi, 18);
      add_arc_strokes(s, 0.39, 1.02, 0.29, 0.30, 1.45 * kPi, 2.86 * kPi, 18);
      add_stroke(s, 0.35, 0.73, 0.57, 0.73);
      break;
    case '4':
      add_stroke(s, 0.61, 0.17, 0.61, 1.30);
      add_stroke(s, 0.18, 0.82, 0.65, 0.82);
      add_stroke(s, 0.18, 0.82, 0.54, 0.18);
      break;
    case '5':
      add_stroke(s, 0.64, 0.18, 0.20, 0.18);
      add_stroke(s, 0.20, 0.18, 0.17, 0.72);
      add_stroke(s, 0.17, 0.72, 0.51, 0.72);
      add_quadratic_strokes(s, 0.51, 0.72, 0.76, 0.88, 0.59, 1.17, 12);
      add_quadratic_strokes(s, 0.59, 1.17, 0.42, 1.40, 0.18, 1.22, 12);
      break;
    case '6':
      add_quadratic_strokes(s, 0.61, 0.21, 0.18, 0.32, 0.17, 0.86, 14);
      add_arc_strokes(s, 0.40, 1.02, 0.25, 0.31, 0.0, 2 * kPi, 28);
      break;
    case '7':
      add_stroke(s, 0.16, 0.19, 0.68, 0.19);
      add_stroke(s, 0.68, 0.19, 0.35, 1.30);
      break;
    case '8':
      add_arc_strokes(s, 0.41, 0.43, 0.24, 0.27, 0.0, 2 * kPi, 28);
      add_arc_strokes(s, 0.41, 1.03, 0.27, 0.32, 0.0, 2 * kPi, 30);
      break;
    case '9':
      add_arc_strokes(s, 0.42, 0.47, 0.25, 0.31, 0.0, 2 * kPi, 28);
      add_quadratic_strokes(s, 0.65, 0.58, 0.68, 1.08, 0.24, 1.27, 14);
      break;
    default:
      break;
  }
  return s;
}

std::uint32_t chart_length_to_dots(double length_cm, double dpi, const char* what) {
  // Written as a negation so that NaN is refused as well.
  if (!(length_cm > 0.0) || !std::isfinite(length_cm)) {
    throw std::invalid_argument(std::string("Channel color map: invalid ") + what);
  }
  // 2 cm at 720 dpi is 566.93 and becomes 567 dots.
  const double dots = std::round(dpi * (length_cm / 2.54));
  // The range has to be checked before the cast, as converting a double that does not fit is
  // undefined. The negated test also catches a NaN from the dpi.
  if (!(dots >= 1.0) || dots > static_cast<double>(kMaxDots)) {
    throw std::overflow_error(std::string("Channel color map: ") + what + " overflow");
  }
  return static_cast<std::uint32_t>(dots);
}

void draw_slot_label(DropMap& plane, const ChartSquare& square, const PrintMode& mode,
                     const ChartSizes& sizes, std::uint32_t number) {
  const std::string text = std::to_string(number);
  const double k = static_cast<double>(text.size());
  // One digit is 0.82 wide, two are 0.14 + 1.64 = 1.78. In a 2 cm square the height limits one
  // digit (1.6 / 1.45 = 1.10 cm per unit, against 2.0), while the width limits two (1.64 / 1.78 =
  // 0.92).
  const double m = (k - 1) * kDigitSpacing + k * kCellWidth;  // text width in glyph units
  // The text fills at most 82 % of the square's width and 80 % of its height.
  const double t = std::min(sizes.square * 0.82 / m, sizes.square * 0.8 / kCellHeight);
  if (!(t > 0.0) || !std::isfinite(t)) return;
  // One physical scale t with a dot scale per axis keeps the digits in proportion when the two
  // resolutions differ.
  const double sx = mode.x_dpi * (t / 2.54);
  const double sy = mode.y_dpi * (t / 2.54);
  const double ox = (square.width - sx * m) * 0.5 + square.x;
  const double oy = (square.height - sy * kCellHeight) * 0.5 + square.y;
  for (std::size_t c = 0; c < text.size(); ++c) {
    // Left edge of the digit's cell before mirroring. For "12" the second pen is 0.96, so after
    // mirroring the 1 fills 0.96 to 1.78 on the right and the 2 fills 0 to 0.82 on the left.
    const double pen = (kCellWidth + kDigitSpacing) * static_cast<double>(c);
    for (const Stroke& s : digit_glyph_strokes(text[c])) {
      // Mirrored left to right inside the whole text.
      const Stroke mirrored{m - (pen + s.x0), s.y0, m - (pen + s.x1), s.y1};
      knock_out_stroke(plane, square, mirrored, sx, sy, ox, oy);
    }
  }
}

ChannelColorMapChart build_channel_color_map_chart(DeviceSelection device, const PrintMode& mode,
                                                   const ChartSizes& sizes) {
  if (mode.x_dpi <= 0 || mode.y_dpi <= 0) {
    throw std::invalid_argument("Channel color map: print mode DPI must be > 0");
  }
  const std::size_t n = max_output_channel_count(device);
  if (device.board == DeviceBoard::Hoson && device.head == PrintHead::xp600 && n != 7) {
    throw std::runtime_error(
        "Channel color map: Hoson XP600 protocol requires exactly 7 physical slots");
  }
  if (device.board == DeviceBoard::Senyang && (device.head != PrintHead::xp600 || n != 8)) {
    throw std::runtime_error(
        "Channel color map: Senyang XP600 protocol requires exactly 8 physical slots");
  }
  if (n > kMaxAssignedSlots) {
    throw std::runtime_error(
        "Channel color map: device has more physical slots than supported assignments");
  }
  ChannelColorMapChart chart;
  for (std::uint32_t i = 0; i < n; ++i) chart.slots.push_back(i);
  // Has to stand before the width sum, where n - 1 would wrap for n = 0.
  if (chart.slots.empty())
    throw std::runtime_error("Channel color map: device has no output channels");

  const double dx = mode.x_dpi, dy = mode.y_dpi;
  const std::uint32_t sw = chart_length_to_dots(sizes.square, dx, "square width");
  const std::uint32_t sh = chart_length_to_dots(sizes.square, dy, "square height");
  const std::uint32_t gap = chart_length_to_dots(sizes.gap, dx, "horizontal gap");
  const std::uint32_t mx = chart_length_to_dots(sizes.margin, dx, "horizontal margin");
  const std::uint32_t my = chart_length_to_dots(sizes.margin, dy, "vertical margin");
  // Every length is rounded before the sum, so all squares are equally wide. With 8 slots, the
  // default sizes and 720 dpi this is 7 x 113 + 8 x 567 + 2 x 142 = 5611 dots. The 64-bit sum lets
  // the check below see an overflow.
  const std::uint64_t width =
      std::uint64_t{gap} * (n - 1) + n * std::uint64_t{sw} + 2 * std::uint64_t{mx};
  const std::uint64_t height = std::uint64_t{sh} + 2 * std::uint64_t{my};
  if (width > kMaxDots || height > kMaxDots) {
    throw std::overflow_error("Channel color map: output dimensions overflow");
  }

  chart.planes.resize(n);
  for (DropMap& plane : chart.planes) {
    plane.width = static_cast<std::uint32_t>(width);
    plane.height = static_cast<std::uint32_t>(height);
    plane.allocate();
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    // In that example slot 1 starts at 142 + 680 = 822. The right edge never passes the checked
    // width, so the narrowing cast loses nothing.
    const std::uint64_t left = mx + std::uint64_t{i} * (std::uint64_t{sw} + gap);
    const ChartSquare square{static_cast<std::uint32_t>(left), my, sw, sh};
    fill_square(chart.planes[i], square);
    draw_slot_label(chart.planes[i], square, mode, sizes, i + 1);
  }
  return chart;
}

ChannelColorMapChart build_channel_color_map_chart(const JobSettings& job,
                                                   const ChartSizes& sizes) {
  return build_channel_color_map_chart(job.device,
                                       map_print_mode_to_device(job.device, job.print_mode), sizes);
}

void write_channel_color_map_chart(const JobSettings& job, const std::string& path,
                                   const ChartSizes& sizes) {
  // Resolved once and given to both the builder and the writer, so the file's print mode matches
  // the resolution the dots were computed for.
  const PrintMode mode = map_print_mode_to_device(job.device, job.print_mode);
  const ChannelColorMapChart chart = build_channel_color_map_chart(job.device, mode, sizes);
  HosonWriter writer;
  writer.board = job.device.board;
  writer.head = job.device.head;
  writer.print_mode = mode;
  // The device's effective map with the chart's slots laid over it, marked explicit, so that
  // plane i is written to physical slot i.
  OutputChannelMap map = effective_output_channel_map(job.device, job.output_channel_map);
  // Covers a map shorter than the chart; the loop then overwrites the added entries. Entries
  // beyond the chart's slots keep their effective channel.
  if (map.size() < chart.slots.size()) map.resize(chart.slots.size(), OutputChannel::Off);
  for (std::size_t i = 0; i < chart.slots.size(); ++i) {
    map[i] = static_cast<OutputChannel>(chart.slots[i]);
  }
  writer.output_channel_map = std::move(map);
  writer.explicit_channel_map = true;
  writer.write_dropmaps(chart.planes, path);
}

}  // namespace ryn
