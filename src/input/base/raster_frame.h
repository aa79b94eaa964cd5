#pragma once

// One opened frame of a JPEG, WebP or BMP file, decoded top to bottom into 8-bit RGBA rows.
// Used by the raster codec (wic_codec.cpp); the format readers live in jpeg_frame.cpp,
// webp_frame.cpp and bmp_frame.cpp. A frame is read sequentially, once, by one thread.

#include <cstdint>
#include <memory>
#include <string>

#include "input/base/raster_image.h"
#include "input/base/resolution_units.h"

namespace ryn {

class ByteSource;

class RasterFrame {
 public:
  virtual ~RasterFrame() = default;

  // Size, resolution (dpi rules applied: x not > 0 gives 96, y not > 0 gives x) and whether the
  // pixel format carries alpha. Known once the frame is open.
  const RasterProbeInfo& info() const { return info_; }

  // Starts decoding. A decoder that can reduce while decoding (JPEG) may deliver any size not
  // smaller than min_width x min_height; the size delivered is returned. Others deliver the full
  // size. False when the decoder cannot start.
  virtual bool begin(std::uint32_t min_width, std::uint32_t min_height, std::uint32_t& width,
                     std::uint32_t& height) = 0;
  // The next `rows` rows, width x 4 bytes each; false on damaged or missing data.
  virtual bool read_rows(std::uint8_t* rgba, std::uint32_t rows) = 0;
  // Passes over the next `rows` rows. Decoders that can reach a row directly (BMP, and WebP
  // once decoded) do not decode the rows passed; others read them into a scratch row.
  virtual bool skip_rows(std::uint32_t rows);
  // True when the decoder produces the whole image in one step (a read of every row goes
  // straight into the caller's buffer; smaller reads are served from a copy).
  virtual bool decodes_whole_image() const { return false; }

  // Why begin or read_rows returned false ("" when the decoder gave no reason).
  const std::string& failure() const { return failure_; }

 protected:
  RasterProbeInfo info_;
  std::string failure_;
};

// "<W> x <H> pixels need at least <need> bytes of image data, the file has <have>": the reason
// of a file refused because its header claims more image than its data could hold.
std::string too_small_for_image_text(std::uint32_t width, std::uint32_t height,
                                     std::uint64_t need, std::uint64_t have);

// Codings whose least data for a pixel is known (RLE bitmaps that skip what they do not paint,
// arithmetic JPEG, the TIFF codings) are read whatever their size up to this many pixels; above
// it their data must hold that floor of bytes for the pixels claimed, so that a header of a few
// bytes cannot make the reader produce gigabytes. (Lossless WebP has no such floor: its decode is
// bounded by what it costs, webp_frame.cpp.)
inline constexpr std::uint64_t kFreeCodingPixels = 4194304;

// Header parse of each format over a source positioned anywhere (they seek to 0). Null when the
// header is not one of theirs or cannot be read. The source must outlive the frame.
std::unique_ptr<RasterFrame> open_jpeg_frame(ByteSource& source);
// Also null for a WebP this decoder refuses to read (an animation), with the reason in
// *refusal: the file is then no other format's either.
std::unique_ptr<RasterFrame> open_webp_frame(ByteSource& source, std::string* refusal = nullptr);
std::unique_ptr<RasterFrame> open_bmp_frame(ByteSource& source);
// The first of JPEG, WebP and BMP whose header the source holds (defined in wic_codec.cpp). Null
// when none; *refusal then says why a recognised file cannot be read ("" when nothing knew it).
std::unique_ptr<RasterFrame> open_raster_frame(ByteSource& source, std::string& refusal);

// Applies the resolution rule of the raster formats to the stated x and y (`stated`: the file
// has a resolution field; else it states none): x not > 0 becomes 96, y not > 0 becomes x; a value
// no artwork has counts as 0, and the probe's note says so, or that the stated resolution prints
// the picture (info.width x info.height) under a tenth of an inch.
inline void apply_raster_dpi(RasterProbeInfo& info, double x, double y, bool stated) {
  double ux = artwork_resolution_or_none(x);
  double uy = artwork_resolution_or_none(y);
  if (!(ux > 0)) ux = 96.0;
  if (!(uy > 0)) uy = ux;
  info.dpi_x = static_cast<float>(ux);
  info.dpi_y = static_cast<float>(uy);
  info.resolution_note = resolution_note({stated, x}, {stated, y}, info.dpi_x, info.dpi_y,
                                         info.width, info.height);
}

}  // namespace ryn
