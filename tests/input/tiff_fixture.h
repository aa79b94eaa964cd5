#pragma once

// Writes small TIFF files with libtiff, with exactly the tags a test needs.

#include <cstdint>
#include <string>
#include <vector>

namespace qelvo_test {

struct TiffSpec {
  std::uint32_t width = 8;
  std::uint32_t height = 6;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t photometric = 2;
  std::uint16_t planar = 1;
  std::uint16_t sample_format = 1;
  std::vector<std::uint16_t> extra_samples;
  std::string ink_names;  // NUL-separated, NUL-terminated
  std::uint16_t number_of_inks = 0;
  std::vector<std::uint8_t> photoshop_resources;  // tag 34377
  std::vector<std::uint8_t> image_source_data;    // tag 37724
  float x_resolution = 0;                         // 0: tag absent
  float y_resolution = 0;
  std::uint16_t resolution_unit = 0;  // 0: tag absent
  std::uint32_t rows_per_strip = 0;   // 0: whole image in one strip
  std::uint32_t tile = 0;             // tile width and length (multiple of 16); 0: stripped
  std::uint16_t compression = 1;
  bool big_tiff = false;
  bool colormap = false;  // a gray ramp palette (photometric 3)
  // Claims this size in the header but writes only the first strip (hostile headers).
  std::uint32_t claimed_width = 0;
  std::uint32_t claimed_height = 0;
};

// Pixels default to a pattern of width x height x samples bytes (or bits/8 per sample).
std::vector<std::uint8_t> pattern_pixels(const TiffSpec& spec);
void write_tiff(const std::string& path, const TiffSpec& spec,
                const std::vector<std::uint8_t>& pixels);
inline void write_tiff(const std::string& path, const TiffSpec& spec) {
  write_tiff(path, spec, pattern_pixels(spec));
}

// The spec written with both resolution rationals numerator / denominator as they stand in the
// file (libtiff writes no zero denominator: the file is written at 12345 per inch and its two
// rationals of 12345/1 are patched).
void write_tiff_with_resolution_rationals(const std::string& path, TiffSpec spec,
                                          std::uint32_t numerator, std::uint32_t denominator);

// A separated (CMYK) TIFF of w x h pixels at `dpi`, one sample for each ink named in `inks` (the
// four process inks first), named by InkNames.
TiffSpec separated_tiff_spec(std::uint32_t w, std::uint32_t h, const std::vector<std::string>& inks,
                             float dpi = 300.0f);

// An RGB (or, with 4 samples, RGBA) TIFF of WebP strips of `rows_per_strip` rows written with
// libtiff: each strip's data is `blob` as it stands when one is given, else libtiff's own
// lossless encoding of `pixels` (width x height x samples bytes); tiled (one tile of `tile` x
// `tile` pixels) when `tile` is not 0.
void write_webp_tiff(const std::string& path, std::uint32_t width, std::uint32_t height,
                     std::uint16_t samples, std::uint32_t rows_per_strip,
                     const std::vector<std::uint8_t>& pixels,
                     const std::vector<std::uint8_t>& blob = {}, std::uint32_t tile = 0);

// A classic little-endian TIFF (as write_tiff writes it: its directory after the picture data)
// rewritten with its directory and every tag's values first and its strips or tiles after
// them, as many programs save a TIFF: cut short, such a file keeps its directory and loses
// picture data.
std::vector<std::uint8_t> with_directory_first(const std::vector<std::uint8_t>& tiff);

// Image resources (tag 34377 / PSD section) holding Unicode alpha names (resource 1045), each
// name given in UTF-8.
std::vector<std::uint8_t> unicode_alpha_names_resource(const std::vector<std::string>& names);
// Resource 1006: Pascal alpha names, each name's bytes as they are given.
std::vector<std::uint8_t> pascal_alpha_names_resource(const std::vector<std::string>& names);

}  // namespace qelvo_test
