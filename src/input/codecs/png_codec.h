#pragma once

// The PNG reader and writer, over libpng. Every operation opens its own file (or reads the given
// byte source from its start), runs libpng to the end and keeps nothing. Decoders deliver 8-bit
// R, G, B, A whatever the colour type and depth. Readers throw std::runtime_error whose text
// starts with the operation's label; the writer returns false with an error text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/base/raster_image.h"

namespace ryn {

class ByteSource;

// Outcome codes of one libpng run.
enum class PngCodecStatus : int {
  kOk = 0,
  kCannotCreateReader = 1,
  kCannotCreateWriter = 2,
  kCannotCreateInfo = 3,
  kLibpngError = 4,
  kEmptyDimensions = 5,
  kRowTooWide = 6,
  kPixelCap = 7,
  kBufferCap = 8,
  kNotRgba8 = 9,
  kMetadataChanged = 10,
  kInterlacedTooLarge = 11,
  kAllocationFailed = 12,
  kDataTooShort = 13,
};

// The version of the libpng in use (libpng's own version string).
const char* png_library_version();

// label + ": " + status text [+ " (" + detail + ")" for status 4 (libpng's message) and 13]
// [+ ": " + path].
std::string png_status_message(const std::string& label, int status,
                               const std::string& libpng_message, const std::string& path);

RasterProbeInfo probe_png_metadata(const std::string& path);
RgbaImage decode_png_rgba(const std::string& path);
// target: short side in pixels (<= 0: none); mode != 0 selects the large pixel budget.
RgbaImage decode_png_scaled(const std::string& path, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode);
RgbaImage decode_png_scaled_streaming(const std::string& path, const RasterProbeInfo& probe,
                                      const ScaledDecodeTarget& target);
AlphaCropBox scan_png_alpha_crop(const std::string& path, const RowScanProgress& progress = {});

// The same operations over a byte source, read from its start; `name` stands in for the path in
// messages (may be empty).
RasterProbeInfo probe_png_metadata(ByteSource& source, const std::string& name);
RgbaImage decode_png_rgba(ByteSource& source, const std::string& name);
RgbaImage decode_png_scaled(ByteSource& source, const std::string& name, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode);
RgbaImage decode_png_scaled_streaming(ByteSource& source, const std::string& name,
                                      const RasterProbeInfo& probe,
                                      const ScaledDecodeTarget& target);
AlphaCropBox scan_png_alpha_crop(ByteSource& source, const std::string& name,
                                 const RowScanProgress& progress = {});

// Reads a non-interlaced PNG top to bottom in bands of 8-bit RGBA rows, holding one band at a
// time (the row-wise road for large files). Sequential access only. Throws like the decoders,
// under the label "libpng row reader failed".
class PngRowReader {
 public:
  // Reads the header from the start of `source` (which must outlive the reader). Interlaced
  // files are refused with status 11.
  PngRowReader(ByteSource& source, const std::string& name);
  ~PngRowReader();
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  const RasterProbeInfo& info() const;
  std::uint32_t next_row() const;
  // The next `rows` rows (width x 4 bytes each) into `rgba`; past the last row throws.
  void read_rows(std::uint8_t* rgba, std::uint32_t rows);
  // libpng's own message of the last error ("unexpected end of PNG stream"); empty when libpng
  // reported none.
  std::string libpng_message() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes 8-bit RGBA with a pHYs chunk (dpi, or 96 when not finite and positive). Never throws;
// on failure returns false and sets *error (when given); *error is untouched on success.
bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& pixels, std::string* error = nullptr);
bool write_png_file(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& pixels, std::string* error = nullptr);

}  // namespace ryn
