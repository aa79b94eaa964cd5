#pragma once

// Two small content-stream interpreters for the spot-white extractor. SpotVectorInterpreter
// rasterises paths filled or stroked in a white spot colour; SpotImageInterpreter paints the
// tint of white spot images and the soft masks of images. Neither is a renderer: they honour a
// fixed operator set, and give up (abort) on content they cannot place safely or that exceeds
// their caps. Planes are width x height bytes, row 0 at the top; writes keep the maximum.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/pdf/pdf_object_reader.h"
#include "input/pdf/pdf_spot_colors.h"
#include "input/pdf/pdf_spot_white.h"

namespace ryn {

// Page user space to raster pixels: x = a X + c Y + e, y = b X + d Y + f.
struct PdfPageMapping {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The mapping of the renderer: box (the crop box within the media box) scaled to width x height,
// turned clockwise by rotate degrees (0, 90, 180 or 270).
PdfPageMapping pdf_page_mapping(const PdfBox& box, int rotate, std::uint32_t width,
                                std::uint32_t height);

struct SpotGraphicsState {
  std::array<double, 6> ctm{1, 0, 0, 1, 0, 0};
  std::string fill_space;
  std::string stroke_space;
  bool fill_white = false;
  bool stroke_white = false;
  double line_width = 1.0;
  bool clipped = false;  // a W or W* clip was set since the enclosing q (or stream start)
};

using RasterPoint = std::pair<double, double>;

inline constexpr std::size_t kSpotMaxPendingOperands = 4096;
inline constexpr std::size_t kSpotMaxSavedStates = 128;
inline constexpr std::size_t kSpotMaxPathPoints = 250000;
inline constexpr int kSpotCurveSegments = 16;  // straight segments per Bezier curve

void fill_subpath(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height,
                  const std::vector<RasterPoint>& subpath);
void stroke_segment(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height,
                    RasterPoint p0, RasterPoint p1, double line_width);
void paint_image_samples(std::vector<std::uint8_t>& plane, std::uint32_t width,
                         std::uint32_t height, const PdfPageMapping& page,
                         const std::array<double, 6>& ctm, const std::string& samples,
                         int sample_width, int sample_height);

class SpotVectorInterpreter {
 public:
  // form_names: the page's Form XObjects; drawing one while a white colour is set aborts.
  SpotVectorInterpreter(SpotColorSpaceMap map, const PdfBox& box, std::uint32_t width,
                        std::uint32_t height, int rotate = 0,
                        std::set<std::string> form_names = {});
  void run(const std::vector<PdfToken>& tokens);
  bool aborted() const { return aborted_; }
  const std::vector<std::uint8_t>& plane() const { return plane_; }
  std::vector<std::uint8_t> take_plane() { return std::move(plane_); }

 private:
  void execute(const std::string& op, const std::vector<const PdfToken*>& operands);
  void set_spot_color(bool fill, const std::vector<const PdfToken*>& operands);
  RasterPoint to_raster(double u, double v) const;
  void move_to(RasterPoint p);
  void line_to(RasterPoint p);
  void curve_to(RasterPoint c1, RasterPoint c2, RasterPoint p3);
  void append_path_point(RasterPoint p);
  void append_rectangle(double x, double y, double w, double h);
  void close_subpath();
  void fill_path();
  void stroke_white_path();
  void clear_path();
  bool paint_blocked_by_clip();

  SpotColorSpaceMap map_;
  PdfPageMapping page_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::set<std::string> form_names_;
  std::vector<std::uint8_t> plane_;
  SpotGraphicsState state_;
  std::vector<SpotGraphicsState> stack_;
  std::vector<std::vector<RasterPoint>> path_;
  std::size_t point_count_ = 0;
  RasterPoint start_{0, 0};
  RasterPoint current_{0, 0};
  bool has_current_ = false;
  bool aborted_ = false;
};

struct PdfImageSamples {
  std::string samples;  // one byte per image pixel, rows top to bottom
  int width = 0;
  int height = 0;
  // A white image's separation taken as the white ink though not named white (the page's lone
  // separation), decoded; empty for one named white.
  std::string white_ink_spot;
};

class SpotImageInterpreter {
 public:
  SpotImageInterpreter(std::map<std::string, int> xobjects, const PdfObjectTable& objects,
                       std::string resources_text, const PdfBox& box, std::uint32_t width,
                       std::uint32_t height, int rotate = 0);
  void run(const std::vector<PdfToken>& tokens);
  bool aborted() const { return aborted_; }
  // The planes (none when aborted); a white plane only with a non-zero byte, alpha and
  // footprint only where an image had a soft mask. With the white plane, the separation not
  // named white that painted it, if one did (white_ink_spot).
  PdfSpotWhiteExtraction take_image_planes();

 private:
  void paint_image_xobject(const std::string& name);
  std::vector<std::uint8_t>& plane(std::vector<std::uint8_t>& plane);

  // Decoded samples per image object: a page may draw one image many times, and decoding it
  // (up to 64 million samples) once per Do would let a small content stream cost hours.
  struct DecodedImage {
    std::optional<PdfImageSamples> white;
    std::optional<PdfImageSamples> mask;
  };
  static constexpr std::size_t kMaxCachedSampleBytes = 268435456;  // 256 MiB
  std::map<int, DecodedImage> decoded_;
  std::size_t decoded_bytes_ = 0;

  std::map<std::string, int> xobjects_;
  const PdfObjectTable& objects_;
  std::string resources_;
  PdfPageMapping page_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> white_;
  std::vector<std::uint8_t> alpha_;
  std::vector<std::uint8_t> footprint_;
  std::string white_ink_spot_;
  SpotGraphicsState state_;
  std::vector<SpotGraphicsState> stack_;
  bool aborted_ = false;
};

std::optional<PdfImageSamples> read_white_image(std::string_view image_text,
                                                const PdfObjectTable& objects,
                                                std::string_view resources_text);
std::optional<PdfImageSamples> read_soft_mask(std::string_view image_text,
                                              const PdfObjectTable& objects,
                                              std::string_view resources_text);

}  // namespace ryn
