#pragma once

// The part of a PDF image a raster shows, read from the image's samples as the renderer draws
// it (private to this folder: the Poppler side of the render service). Splash reads an image
// whole and scales it to its whole extent on the device, and where the image's data ends early
// it draws the missing rows as samples of all ones. Read here instead:
//
// - only the rows (and, where its pixels are whole bytes, the columns) the raster shows, so that
//   a poster's picture drawn band by band is read once in all and never scaled whole;
// - reduced as it is read (each block the mean of the colours its samples give: where samples
//   are not values, palette indices, colour-keyed samples or samples of fewer than 8 bits, they
//   are made values first, SampleValues) when the image has several samples for each device
//   pixel, so that a preview of a poster holds a picture of about the preview's size, never the
//   picture's;
// - only as far as its data goes: rows the data does not give are not drawn at all, so they
//   stay what the page shows without the image, in every render of the page alike.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class GfxImageColorMap;
class Stream;

namespace ryn::pdf_detail {

// Device pixels of the raster around the part of an image it shows, so that the part's edges,
// which Splash rounds to whole pixels, fall outside the raster.
inline constexpr double kImagePartMargin = 2.0;

// What of an image the raster shows: its rows first_row .. first_row + rows - 1 and columns
// first_column .. first_column + columns - 1, read in blocks of row_step x column_step samples
// (whose edges fall on multiples of the steps, counted from the image's first row and column).
struct ImagePart {
  bool readable = false;  // read here; else Splash draws the image as it stands
  bool hidden = false;    // the raster shows nothing of it
  int width = 0;          // the image's
  int height = 0;
  int bits_per_pixel = 0;
  int first_row = 0;
  int rows = 0;
  int first_column = 0;
  int columns = 0;
  int row_step = 1;
  int column_step = 1;
  double ctm[6] = {};  // the image's own (its unit square on the device)
};

// The window of the device (x0, y0) .. (x1, y1) an image placed by ctm is seen through: the
// clip within the raster.
struct DeviceWindow {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

// The part of a width x height image of bits_per_pixel bits a pixel that the window shows.
// Not readable (Splash draws it) when can_read is false or its placement is degenerate.
ImagePart visible_image_part(const double* ctm, const DeviceWindow& window, int width, int height,
                             int bits_per_pixel, bool can_read);

// The placement of the columns first_column .. first_column + columns - 1 and rows first_row ..
// first_row + rows - 1 of a width x height image placed by ctm.
void image_span_ctm(const double* ctm, int width, int height, int first_column, int columns,
                    int first_row, int rows, double out[6]);

// Samples whose mean is a sample: the components of a colour space other than a palette, 8 or
// 16 bits each, not compared with a colour key.
struct SampleLayout {
  int components = 1;
  int bits = 8;
  bool values = true;  // false: one sample of each block stands for it
};

// How samples that are not values become values, so that a block can stand for the mean of the
// colours its samples give: each pixel gives `components` values of 8 bits (a palette's entry,
// or each sample scaled to 8 bits) and, where a colour key applies, one more, its coverage (0
// where the key takes the pixel out, else 255).
struct SampleValues {
  int components = 0;  // 0: the samples are taken as they are
  // A palette (one sample a pixel): `components` bytes for each sample value. Otherwise the
  // value of each sample value, for every component alike.
  bool palette = false;
  std::vector<std::uint8_t> table;
  // Empty, or the colour key: the least and the most of each sample; a pixel whose samples all
  // fall within is keyed out.
  std::vector<int> key;
  int pixel_bytes() const { return components + (key.empty() ? 0 : 1); }
};

// The values an image's samples give (its colour map with its Decode array, a palette, its
// colour key), and the colour map that draws them: the image's colour space, or a palette's
// base, in 8 bits. Empty (components 0, no map) for a colour map whose samples cannot be made
// values here.
struct ValuesColorMap {
  SampleValues values;
  std::unique_ptr<GfxImageColorMap> map;
  ValuesColorMap();
  ValuesColorMap(ValuesColorMap&&) noexcept;
  ValuesColorMap& operator=(ValuesColorMap&&) noexcept;
  ~ValuesColorMap();
};
ValuesColorMap values_color_map(GfxImageColorMap* color_map, const int* mask_colors);
// A colour map of 8-bit coverage (DeviceGray): what a colour key made coverage is drawn with.
std::unique_ptr<GfxImageColorMap> coverage_color_map();

// The part's samples as they arrive, row after row from the image's first row, into the
// samples of the part: blocks of the part's steps, each the mean of its samples (or its first
// sample where samples are not values and none are made values). A block is kept once its last
// row has come. With values (SampleValues): each row made values first, the blocks the mean of
// those, 8 bits each, the colours weighted by their coverage where a key applies.
class ImagePartReducer {
 public:
  ImagePartReducer(const ImagePart& part, const SampleLayout& layout,
                   const SampleValues* values = nullptr);
  // The bytes of the samples a reducer of the part holds (what it allocates).
  static std::uint64_t bytes_for(const ImagePart& part, const SampleValues* values = nullptr);

