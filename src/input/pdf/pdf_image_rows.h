#pragma once

// An image's rows on the device rows of the page (private to this folder: the Poppler side of
// the render service). Splash scales an image to the whole pixels its edges fall in (from the
// pixel of its top edge to the one past its bottom edge: a row more than it covers where that
// edge falls on a pixel's edge) and interpolates between its rows; the part of an image a band
// shows, scaled so, is stretched to rows of its own and drifts against the whole page by up to a
// row from one end of the band to the other. So where Splash would only scale an image (it is
// neither turned nor mirrored), the renderer makes each device row itself, from where that row
// falls on the image placed on the whole page, and Splash draws those rows one for one: every
// band shows each row of the image where the whole page shows it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ryn::pdf_detail {

// How an image placed by ctm (its unit square on the device) lies on the device rows: drawn on
// them where it is turned only by quarter turns, not skewed (Splash would scale it, or turn
// every pixel of it over). Its rows run down the device, or its columns (a quarter turn); the
// other axis runs across, left to right or backwards.
struct ImageAxes {
  bool on_rows = false;
  bool columns_down = false;
  bool across_reversed = false;
};
ImageAxes image_axes(const double* ctm);

// Where an image's rows (or, turned a quarter, its columns) fall on the device rows of the page:
// the middle of device row y shows the image (y + 0.5 - origin) * rows_per_device_row rows from
// the outer edge of its first row (a negative count: its first row is below). The origin is
// kept to a fine grid, so that every band of a page, whose device space is the page's moved by
// a whole number of rows (with the rounding of a floating-point sum), places the image on the
// same rows.
struct ImageRowPlacement {
  double origin = 0.0;
  double rows_per_device_row = 1.0;
  // Fewer rows than device rows: a device row between two rows is their blend, else the row
  // its middle falls in.
  bool interpolate = false;
};
// The placement of `count` rows whose first row's outer edge is at device y `edge` of a band
// whose first row is the page's row band_first_row, the last row's at edge + extent.
ImageRowPlacement image_row_placement(double edge, double extent, int count, int band_first_row,
                                      bool interpolate);

// The device rows of the page (first .. end - 1) that show any part of the image, whose `count`
// rows (or columns) the placement places, and fall in the window y0 .. y1 (device rows of the
// page, the window's own edges anywhere in a row).
struct DeviceRowSpan {
  int first = 0;
  int end = 0;
};
DeviceRowSpan image_device_rows(const ImageRowPlacement& placement, int count, double y0,
                                double y1);

// What one device row shows of an image's `count` rows (or columns) read in blocks of `step`
// (block b: rows b * step .. (b + 1) * step - 1): the blocks first .. last whose middles fall in
// it, each weighted by its rows, or, interpolating, first and first + 1 (last) blended toward_last
// of the way. A row no block's middle falls in (at the image's edges) shows the block its middle
// falls in.
struct DeviceRowBlocks {
  int first = 0;
  int last = 0;
  double toward_last = 0.0;
};
std::vector<DeviceRowBlocks> device_row_blocks(const ImageRowPlacement& placement, int count,
                                               int step, DeviceRowSpan rows);
// Whether any device row is a blend of several blocks (which needs samples that are values).
bool device_rows_blend(const std::vector<DeviceRowBlocks>& rows);

// The blocks a part of an image kept (ImagePartReducer): `kept_rows` rows of row_bytes bytes
// from block row first_row_block on, each of `columns` blocks of pixel_bytes bytes from block
// column first_column_block on, samples of `bits` bits (8 or 16 where pixels are rearranged or
// blended), `components` a pixel, the last one the pixel's coverage where `coverage`. `whole`:
// every block row of the part came (else its data ended after the kept ones). The blocks down the
// device (rows, or columns where the image's columns run down) hold `step` of the image's
// `count` rows (columns) each.
struct KeptBlocks {
  const char* data = nullptr;
  std::size_t row_bytes = 0;
  std::size_t pixel_bytes = 0;
  int first_row_block = 0;
  int kept_rows = 0;
  bool whole = true;
  int first_column_block = 0;
  int columns = 0;
  int components = 1;
  int bits = 8;
  bool coverage = false;
  int step = 1;
  int count = 0;
};

// The samples of device rows: rows first .. first + rows - 1 of the plan (the rows whose blocks
// the data gave), each of `columns` pixels from left to right, row_bytes bytes. Where each row
// is one block row as it stands, the next row the next, data points into the kept blocks; else
// into own.
struct DeviceRowSamples {
  int first = 0;
  int rows = 0;
  int columns = 0;
  std::size_t row_bytes = 0;
  const char* data = nullptr;
  std::vector<char> own;
};
DeviceRowSamples device_row_samples(const std::vector<DeviceRowBlocks>& plan,
                                    const KeptBlocks& blocks, const ImageAxes& axes);

}  // namespace ryn::pdf_detail
