#pragma once

// The channel colour-map chart: a printer file with one solid square per physical output slot
// of the job's printer, side by side, each printed only by its own slot and carrying the slot's
// number (counted from 1) as unprinted strokes, mirrored left to right. It shows the operator
// which ink each slot lays down. Refusals are exceptions whose texts begin
// "Channel color map: "; nothing is written when building fails.

#include <cstdint>
#include <string>
#include <vector>

#include "rip/engine/screening.h"
#include "settings/device_catalog.h"
#include "settings/job_settings.h"

namespace ryn {

// Lengths in centimetres. The runtime prints the chart with the defaults.
struct ChartSizes {
  double square = 2.0;  // side of each square
  double gap = 0.4;     // horizontal gap between squares
  double margin = 0.5;  // margin around the row of squares
};

struct ChannelColorMapChart {
  std::vector<DropMap> planes;       // one per physical slot, all of the chart's full size
  std::vector<std::uint32_t> slots;  // plane i belongs to physical slot slots[i] = i
};

// A square of the chart in dots.
struct ChartSquare {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One straight stroke in glyph units (x to the right, y downward; a digit cell is 0.82 units
// wide and 1.45 high).
struct Stroke {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};
using StrokeList = std::vector<Stroke>;

// Builds the chart and writes it as one printer file (plane i to physical slot i). Throws what
// the builder or the printer-file writer throws.
void write_channel_color_map_chart(const JobSettings& job, const std::string& path,
                                   const ChartSizes& sizes);
// The job's print mode resolved for its device, then the chart for that mode.
ChannelColorMapChart build_channel_color_map_chart(const JobSettings& job, const ChartSizes& sizes);
// The chart for a print mode already resolved for `device`.
ChannelColorMapChart build_channel_color_map_chart(DeviceSelection device, const PrintMode& mode,
                                                   const ChartSizes& sizes);
// round(dpi x length / 2.54), halves away from zero. Throws std::invalid_argument
// "Channel color map: invalid <what>" for a length that is not positive and finite, and
// std::overflow_error "Channel color map: <what> overflow" for 0 dots or more than 2^32 - 1.
std::uint32_t chart_length_to_dots(double length_cm, double dpi, const char* what);
// Knocks the number, mirrored and centred, out of the square (drop code 0 on its strokes).
void draw_slot_label(DropMap& plane, const ChartSquare& square, const PrintMode& mode,
                     const ChartSizes& sizes, std::uint32_t number);
// The strokes of '0' to '9'; any other character gives none.
StrokeList digit_glyph_strokes(char character);
void add_stroke(StrokeList& list, double x0, double y0, double x1, double y1);
// `count` strokes along an ellipse arc from angle a0 to a1 (radians).
void add_arc_strokes(StrokeList& list, double cx, double cy, double rx, double ry, double a0,
                     double a1, int count);
// `count` strokes along a quadratic Bezier curve.
void add_quadratic_strokes(StrokeList& list, double x0, double y0, double xc, double yc, double x1,
                           double y1, int count);

}  // namespace ryn
