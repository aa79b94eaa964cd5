#pragma once

// The input formats: one row per file extension the program reads, with the reader that decodes
// it, the kind of source it makes and the other places that take it (AI upscale, the file
// choosers). Every extension test of a source file and every chooser's image patterns ask this
// table; adding a format means its reader plus one row in input_formats.cpp.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

// LoadedImage::kind and the kind of raster-source and probe metadata (same values as
// core's image_kind constants).
enum class ImageSourceKind : std::uint8_t {
  None = 0,
  Tiff = 1,
  Raster = 2,
  Pdf = 3,
  Photoshop = 4
};

// The reader that decodes a format, and so the branch of the loader, the metadata probe and
// the raster sources that serves it.
enum class InputReader : std::uint8_t {
  Tiff,         // the TIFF reader: partial rows from the file
  Png,          // libpng: streaming rows
  RasterCodec,  // the JPEG/BMP/WebP codec: sequential rows of a thread-bound frame decoder
  Pdf,          // one page rendered at kPdfLoadDpi
  Photoshop,    // the PSD/PSB reader, the document decoded whole
};

// The file choosers that list a format (bits of InputFormat::dialogs).
enum InputDialog : std::uint8_t {
  kInputDialogAddFiles = 1,   // File > Add image files (and its archive entry)
  kInputDialogCharts = 2,     // the linearization wizard's chart files
  kInputDialogSheetLogo = 4,  // the sheet labels' client logo
};

struct InputFormat {
  std::string_view extension;  // ASCII lower case, without the '.'
  ImageSourceKind kind = ImageSourceKind::None;
  InputReader reader = InputReader::Tiff;
  bool ai_upscale = false;   // AI upscale before the RIP may take it as its source
  std::uint8_t dialogs = 0;  // InputDialog bits
  // The Add Files chooser's own entry for the format's family ("Photoshop Files"). Empty: only
  // in the chooser's image entries.
  std::string_view dialog_group;
};

// Every row, in the order the choosers list them.
std::span<const InputFormat> input_formats();
// The row of an extension (ASCII lower case, without the '.'); null when none. A path's row:
// input_format_of_path (source_paths.h).
const InputFormat* find_input_format(std::string_view extension);

// "*.ext" of every format a chooser lists, joined by ";", in table order.
std::string input_dialog_patterns(InputDialog dialog);
// The Add Files chooser's format groups in the order of their first row, each once.
std::vector<std::string_view> input_dialog_groups();
// "*.ext" of every format of a group, joined by ";".
std::string input_dialog_group_patterns(std::string_view group);

}  // namespace ryn
