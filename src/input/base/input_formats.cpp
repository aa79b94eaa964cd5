/*
 * Holds the table of readable extensions and answers lookups and file chooser queries by scanning
 * it from top to bottom. The row order therefore sets the order of patterns and groups, and a new
 * row shows up in each query without further code. The table is constant, so the functions share
 * no changing state.
 */
#include "input/base/input_formats.h"

#include <algorithm>

namespace ryn {
namespace {

constexpr std::uint8_t kAllDialogs =
    kInputDialogAddFiles | kInputDialogCharts | kInputDialogSheetLogo;
constexpr std::uint8_t kAddFilesAndCharts = kInputDialogAddFiles | kInputDialogCharts;
constexpr std::uint8_t kAddFilesAndLogo = kInputDialogAddFiles | kInputDialogSheetLogo;

using K = ImageSourceKind;
using R = InputReader;

// extension, kind, reader, AI upscale, choosers, chooser group
constexpr InputFormat kInputFormats[] = {
    {"tif", K::Tiff, R::Tiff, false, kAllDialogs, ""},
    {"tiff", K::Tiff, R::Tiff, false, kAllDialogs, ""},
    {"psd", K::Photoshop, R::Photoshop, false, kAddFilesAndCharts, "Photoshop Files"},
    {"psb", K::Photoshop, R::Photoshop, false, kAddFilesAndCharts, "Photoshop Files"},
    {"png", K::Raster, R::Png, true, kAllDialogs, ""},
    {"jpg", K::Raster, R::RasterCodec, true, kAllDialogs, ""},
    {"jpeg", K::Raster, R::RasterCodec, true, kAllDialogs, ""},
    {"bmp", K::Raster, R::RasterCodec, true, kAddFilesAndLogo, ""},
    {"webp", K::Raster, R::RasterCodec, true, kInputDialogAddFiles, ""},
    {"pdf", K::Pdf, R::Pdf, false, kAddFilesAndCharts, "PDF Files"},
};

// The separator goes in only when something is already there: "*.tif", then "*.tif;*.tiff".
void append_pattern(std::string& out, std::string_view extension) {
  if (!out.empty()) out += ';';
  out += "*.";
  out += extension;
}

}  // namespace

// The table has static storage, so this span and the row pointers from find_input_format stay
// valid for the whole run.
std::span<const InputFormat> input_formats() { return kInputFormats; }

const InputFormat* find_input_format(std::string_view extension) {
  for (const InputFormat& format : kInputFormats) {
    // The comparison is exact: "tif" finds its row, "TIF" gives null, so callers must lower the
    // case first.
    if (format.extension == extension) return &format;
  }
  return nullptr;
}

std::string input_dialog_patterns(InputDialog dialog) {
  std::string out;
  for (const InputFormat& format : kInputFormats) {
    // One shared bit is enough to list a row. The logo chooser gets tif, tiff, png, jpg, jpeg and
    // bmp, but neither webp nor pdf.
    if ((format.dialogs & dialog) != 0) append_pattern(out, format.extension);
  }
  return out;
}

std::vector<std::string_view> input_dialog_groups() {
  std::vector<std::string_view> groups;
  for (const InputFormat& format : kInputFormats) {
    if (format.dialog_group.empty() || (format.dialogs & kInputDialogAddFiles) == 0) continue;
    // Rows of one family repeat the group's name: psd adds "Photoshop Files", and psb then finds
    // it already there.
    if (std::find(groups.begin(), groups.end(), format.dialog_group) == groups.end()) {
      groups.push_back(format.dialog_group);
    }
  }
  return groups;
}

std::string input_dialog_group_patterns(std::string_view group) {
  std::string out;
  for (const InputFormat& format : kInputFormats) {
    // Matches the group's name exactly, so "Photoshop Files" gives "*.psd;*.psb".
    if (format.dialog_group == group) append_pattern(out, format.extension);
  }
  return out;
}

}  // namespace ryn
