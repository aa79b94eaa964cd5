#pragma once

// File-type tests by extension and the naming of decoded sources, shared by every reader of
// source files, the loader, the metadata probe and the import code.

#include <string>
#include <string_view>

namespace ryn {

// Text after the last '.' of the whole path, ASCII lower-cased; empty when there is no '.' or
// the '.' is the last character. A '.' in a folder name counts when the file name has none.
std::string image_file_extension(std::string_view path);

bool is_tiff_path(std::string_view path);          // tif, tiff
bool is_raster_image_path(std::string_view path);  // png, jpg, jpeg, bmp, webp
bool is_pdf_path(std::string_view path);           // pdf
bool is_photoshop_path(std::string_view path);     // psd, psb
bool has_png_extension(std::string_view path);     // png
bool is_supported_image_extension(std::string_view path);

// Made absolute against the current folder (when not already rooted) and lexically normalised;
// the input unchanged on any failure.
std::string absolute_source_path(std::string_view path);

// The file-name part of the path; the text after the last '\\' or '/' (or all of it).
std::string source_file_name(std::string_view path);

// '\\' '"' '*' '/' ':' '<' '>' '?' '|' and control characters become '_'; "" becomes "image".
std::string safe_source_name(std::string_view name);

}  // namespace ryn
