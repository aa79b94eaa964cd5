#pragma once

// An image on the device pixels of the page (private to this folder: the Poppler side of the
// render service). Splash scales an image to the whole pixels its edges fall in (from the pixel
// of its top edge to the one past its bottom edge: a row more than it covers where that edge
// falls on a pixel's edge, and likewise across) and interpolates between its samples; the part
// of an image a band shows, scaled so, is stretched to rows of its own and drifts against the
// whole page by up to a row from one end of the band to the other, and a picture drawn one for
// one comes out blurred. So where an image is turned only by quarter turns, the renderer makes
// each device pixel itself, from where it falls on the image placed on the whole page, and
// Splash draws those pixels one for one: every band shows each row of the image where the whole
// page shows it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ryn::pdf_detail {

// How an image placed by ctm (its unit square on the device) lies on the device: on its pixels
// where it is turned only by quarter turns and not skewed (or mirrored); its rows run down the
// device, or, turned a quarter, its columns.
struct ImageAxes {
  bool on_pixels = false;
  bool columns_down = false;
};
ImageAxes image_axes(const double* ctm);

// Where the rows (or columns) of an image fall on the device rows (or columns) of the page: the
// middle of device row y shows the image (y + 0.5 - origin) * rows_per_device_row rows from the
// outer edge of its first row (a negative count: its first row is below, or on the right). The
// origin is kept to a fine grid, so that every band of a page, whose device space is the page's
// moved by a whole number of rows (with the rounding of a floating-point sum), places the image
// on the same rows; and so is the image's extent.
struct ImageRowPlacement {
  double origin = 0.0;
  double rows_per_device_row = 1.0;
  // Fewer rows than device rows: a device row between two rows is their blend, else the row
  // its middle falls in.
  bool interpolate = false;
};
// The placement of `count` rows whose first row's outer edge is at device position `edge`, the
// last row's at edge + extent; the device's positions are the page's less `offset` (the first
// row of a band).
ImageRowPlacement image_row_placement(double edge, double extent, int count, int offset,
                                      bool interpolate);

// The device rows of the page (first .. end - 1) that show any part of the `count` rows the
// placement places and fall in the window lo .. hi (the window's own edges anywhere in a row).
struct DeviceRowSpan {
  int first = 0;
  int end = 0;
};
DeviceRowSpan image_device_rows(const ImageRowPlacement& placement, int count, double lo,
                                double hi);

// What one device row shows of `count` rows read in blocks of `step` (block b: rows b * step ..
// (b + 1) * step - 1): the blocks first .. last whose middles fall in it, each weighted by its
// rows, or, interpolating, first and first + 1 (last) blended toward_last of the way. A row no
// block's middle falls in (at the image's edges) shows the block its middle falls in.
struct DeviceRowBlocks {
  int first = 0;
  int last = 0;
  double toward_last = 0.0;
};
std::vector<DeviceRowBlocks> device_row_blocks(const ImageRowPlacement& placement, int count,
                                               int step, DeviceRowSpan rows);
// Whether any device row is a blend of several blocks (which needs samples that are values).
bool device_rows_blend(const std::vector<DeviceRowBlocks>& rows);
// Whether the device rows are blocks 0 .. blocks - 1, one each, in order.
bool device_rows_one_for_one(const std::vector<DeviceRowBlocks>& rows, int blocks);
// Whether each device row is one block, the next row the next block.
bool device_rows_in_order(const std::vector<DeviceRowBlocks>& rows);

// The blocks a part of an image kept (ImagePartReducer): `kept_rows` rows of row_bytes bytes
// from block row first_row_block on, each of `columns` blocks of pixel_bytes bytes from block
// column first_column_block on (pixel_bytes 0: pixels packed in fewer bits than their bytes,
// taken only as whole rows, unblended), samples of `bits` bits (8 or 16 where blended),
// `components` a pixel, the last one the pixel's coverage where `coverage`. `whole`: every block
// row of the part came (else its data ended after the kept ones). Blocks hold row_step of the
// image's `height` rows and column_step of its `width` columns.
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
  int row_step = 1;
  int height = 0;
  int column_step = 1;
  int width = 0;
};

// The samples of device pixels: rows first_row .. first_row + rows - 1 of the plan down the
// device and columns first_column .. of the plan across it (the pixels whose blocks the data
// gave), row_bytes a row. Where the device's pixels are the kept blocks as they stand, data
// points into them; else into own.
struct DeviceRowSamples {
  int first_row = 0;
  int rows = 0;
  int first_column = 0;
  int columns = 0;
  std::size_t row_bytes = 0;
  const char* data = nullptr;
  std::vector<char> own;
};
DeviceRowSamples device_row_samples(const std::vector<DeviceRowBlocks>& down,
                                    const std::vector<DeviceRowBlocks>& across,
                                    const KeptBlocks& blocks, const ImageAxes& axes);

}  // namespace ryn::pdf_detail
