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

// Whether an image placed by ctm (its unit square on the device) is drawn on device rows: not
// turned, skewed or mirrored left to right (upside down is fine).
bool draws_on_device_rows(const double* ctm);

// Where an image's rows fall on the device rows of the page: the middle of device row y shows
// the image (y + 0.5 - origin) * rows_per_device_row rows from the outer edge of its first row
// (a negative count: its first row is at the bottom). The origin is kept to a fine grid, so that
// every band of a page, whose device space is the page's moved by a whole number of rows (with
// the rounding of a floating-point sum), places the image on the same rows.
struct ImageRowPlacement {
  double origin = 0.0;
  double rows_per_device_row = 1.0;
  // Fewer rows than device rows: a device row between two rows is their blend, else the row
  // its middle falls in.
  bool interpolate = false;
};
// The placement of an image of `height` rows placed by ctm on a band whose first row is the
// page's row band_first_row.
ImageRowPlacement image_row_placement(const double* ctm, int height, int band_first_row,
                                      bool interpolate);

// The device rows of the page (first .. end - 1) that show any part of the image and fall in
// the window y0 .. y1 (device rows of the page, the window's own edges anywhere in a row).
struct DeviceRowSpan {
  int first = 0;
  int end = 0;
};
DeviceRowSpan image_device_rows(const ImageRowPlacement& placement, int height, double y0,
                                double y1);

// What one device row shows of an image read in blocks of row_step rows (block b: rows
// b * row_step .. (b + 1) * row_step - 1): the blocks first .. last whose middles fall in it,
// each weighted by its rows, or, interpolating, first and first + 1 (last) blended
// toward_last of the way. A row no block's middle falls in (at the image's edges) shows the
// block its middle falls in.
struct DeviceRowBlocks {
  int first = 0;
  int last = 0;
  double toward_last = 0.0;
};
std::vector<DeviceRowBlocks> device_row_blocks(const ImageRowPlacement& placement, int height,
                                               int row_step, DeviceRowSpan rows);
// Whether any device row is a blend of several blocks (which needs samples that are values).
bool device_rows_blend(const std::vector<DeviceRowBlocks>& rows);

// The blocks of rows a part of an image kept (ImagePartReducer): `kept` rows of row_bytes bytes
// from block first_block on, of samples of `bits` (8 or 16) bits, `components` of them a pixel,
// the last one the pixel's coverage where `coverage`. `whole`: every block of the part came
// (else its data ended after the kept ones).
struct KeptBlocks {
  const char* data = nullptr;
  std::size_t row_bytes = 0;
  int first_block = 0;
  int kept = 0;
  bool whole = true;
  int components = 1;
  int bits = 8;
  bool coverage = false;
  int row_step = 1;
  int height = 0;  // the image's rows
};

// The samples of device rows: rows first .. first + rows - 1 of the plan (the rows whose blocks
// the data gave), row_bytes each. Where each row shows one block, the next row the next block,
// data points into the kept blocks; else into own.
struct DeviceRowSamples {
  int first = 0;
  int rows = 0;
  const char* data = nullptr;
  std::vector<char> own;
};
DeviceRowSamples device_row_samples(const std::vector<DeviceRowBlocks>& plan,
                                    const KeptBlocks& blocks);

}  // namespace ryn::pdf_detail
