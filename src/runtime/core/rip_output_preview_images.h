#pragma once

// The picture files of a RIP output's preview store and of the processed-preview cache: PNG
// reading and writing of preview pictures, the store's file names and folder, and the tests that
// decide whether a picture is usable. Pure functions over their arguments and the file system;
// any thread may call them (the preview store is written on a background task).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

// Positive size, a pixel buffer (the shared one when set) of at least width x height words and
// a stride of at least 4 x width bytes.
bool preview_image_has_pixels(const qtui::PreviewImage& image);
// True when the sheet has exactly one item and that item's thumbnail has pixels.
bool preview_sheet_single_item_pixels_valid(const qtui::PreviewSheet& sheet);

// Writes the first width x height pixels as straight 8-bit RGBA (alpha 0 gives four zero bytes)
// with the picture's horizontal resolution, else 96 dpi. False with "preview image is empty"
// for a picture without pixels; write failures carry the PNG writer's text.
bool save_preview_image_png(const qtui::PreviewImage& image, const std::filesystem::path& path,
                            std::string* error = nullptr);
// False for a picture without pixels or an empty name; creates the folder, then saves.
bool save_preview_image_png_in_folder(const qtui::PreviewImage& image,
                                      const std::filesystem::path& folder,
                                      const std::string& file_name);
// Decodes the file into premultiplied "ui-preview-bgra" words in a shared buffer, both
// resolutions from the file's; an empty picture when the file is missing or undecodable.
qtui::PreviewImage load_preview_image_png(const std::filesystem::path& path);

// JSON null for an empty name, else {"png": name}.
nlohmann::json make_preview_png_json(const std::string& file_name);

// "sheet_" + (sheet + 1) + "_item_" + (item + 1) + "_" + kind + ".png".
std::string preview_item_png_name(std::uint64_t sheet_index, std::uint64_t item_index,
                                  const std::string& kind);
// The base title (else "Nest"), " #" and sheet_index + 1; with a positive, finite size two
// blanks and the size in the display units ("Nest #2  22.000 x 40.000 in").
std::string preview_sheet_title_text(const std::string& base_title, std::uint64_t sheet_index,
                                     const qtui::PreviewSheet& sheet,
                                     const std::string& display_units);

// FNV-1a style signature of an overlay picture: its five integer fields, then its first
// width x height pixel words.
std::uint64_t preview_overlay_signature(const qtui::PreviewImage& image);

// The ready-outputs folder joined with the sanitised output id (ripout:12 -> ripout_12): the
// output's own folder, holding its printer files and its preview store.
std::filesystem::path rip_output_preview_store_path(const std::string& output_id);

}  // namespace ryn::gui::runtime
