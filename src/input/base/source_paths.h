#pragma once

// File-type tests by extension (answered by the input format table, input_formats.h) and the
// naming of decoded sources, shared by every reader of source files, the loader, the metadata
// probe and the import code.

#include <string>
#include <string_view>

namespace ryn {

struct InputFormat;

// Text after the last '.' of the whole path, ASCII lower-cased; empty when there is no '.' or
// the '.' is the last character. A '.' in a folder name counts when the file name has none.
std::string image_file_extension(std::string_view path);

// The input format table's row of the path's extension; null when the table has none.
const InputFormat* input_format_of_path(std::string_view path);
// The same for the file name alone (after the last '/' or '\\'): a name without a '.', or whose
// only '.' is its first character (".png"), has none.
const InputFormat* input_format_of_file_name(std::string_view path);

bool is_tiff_path(std::string_view path);                  // kind Tiff: tif, tiff
bool is_raster_image_path(std::string_view path);          // kind Raster: png, jpg, jpeg, bmp, webp
bool is_pdf_path(std::string_view path);                   // kind Pdf: pdf
bool is_photoshop_path(std::string_view path);             // kind Photoshop: psd, psb
bool has_png_extension(std::string_view path);             // reader Png: png
bool is_supported_image_extension(std::string_view path);  // any row of the table

// Made absolute against the current folder (when not already rooted) and lexically normalised;
// the input unchanged on any failure.
std::string absolute_source_path(std::string_view path);

// The file-name part of the path; the text after the last '\\' or '/' (or all of it).
std::string source_file_name(std::string_view path);

// '\\' '"' '*' '/' ':' '<' '>' '?' '|' and control characters become '_'; "" becomes "image".
std::string safe_source_name(std::string_view name);

}  // namespace ryn