  std::size_t image_row_bytes() const { return image_row_bytes_; }
  // One row of the image (image_row_bytes bytes), rows in order from any row on.
  void add_row(int y, const unsigned char* row);

  // The samples of the blocks complete when the image's data ended before row rows_given (all
  // rows came: the image's height): columns() x rows_kept() blocks, row after row, each row
  // whole bytes, and the image rows they stand for (first_row .. end_row - 1).
  int columns() const { return out_columns_; }
  std::size_t row_bytes() const { return out_row_bytes_; }
  int rows_kept(int rows_given) const;
  int end_row(int rows_given) const;
  std::vector<char>& samples() { return samples_; }

 private:
  void put_block_row(int block_row);
  const unsigned char* made_values(const unsigned char* row);

  ImagePart part_;
  SampleLayout layout_;
  const SampleValues* values_ = nullptr;  // made values of, or null
  std::vector<unsigned char> value_row_;  // the part's columns of a row, made values
  int in_components_ = 1;                 // the image's samples a pixel, and their bits
  int in_bits_ = 8;
  bool by_columns_ = false;  // the part's columns alone (pixels of whole bytes, or made values)
  std::size_t pixel_bytes_ = 0;
  std::size_t image_row_bytes_ = 0;
  std::size_t out_row_bytes_ = 0;
  int out_columns_ = 0;
  int out_rows_ = 0;
  std::vector<char> samples_;
  std::vector<std::uint64_t> sums_;     // of the block row being read, one per sample
  std::vector<int> block_columns_;      // columns of each block
  int block_row_ = -1;                  // the block row being read
  int rows_in_block_ = 0;               // of it, read so far
};

// Where an image's stream was left for the next band (the renderer keeps the stream): the row
// it gives next, and the last rows it gave, whole.
struct KeptRows {
  int next_row = 0;  // the row the stream gives next
  int ends_at = -1;  // the row its data ended before, once known
  // The last rows read, from tail_first_row to next_row - 1: the band below shows a few rows
  // of the one above (its edges fall outside the raster).
  int tail_first_row = 0;
  std::vector<unsigned char> tail;
};

// Reads rows from str into reducer from from_row (str's next row; 0: str is reset first) up to
// the part's end; stop() is asked before each row. The first row the data did not give (the
// image's height when every row came, or the row reached when stop() said so).
int read_image_rows(Stream* str, int from_row, const ImagePart& part, ImagePartReducer& reducer,
                    const std::function<bool()>& stop);
// The same from a kept stream: the kept tail, then the stream from where it stopped; kept for the
// next band. The kept rows must begin at or above part.first_row (tail_first_row).
int read_kept_image_rows(Stream* str, KeptRows& kept, const ImagePart& part,
                         ImagePartReducer& reducer, const std::function<bool()>& stop);

// Memory a JPEG decoder holds for the whole of reading a picture whose file begins with head:
// a progressive picture's coefficients (two bytes for each of the 64 of every block of every
// component), which it keeps from the first row to the last; 0 for a sequential one or one
// whose header is not within head.
std::uint64_t jpeg_decoder_bytes(std::string_view head);

}  // namespace ryn::pdf_detail
